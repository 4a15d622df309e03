// The video pointer switched on (1) or off (0) on a conference channel
// (type 125).  The named part is allowed but empty, so the body ends in "$".
#pragma once

#include "field_table.h"

#define TMessageM2M_VIDEOPOINTER_FIELDS(POS, NAMED) \
    POS(SrcId,       0, MPT_INT,    -1)             \
    POS(Status,      1, MPT_INT,    -1)             \
    POS(Channel,     2, MPT_INT,    -1)

ORV_MESSAGE_CLASS(TMessageM2M_VIDEOPOINTER, 125, 3, true, TMessageM2M_VIDEOPOINTER_FIELDS)
