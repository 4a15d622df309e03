/*
 * Builds the body codec from the protocol's separators and escape tokens and lets it do the
 * encoding and decoding for the message classes.
 */
#include "m2m_message_specialized.h"

#include "message_serializer_operator.h"

namespace {

message_serializer standard_serializer(int positionalCount, bool extendedAllowed)
{
    using namespace MessageSerializerOperator;
    // Separators and escapes are listed in the same order, MSG_SEP and MSG_ESC_SEP first, so a
    // change to one list needs the same change in the other. MSG_PRC and its escape are not
    // passed.
    return message_serializer(positionalCount, extendedAllowed, true, {MSG_SEP, MSG_DEL, MSG_ALT, MSG_ALT2},
                              MSG_QST, MSG_EQU, {MSG_ESC_SEP, MSG_ESC_DEL, MSG_ESC_ALT, MSG_ESC_ALT2},
                              MSG_ESC_QST, MSG_ESC_EQU);
}

}  // namespace

TM2MMessageSpecialized::TM2MMessageSpecialized(int positionalCount, bool extendedAllowed)
    : serializer(standard_serializer(positionalCount, extendedAllowed))
{
}

TM2MMessageSpecialized::~TM2MMessageSpecialized() = default;

std::string TM2MMessageSpecialized::Encode() const
{
    return serializer.Encode(std::string(), false);
}

void TM2MMessageSpecialized::Decode(const std::string& text)
{
    serializer.Decode(text, std::string());
}
