// One participant of a synchronisation list: name, user id, channel number
// and active channel, separated by the byte 0xA7.  The name travels as plain
// text or, with the flag of Encode and Decode, as Base64; the properties
// always hold the plain name.
#pragma once

#include "field_table.h"

// NAME_KIND is MPT_STRING for the plain form and MPT_BASE64 for the Base64 form.
#define msg_m2m_sync_user_FIELDS_AS(POS, NAMED, NAME_KIND) \
    POS(Name,  0, NAME_KIND, "")                           \
    POS(Id,    1, MPT_INT,   -1)                           \
    POS(Cchan, 2, MPT_INT,   -1)                           \
    POS(Achan, 3, MPT_INT,   -1)
#define msg_m2m_sync_user_FIELDS(POS, NAMED) msg_m2m_sync_user_FIELDS_AS(POS, NAMED, MPT_STRING)

namespace orv::fields {
shape sync_user_shape();
}

ORV_RECORD_FIELDS(msg_m2m_sync_user, ::orv::fields::sync_user_shape(), msg_m2m_sync_user_FIELDS)

class msg_m2m_sync_user : public orv_fields::msg_m2m_sync_user {
public:
    msg_m2m_sync_user() = default;
    msg_m2m_sync_user(const std::string& text, bool base64) { Decode(text, base64); }
    msg_m2m_sync_user(const msg_m2m_sync_user&) = default;
    msg_m2m_sync_user& operator=(const msg_m2m_sync_user&) = default;
    ~msg_m2m_sync_user() = default;

    std::string Encode(bool base64) const;
    // With the flag, a failure leaves every field as it was.
    void Decode(const std::string& text, bool base64);

private:
    // A serializer of the Base64 form, made when a Base64 text is written or
    // read: the plain one is the only one the record keeps.
    static message_serializer base64_codec();
};
