// The client's reply to a call arriving at an H.323 gateway (type 67).
// The body is the named part alone.
#pragma once

#include "field_table.h"

#define TMessageM2M_HGW_CMD_ACCEPT_INCOMING_CALL_FIELDS(POS, NAMED) \
    NAMED(Mode,           MPT_INT,    1)                            \
    NAMED(Gid,            MPT_INT,    -1)

ORV_MESSAGE_CLASS(TMessageM2M_HGW_CMD_ACCEPT_INCOMING_CALL, 67, 0, true, TMessageM2M_HGW_CMD_ACCEPT_INCOMING_CALL_FIELDS)
