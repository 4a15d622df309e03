// An H.323 gateway's link went up ("Status" 1) or down (0) (type 72).
// The body is the named part alone.
#pragma once

#include "field_table.h"

#define TMessageM2M_HGW_EVT_LINK_FIELDS(POS, NAMED) \
    NAMED(Status,         MPT_INT,    1)            \
    NAMED(Gid,            MPT_INT,    -1)           \
    NAMED(UserID,         MPT_INT,    -1)

ORV_MESSAGE_CLASS(TMessageM2M_HGW_EVT_LINK, 72, 0, true, TMessageM2M_HGW_EVT_LINK_FIELDS)
