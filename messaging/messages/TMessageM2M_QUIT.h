// A participant quits (type 12).
#pragma once

#include "field_table.h"

#define TMessageM2M_QUIT_FIELDS(POS, NAMED) \
    POS(SrcId, 0, MPT_INT,        -1)

// The 1 counts the positional field; false means no named part.
ORV_MESSAGE_CLASS(TMessageM2M_QUIT, 12, 1, false, TMessageM2M_QUIT_FIELDS)
