// The answer to a delegation request (type 84): "SrcId" now holds ("Mode" 1)
// or has given up (0) function "Funz"; "DstId" is the requester.
#pragma once

#include "field_table.h"

#define TMessageM2M_DELEGATE_ANS_FIELDS(POS, NAMED) \
    POS(SrcId, 0, MPT_INT,        -1)               \
    POS(DstId, 1, MPT_INT,        -1)               \
    POS(Funz,  2, MPT_INT,        -1)               \
    POS(Mode,  3, MPT_INT,        -1)

ORV_MESSAGE_CLASS(TMessageM2M_DELEGATE_ANS, 84, 4, true, TMessageM2M_DELEGATE_ANS_FIELDS)
