// The list form shared by the message bodies that carry a list of records:
// each record's own text, joined by "$", and the single character "=" for an
// empty list.  The records separate their own fields with the byte 0xA7 and
// escape any "$" in their values, so "$" only ever separates records.
#pragma once

#include "message_serializer_operator.h"
#include "orv_algorithm.h"

#include <string>
#include <utility>
#include <vector>

namespace orv::messages {

// An ordered list of records, read through `operator()`.  A plain value: a
// copy of the message that owns it holds its own list.
template <class Record>
class element_list {
public:
    const std::vector<Record>& operator()() const { return items_; }

    void push_back(Record record) { items_.push_back(std::move(record)); }
    void clear() { items_.clear(); }

    // Each record's text (`encode_one(record)`) in list order, joined by "$";
    // "=" for no record.
    template <class EncodeOne>
    std::string encode(EncodeOne encode_one) const
    {
        if (items_.empty())
            return std::string(kEmpty);
        std::vector<std::string> texts;
        texts.reserve(items_.size());
        for (const Record& record : items_)
            texts.push_back(encode_one(record));
        return orv_algorithm::join(texts, MessageSerializerOperator::MSG_SEP);
    }

    // Empties the list, then appends `decode_one(piece)` for every piece of
    // `text` between "$"; "=" and the empty text give no record.  A piece
    // that does not decode throws, and the records read before it stay.
    template <class DecodeOne>
    void decode(const std::string& text, DecodeOne decode_one)
    {
        items_.clear();
        if (text == kEmpty)
            return;
        std::vector<std::string> pieces;
        orv_algorithm::split(pieces, text, MessageSerializerOperator::MSG_SEP);
        items_.reserve(pieces.size());
        for (const std::string& piece : pieces)
            items_.push_back(decode_one(piece));
    }

private:
    static constexpr const char* kEmpty = "=";

    std::vector<Record> items_;
};

}  // namespace orv::messages
