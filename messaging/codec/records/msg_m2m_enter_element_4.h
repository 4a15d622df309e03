// One entry of the participant list: a participant's ids, channel, names,
// role, user flags, H.323 gateway state, identity texts and watermark.
// Fields separated by the byte 0xA7; the list joins entries with "$", which
// an entry never holds unescaped.
#pragma once

#include "field_table.h"
#include "m2m_message_type.h"

// POS rows are found by their number and NAMED rows by their name in the extended part.
// Renumbering a POS row or renaming a NAMED one therefore changes the wire text.
#define msg_m2m_enter_element_4_FIELDS(POS, NAMED)                                     \
    POS(UserId,           0, MPT_INT,    -1)                                           \
    POS(UserIdx,          1, MPT_INT,    -1)                                           \
    POS(UserName,         2, MPT_STRING, "")                                           \
    POS(UserRole,         3, MPT_INT,    1)                                            \
    POS(UserFlag,         4, MPT_INT,    0)                                            \
    NAMED(client_type,       MPT_INT,    1)                                            \
    NAMED(h323_connected,    MPT_INT,    0)                                            \
    NAMED(h323_remote_part,  MPT_STRING, M2MMessageH323GW::H323GW_DEFAULT_REMOTE_PART) \
    NAMED(h323_gid,          MPT_INT,    -1)                                           \
    NAMED(h323gw_link,       MPT_INT,    1)                                            \
    NAMED(gwtype,            MPT_INT,    1)                                            \
    NAMED(clientivcvers,     MPT_STRING, "22082025")                                   \
    NAMED(dbid,              MPT_INT,    -1)                                           \
    NAMED(UserNameUNI,       MPT_BASE64, M2MMessageGenerics::DEFAULT_STR)              \
    NAMED(user,              MPT_STRING, M2MMessageGenerics::DEFAULT_STR)              \
    NAMED(email,             MPT_STRING, M2MMessageGenerics::DEFAULT_STR)              \
    NAMED(company,           MPT_STRING, M2MMessageGenerics::DEFAULT_STR)              \
    NAMED(location,          MPT_STRING, M2MMessageGenerics::DEFAULT_STR)              \
    NAMED(imageId,           MPT_STRING, M2MMessageGenerics::DEFAULT_STR)              \
    NAMED(watermark,         MPT_STRING, M2MMessageGenerics::DEFAULT_STR)              \
    NAMED(comprole,          MPT_STRING, M2MMessageGenerics::DEFAULT_STR)              \
    NAMED(department,        MPT_STRING, M2MMessageGenerics::DEFAULT_STR)

// The 5 counts the POS rows alone, UserId to UserFlag; the NAMED rows are not part of it. It must
// grow with each new POS row.
ORV_RECORD_FIELDS(msg_m2m_enter_element_4, ::orv::fields::standard_shape(5, true), msg_m2m_enter_element_4_FIELDS)

class msg_m2m_enter_element_4 : public orv_fields::msg_m2m_enter_element_4 {
public:
    msg_m2m_enter_element_4() = default;
    // A virtual call made here would not reach an override, because the derived part does not
    // exist yet; the qualified name makes that plain. A derived class with its own Decode has to
    // call it from its own constructor.
    explicit msg_m2m_enter_element_4(const std::string& text) { msg_m2m_enter_element_4::Decode(text); }
    // Declaring the copy operations suppresses the implicit moves, so moving an entry copies it.
    msg_m2m_enter_element_4(const msg_m2m_enter_element_4&) = default;
    msg_m2m_enter_element_4& operator=(const msg_m2m_enter_element_4&) = default;
    // Virtual, so that deleting a derived entry through a pointer to this class runs the derived
    // destructor.
    virtual ~msg_m2m_enter_element_4() = default;

    // Encode and Decode use the same level-0 separator. An override that changes it in one must
    // change it in the other.
    virtual std::string Encode() const { return encode(MessageSerializerOperator::MSG_DEL); }
    virtual void Decode(const std::string& text) { decode(text, MessageSerializerOperator::MSG_DEL); }
};
