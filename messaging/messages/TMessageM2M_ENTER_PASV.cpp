/*
 * Wraps the passive participant list in a single text field, so encoding and decoding each take
 * two steps: the records, then the message around them.
 */
#include "TMessageM2M_ENTER_PASV.h"

#include "field_table.h"

namespace {

const std::string& pasv_list()
{
    static const std::string name{"PasvList"};
    return name;
}

}  // namespace

TMessageM2M_ENTER_PASV::TMessageM2M_ENTER_PASV() : TM2MMessageSpecialized(0, true)
{
    orv::fields::declare<MPT_STRING>(serializer, pasv_list(), std::string());
}

TMessageM2M_ENTER_PASV::TMessageM2M_ENTER_PASV(const std::string& body) : TMessageM2M_ENTER_PASV()
{
    Decode(body);
}

TMessageM2M_ENTER_PASV::~TMessageM2M_ENTER_PASV() = default;

std::string TMessageM2M_ENTER_PASV::Encode() const
{
    // Encode is const, so the list text is set on a copy of the serializer.
    message_serializer body = serializer;
    body.Set(pasv_list(), Elements.encode([](const msg_m2m_suser_fep& participant) {
        return participant.Encode(MessageSerializerOperator::MSG_DEL);
    }));
    return body.Encode(std::string(), false);
}

void TMessageM2M_ENTER_PASV::Decode(const std::string& text)
{
    // The outer body must be decoded first, because the list is rebuilt from the field it fills.
    serializer.Decode(text, std::string());
    Elements.decode(serializer.GetString(pasv_list()), [](const std::string& piece) {
        msg_m2m_suser_fep participant;
        participant.Decode(piece, MessageSerializerOperator::MSG_DEL);
        return participant;
    });
}
