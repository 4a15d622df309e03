/*
 * Carries one user record as the whole message body. Encode and Decode pass straight to that
 * record with the separator MSG_DEL, so the codec field declared in the constructor takes no part
 * in either.
 */
#include "TMessageM2M_LEAVE_PASV.h"

#include "field_table.h"

TMessageM2M_LEAVE_PASV::TMessageM2M_LEAVE_PASV() : TM2MMessageSpecialized(1, true)
{
    static const std::string name{"FPasvUser"};
    orv::fields::declare<MPT_STRING>(serializer, 0, name, std::string());
}

TMessageM2M_LEAVE_PASV::TMessageM2M_LEAVE_PASV(const std::string& body) : TMessageM2M_LEAVE_PASV()
{
    Decode(body);
}

// PasvUser is left out of the initialisers on purpose: its default in the class then points it at
// this object's own record, not at the other's.
TMessageM2M_LEAVE_PASV::TMessageM2M_LEAVE_PASV(const TMessageM2M_LEAVE_PASV& other)
    : TM2MMessageSpecialized(other), pasv_user_(other.pasv_user_)
{
}

TMessageM2M_LEAVE_PASV& TMessageM2M_LEAVE_PASV::operator=(const TMessageM2M_LEAVE_PASV& other)
{
    if (this != &other) {
        TM2MMessageSpecialized::operator=(other);
        pasv_user_ = other.pasv_user_;
    }
    return *this;
}

TMessageM2M_LEAVE_PASV::~TMessageM2M_LEAVE_PASV() = default;

std::string TMessageM2M_LEAVE_PASV::Encode() const
{
    return pasv_user_.Encode(MessageSerializerOperator::MSG_DEL);
}

void TMessageM2M_LEAVE_PASV::Decode(const std::string& text)
{
    pasv_user_.Decode(text, MessageSerializerOperator::MSG_DEL);
}
