// The speaker asks a participant for its microphone and output levels
// (type 77).
#pragma once

#include "field_table.h"

#define TMessageM2M_RC_REQ_READ_AUDIO_LVL_FIELDS(POS, NAMED) \
    POS(SrcId,       0, MPT_INT,    -1)                      \
    POS(DstId,       1, MPT_INT,    -1)

ORV_MESSAGE_CLASS(TMessageM2M_RC_REQ_READ_AUDIO_LVL, 77, 2, false, TMessageM2M_RC_REQ_READ_AUDIO_LVL_FIELDS)
