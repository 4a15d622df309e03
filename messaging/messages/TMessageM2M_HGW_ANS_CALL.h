// How an H.323 gateway's call went (type 65): "Mode" 0 connected, 1 see
// "ErrorStr".  The body is the named part alone.
#pragma once

#include "field_table.h"
#include "m2m_message_type.h"

#define TMessageM2M_HGW_ANS_CALL_FIELDS(POS, NAMED)                                 \
    NAMED(Mode,           MPT_INT,    1)                                            \
    NAMED(Remote_part,    MPT_STRING, M2MMessageH323GW::H323GW_DEFAULT_REMOTE_PART) \
    NAMED(Gid,            MPT_INT,    -1)                                           \
    NAMED(UserID,         MPT_INT,    -1)                                           \
    NAMED(ErrorStr,       MPT_STRING, "")                                           \
    NAMED(Vid,            MPT_INT,    -1)                                           \
    NAMED(Tid,            MPT_INT,    -1)

ORV_MESSAGE_CLASS(TMessageM2M_HGW_ANS_CALL, 65, 0, true, TMessageM2M_HGW_ANS_CALL_FIELDS)
