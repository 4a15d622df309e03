// The speaker asks whether a participant's microphone is on (type 99).
// The named part is allowed but empty, so the body ends in "$".
#pragma once

#include "field_table.h"

#define TMessageM2M_RC_REQ_READ_MIC_STATUS_FIELDS(POS, NAMED) \
    POS(SrcId,       0, MPT_INT,    -1)                       \
    POS(DstId,       1, MPT_INT,    -1)

ORV_MESSAGE_CLASS(TMessageM2M_RC_REQ_READ_MIC_STATUS, 99, 2, true, TMessageM2M_RC_REQ_READ_MIC_STATUS_FIELDS)
