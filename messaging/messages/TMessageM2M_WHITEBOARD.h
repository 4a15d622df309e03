// The whiteboard switched on or off (type 5): "Status" 0 is off, any
// other value on.
#pragma once

#include "field_table.h"

#define TMessageM2M_WHITEBOARD_FIELDS(POS, NAMED) \
    POS(SrcId,       0, MPT_INT,    -1)           \
    POS(Status,      1, MPT_INT,    -1)

ORV_MESSAGE_CLASS(TMessageM2M_WHITEBOARD, 5, 2, false, TMessageM2M_WHITEBOARD_FIELDS)
