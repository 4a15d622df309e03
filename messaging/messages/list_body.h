// The list form shared by the message bodies that carry a list of records:
// each record's own text, joined by "$", and the single character "=" for an
// empty list.  The records separate their own fields with a separator of
// their own and escape any "$" in their values, so "$" only ever separates
// records.  Each message chooses where the list text stands in its body.
#pragma once

#include "message_serializer_operator.h"
#include "orv_algorithm.h"

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orv::messages {

namespace lists {

// The text of a list without records.
inline constexpr std::string_view kEmpty = "=";

// Each record's text (`encode_one(record)`) in list order, joined by "$";
// the empty text for no record.
template <class Record, class EncodeOne>
std::string join(const std::vector<Record>& list, EncodeOne encode_one)
{
    std::string text;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i > 0)
            text += MessageSerializerOperator::MSG_SEP;
        text += encode_one(list[i]);
    }
    return text;
}

// The list text: the records joined by "$", or "=" for no record.
template <class Record, class EncodeOne>
std::string encode(const std::vector<Record>& list, EncodeOne encode_one)
{
    return list.empty() ? std::string(kEmpty) : join(list, encode_one);
}

// The "$"-separated pieces of a list text, empty pieces included; "=" and
// the empty text have none.
inline std::vector<std::string> pieces(const std::string& text)
{
    std::vector<std::string> out;
    if (text != kEmpty)
        orv_algorithm::split(out, text, MessageSerializerOperator::MSG_SEP);
    return out;
}

// Appends `decode_one(piece)` for every piece, in order.  A piece that does
// not decode throws from here; the records appended before it stay.
template <class Record, class DecodeOne>
void append(std::vector<Record>& list, std::span<const std::string> texts, DecodeOne decode_one)
{
    list.reserve(list.size() + texts.size());
    for (const std::string& piece : texts)
        list.push_back(decode_one(piece));
}

// Empties the list, then appends one record per piece of the list text, as
// `append` does.
template <class Record, class DecodeOne>
void decode(std::vector<Record>& list, const std::string& text, DecodeOne decode_one)
{
    list.clear();
    append(list, pieces(text), decode_one);
}

}  // namespace lists

// An ordered list of records, read through `operator()`.  A plain value: a
// copy of the message that owns it holds its own list.
template <class Record>
class element_list {
public:
    const std::vector<Record>& operator()() const { return items_; }

    void push_back(Record record) { items_.push_back(std::move(record)); }
    void clear() { items_.clear(); }

    // The list text (see lists::encode).
    template <class EncodeOne>
    std::string encode(EncodeOne encode_one) const
    {
        return lists::encode(items_, encode_one);
    }

    // Replaces the records with those of a list text (see lists::decode).
    template <class DecodeOne>
    void decode(const std::string& text, DecodeOne decode_one)
    {
        lists::decode(items_, text, decode_one);
    }

private:
    std::vector<Record> items_;
};

}  // namespace orv::messages
