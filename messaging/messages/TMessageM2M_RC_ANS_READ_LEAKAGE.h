// A participant's audio and video leakage reports (type 82), carried as
// text.
#pragma once

#include "field_table.h"

#define TMessageM2M_RC_ANS_READ_LEAKAGE_FIELDS(POS, NAMED) \
    POS(SrcId,       0, MPT_INT,    -1)                    \
    POS(DstId,       1, MPT_INT,    -1)                    \
    POS(AudioReport, 2, MPT_STRING, "")                    \
    POS(VideoReport, 3, MPT_STRING, "")

ORV_MESSAGE_CLASS(TMessageM2M_RC_ANS_READ_LEAKAGE, 82, 4, false, TMessageM2M_RC_ANS_READ_LEAKAGE_FIELDS)
