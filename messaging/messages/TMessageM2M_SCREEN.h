// A screen-sharing command (type 20): "Cmd" 0 sharing stopped, 1 started
// by "SrcId", 2 mouse-pointer power given to "DstId", 3 taken back from it.
#pragma once

#include "field_table.h"

#define TMessageM2M_SCREEN_FIELDS(POS, NAMED) \
    POS(SrcId,       0, MPT_INT,    -1)       \
    POS(DstId,       1, MPT_INT,    -1)       \
    POS(Cmd,         2, MPT_INT,    -1)       \
    POS(Ip,          3, MPT_STRING, "")

ORV_MESSAGE_CLASS(TMessageM2M_SCREEN, 20, 4, false, TMessageM2M_SCREEN_FIELDS)
