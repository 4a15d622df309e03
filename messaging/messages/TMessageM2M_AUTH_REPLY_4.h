// The server's answer to the log-in request (type 43): "Result" 0 accepts,
// 1 to 63 refuse with "msgUNI" as the reason, anything else is a server error.
#pragma once

#include "field_table.h"
#include "m2m_message_type.h"

// POS rows give name, position, type and default; NAMED rows have no position. Result starts at
// -1, outside 0 to 63, so a reply that was never filled in does not pass for an accepted log-in.
// UserId32 starts at 0 whereas UserId starts at -1, so the two need different tests for an unset
// id. msgUNI and UserNameUNI are typed MPT_BASE64, unlike the plain Msg and UserName.
#define TMessageM2M_AUTH_REPLY_4_FIELDS(POS, NAMED)                    \
    POS(UserId,        0, MPT_INT,    -1)                              \
    POS(UserRId,       1, MPT_INT,    -1)                              \
    POS(ConfId,        2, MPT_INT,    -1)                              \
    POS(Result,        3, MPT_INT,    -1)                              \
    POS(Msg,           4, MPT_STRING, "")                              \
    NAMED(IVCversion,     MPT_STRING, "22082025")                      \
    NAMED(FrcCli,         MPT_INT,    0)                               \
    NAMED(UserName,       MPT_STRING, "")                              \
    NAMED(ConfName,       MPT_STRING, "")                              \
    NAMED(ConfTitle,      MPT_STRING, "")                              \
    NAMED(ConfStartDate,  MPT_STRING, "")                              \
    NAMED(ConfStopDate,   MPT_STRING, "")                              \
    NAMED(Store,          MPT_INT,    0)                               \
    NAMED(UserId32,       MPT_INT,    0)                               \
    NAMED(msgUNI,         MPT_BASE64, M2MMessageGenerics::DEFAULT_STR) \
    NAMED(DbId,           MPT_INT,    -1)                              \
    NAMED(CompanyId,      MPT_INT,    -1)                              \
    NAMED(UserNameUNI,    MPT_BASE64, M2MMessageGenerics::DEFAULT_STR) \
    NAMED(Permission,     MPT_INT,    0)                               \
    NAMED(Capabilities,   MPT_STRING, M2MMessageGenerics::DEFAULT_STR)

// The 5 equals the number of POS rows, 0 to 4, and has to change together with them.
ORV_MESSAGE_CLASS(TMessageM2M_AUTH_REPLY_4, 43, 5, true, TMessageM2M_AUTH_REPLY_4_FIELDS)
