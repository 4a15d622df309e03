// A call command for an H.323 gateway (type 64): the gateway "DestID"
// calls "Con_str".  No positional field: the body is the named part alone.
#pragma once

#include "field_table.h"
#include "m2m_message_type.h"

#define TMessageM2M_HGW_CMD_CALL_FIELDS(POS, NAMED)                    \
    NAMED(Mode,           MPT_INT,    1)                               \
    NAMED(Con_str,        MPT_STRING, M2MMessageGenerics::DEFAULT_STR) \
    NAMED(DestID,         MPT_INT,    -1)                              \
    NAMED(UserID,         MPT_INT,    -1)                              \
    NAMED(Vid,            MPT_INT,    -1)                              \
    NAMED(Tid,            MPT_INT,    -1)

ORV_MESSAGE_CLASS(TMessageM2M_HGW_CMD_CALL, 64, 0, true, TMessageM2M_HGW_CMD_CALL_FIELDS)
