/*
 * Writes and reads a message whose user list is kept as a vector and turned into the "Su" text
 * only while encoding or decoding.
 */
#include "sync_message.h"

#include "list_body.h"

ORV_DEFINE_MESSAGE_FIELDS(sync_message, ORV_SYNC_MESSAGE_FIELDS)

const std::string& sync_message::su_wire_name()
{
    static const std::string name{"Su"};
    return name;
}

sync_message::sync_message(bool base64_names) : base64_names_(base64_names), Su(users_)
{
    ::orv::fields::declare<MPT_STRING>(serializer, 2, su_wire_name(), std::string());
}

// Su must be bound to this object's own vector; a memberwise copy would leave it referring to the
// other message's list.
sync_message::sync_message(const sync_message& other)
    : orv_fields::sync_message(other), users_(other.users_), base64_names_(other.base64_names_), Su(users_)
{
}

sync_message& sync_message::operator=(const sync_message& other)
{
    if (this != &other) {
        orv_fields::sync_message::operator=(other);
        // The name form stays as constructed, and Su still refers to this vector.
        users_ = other.users_;
    }
    return *this;
}

sync_message::~sync_message() = default;

std::string sync_message::Encode() const
{
    // Encoding is const, so the list text is set in a copy of the serializer.
    message_serializer codec = serializer;
    codec.Set(su_wire_name(), orv::messages::lists::encode(users_, [this](const msg_m2m_sync_user& user) {
        return user.Encode(base64_names_);
    }));
    return codec.Encode(std::string(), false);
}

void sync_message::Decode(const std::string& body)
{
    serializer.Decode(body, std::string());
    orv::messages::lists::decode(users_, serializer.GetString(su_wire_name()), [this](const std::string& piece) {
        return msg_m2m_sync_user(piece, base64_names_);
    });
}
