// The one form of the lists that message bodies carry as a single text:
// the element texts joined by "$".  Shared by the list messages, which each
// choose the text of an empty list and where the list stands in the body.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "message_serializer_operator.h"
#include "orv_algorithm.h"

namespace orv::messages::lists {

// The texts of the elements in list order, joined by "$"; an empty list
// gives the empty text.  `encode` writes one element.
template <class Element, class Encode>
std::string encode_list(const std::vector<Element>& list, Encode encode)
{
    std::string text;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i > 0)
            text += MessageSerializerOperator::MSG_SEP;
        text += encode(list[i]);
    }
    return text;
}

// The "$"-separated pieces of a list text, empty pieces included; an empty
// text has none.
inline std::vector<std::string> list_pieces(const std::string& text)
{
    std::vector<std::string> pieces;
    orv_algorithm::split(pieces, text, MessageSerializerOperator::MSG_SEP);
    return pieces;
}

// Appends one element per piece, in order, each built from its text (and
// `args`) by the element's text constructor.  A piece that the element
// refuses throws from here; the elements appended before it stay.
template <class Element, class... Args>
void append_pieces(std::vector<Element>& list, std::span<const std::string> pieces, const Args&... args)
{
    list.reserve(list.size() + pieces.size());
    for (const std::string& piece : pieces)
        list.emplace_back(piece, args...);
}

}  // namespace orv::messages::lists
