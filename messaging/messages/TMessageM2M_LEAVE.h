// A participant left the conference (type 9).
#pragma once

#include "field_table.h"

#define TMessageM2M_LEAVE_FIELDS(POS, NAMED) \
    POS(SrcId, 0, MPT_INT,        -1)

ORV_MESSAGE_CLASS(TMessageM2M_LEAVE, 9, 1, false, TMessageM2M_LEAVE_FIELDS)
