// A participant's cursor switched on (1) or off (0) (type 48).  "MODE" -1 is
// the mouse cursor on the shared screen; any other value is the channel of
// the video on which the sender shows its pointer.
#pragma once

#include "field_table.h"

#define TMessageM2M_CURSOR_FIELDS(POS, NAMED) \
    POS(SrcId,  0, MPT_INT,        -1)        \
    POS(Status, 1, MPT_INT,        -1)        \
    NAMED(MODE,      MPT_INT,        -1)

ORV_MESSAGE_CLASS(TMessageM2M_CURSOR, 48, 2, true, TMessageM2M_CURSOR_FIELDS)
