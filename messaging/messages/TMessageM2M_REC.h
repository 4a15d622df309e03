// A participant's recorder started ("RecStatus" 1) or stopped (0) (type 86).
#pragma once

#include "field_table.h"

#define TMessageM2M_REC_FIELDS(POS, NAMED) \
    POS(SrcId,     0, MPT_INT,        -1)  \
    POS(RecStatus, 1, MPT_INT,        1)

ORV_MESSAGE_CLASS(TMessageM2M_REC, 86, 2, true, TMessageM2M_REC_FIELDS)
