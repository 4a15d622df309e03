/*
 * Converts the participant list to and from text by giving the element list one function per
 * direction, each leaving the record's own format to the element class.
 */
#include "TMessageM2M_ENTER_4.h"

TMessageM2M_ENTER_4::TMessageM2M_ENTER_4() : TM2MMessageSpecialized(0, false) {}

TMessageM2M_ENTER_4::TMessageM2M_ENTER_4(const std::string& body) : TMessageM2M_ENTER_4()
{
    Decode(body);
}

TMessageM2M_ENTER_4::~TMessageM2M_ENTER_4() = default;

std::string TMessageM2M_ENTER_4::Encode() const
{
    return Elements.encode([](const msg_m2m_enter_element_4& participant) { return participant.Encode(); });
}

void TMessageM2M_ENTER_4::Decode(const std::string& text)
{
    Elements.decode(text, [](const std::string& piece) { return msg_m2m_enter_element_4(piece); });
}
