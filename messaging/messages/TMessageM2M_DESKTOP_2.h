// A desktop command with its text (type 93); both are kept as they come.
#pragma once

#include "field_table.h"

#define TMessageM2M_DESKTOP_2_FIELDS(POS, NAMED) \
    POS(SrcId, 0, MPT_INT,        -1)            \
    POS(Cmd,   1, MPT_INT,        -1)            \
    POS(Desk,  2, MPT_STRING,     "EMPTY")

ORV_MESSAGE_CLASS(TMessageM2M_DESKTOP_2, 93, 3, true, TMessageM2M_DESKTOP_2_FIELDS)
