// One passive (listen-only) participant.  The message that carries the entry
// chooses the level-0 separator; an empty one means "$".
#pragma once

#include "field_table.h"
#include "m2m_message_type.h"

#define msg_m2m_suser_fep_FIELDS(POS, NAMED)                         \
    POS(id,          0, MPT_INT,    -1)                              \
    POS(user,        1, MPT_STRING, M2MMessageGenerics::DEFAULT_STR) \
    POS(name,        2, MPT_STRING, M2MMessageGenerics::DEFAULT_STR) \
    NAMED(displayname,  MPT_STRING, M2MMessageGenerics::DEFAULT_STR) \
    NAMED(email,        MPT_STRING, M2MMessageGenerics::DEFAULT_STR) \
    NAMED(company,      MPT_STRING, M2MMessageGenerics::DEFAULT_STR) \
    NAMED(location,     MPT_STRING, M2MMessageGenerics::DEFAULT_STR) \
    NAMED(watermark,    MPT_STRING, M2MMessageGenerics::DEFAULT_STR)

ORV_RECORD_FIELDS(msg_m2m_suser_fep, ::orv::fields::standard_shape(3, true), msg_m2m_suser_fep_FIELDS)

class msg_m2m_suser_fep : public orv_fields::msg_m2m_suser_fep {
public:
    msg_m2m_suser_fep() = default;
    // The text of a passive-leave body, fields separated by the byte 0xA7.
    explicit msg_m2m_suser_fep(const std::string& text) { Decode(text, MessageSerializerOperator::MSG_DEL); }
    msg_m2m_suser_fep(const msg_m2m_suser_fep&) = default;
    msg_m2m_suser_fep& operator=(const msg_m2m_suser_fep&) = default;
    virtual ~msg_m2m_suser_fep() = default;

    std::string Encode(const std::string& separator) const { return encode(separator); }
    void Decode(const std::string& text, const std::string& separator) { decode(text, separator); }
};
