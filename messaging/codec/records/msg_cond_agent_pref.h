// The profile of one chat contact, a person or a group chat, in 21
// positional fields.  Its level-0 separator is "~" unless the carrying
// message passes another.
#pragma once

#include "field_table.h"

// Each POS row gives a field's name, its position, its kind and its default. The positions run
// from 0 to 20 without a gap, and their number must equal the 21 that agent_pref_shape() passes,
// so a new row means changing both. Ids default to -1, which keeps an unset id apart from an id of
// 0.
#define msg_cond_agent_pref_FIELDS(POS, NAMED)        \
    POS(DbId,                   0, MPT_INT,    -1)    \
    POS(User,                   1, MPT_STRING, "")    \
    POS(Name,                   2, MPT_STRING, "")    \
    POS(Surname,                3, MPT_STRING, "")    \
    POS(Mail,                   4, MPT_STRING, "")    \
    POS(Status,                 5, MPT_INT,    0)     \
    POS(SiglaH323,              6, MPT_STRING, "")    \
    POS(UserCompany,            7, MPT_STRING, "")    \
    POS(UserCompanyRole,        8, MPT_STRING, "")    \
    POS(UserDepartmentName,     9, MPT_STRING, "")    \
    POS(UserGroup,             10, MPT_BOOL,   false) \
    POS(PrefPf,                11, MPT_INT,    0)     \
    POS(NameUNI,               12, MPT_BASE64, "")    \
    POS(SurnameUNI,            13, MPT_BASE64, "")    \
    POS(UserDepartmentNameUNI, 14, MPT_BASE64, "")    \
    POS(UserTelUff,            15, MPT_STRING, "")    \
    POS(UserTelPer,            16, MPT_STRING, "")    \
    POS(UserDepartmentId,      17, MPT_INT,    -1)    \
    POS(ImageID,               18, MPT_STRING, "")    \
    POS(LastUpdate,            19, MPT_INT64,  0)     \
    POS(GroupPermission,       20, MPT_INT,    -1)

namespace orv::fields {
shape agent_pref_shape();
}

// The .cpp hands this same table to ORV_DEFINE_RECORD_FIELDS, so declaration and definition stay
// in step when a row changes.
ORV_RECORD_FIELDS(msg_cond_agent_pref, ::orv::fields::agent_pref_shape(), msg_cond_agent_pref_FIELDS)

class msg_cond_agent_pref : public orv_fields::msg_cond_agent_pref {
public:
    msg_cond_agent_pref() = default;
    // Decodes during construction, so the separator must already be the one the text was written
    // with.
    msg_cond_agent_pref(const std::string& text, const std::string& separator) { Decode(text, separator); }
    msg_cond_agent_pref(const msg_cond_agent_pref&) = default;
    msg_cond_agent_pref& operator=(const msg_cond_agent_pref&) = default;
    ~msg_cond_agent_pref() = default;

    // The separator is passed on at every call and not kept by this class. Writer and reader must
    // agree on it, or the text splits in the wrong places.
    std::string Encode(const std::string& separator) const { return encode(separator); }
    void Decode(const std::string& text, const std::string& separator) { decode(text, separator); }
};
