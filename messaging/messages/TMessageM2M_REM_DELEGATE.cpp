/*
 * Turns a list of delegation records into a message body and back. The list object joins and
 * splits the text, while the lambdas here convert one record at a time; the codec's declared field
 * is bypassed.
 */
#include "TMessageM2M_REM_DELEGATE.h"

#include "field_table.h"

TMessageM2M_REM_DELEGATE::TMessageM2M_REM_DELEGATE() : TM2MMessageSpecialized(0, true)
{
    static const std::string elements{"elements"};
    orv::fields::declare<MPT_STRING>(serializer, elements, std::string());
}

TMessageM2M_REM_DELEGATE::TMessageM2M_REM_DELEGATE(const std::string& body) : TMessageM2M_REM_DELEGATE()
{
    Decode(body);
}

TMessageM2M_REM_DELEGATE::~TMessageM2M_REM_DELEGATE() = default;

std::string TMessageM2M_REM_DELEGATE::Encode() const
{
    return Elements.encode([](const msg_m2m_delegate_element& entry) { return entry.Encode(); });
}

void TMessageM2M_REM_DELEGATE::Decode(const std::string& text)
{
    Elements.decode(text, [](const std::string& piece) { return msg_m2m_delegate_element(piece); });
}
