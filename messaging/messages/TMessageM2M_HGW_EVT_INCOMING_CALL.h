// A call arriving at an H.323 gateway (type 66).  The body is the named
// part alone.
#pragma once

#include "field_table.h"
#include "m2m_message_type.h"

#define TMessageM2M_HGW_EVT_INCOMING_CALL_FIELDS(POS, NAMED)                        \
    NAMED(Remote_part,    MPT_STRING, M2MMessageH323GW::H323GW_DEFAULT_REMOTE_PART) \
    NAMED(Gid,            MPT_INT,    -1)                                           \
    NAMED(UserID,         MPT_INT,    -1)

ORV_MESSAGE_CLASS(TMessageM2M_HGW_EVT_INCOMING_CALL, 66, 0, true, TMessageM2M_HGW_EVT_INCOMING_CALL_FIELDS)
