// Puts participant "UserId" on active channel "Channel" (1 to 20), or takes
// it off its active channel with 0 (type 10).
#pragma once

#include "field_table.h"

#define TMessageM2M_ONLINE_FIELDS(POS, NAMED) \
    POS(SrcId,   0, MPT_INT,        -1)       \
    POS(Channel, 1, MPT_INT,        -1)       \
    POS(UserId,  2, MPT_INT,        -1)

ORV_MESSAGE_CLASS(TMessageM2M_ONLINE, 10, 3, false, TMessageM2M_ONLINE_FIELDS)
