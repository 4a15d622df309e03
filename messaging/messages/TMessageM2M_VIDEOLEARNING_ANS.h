// A participant's answer to a video-lesson quiz (type 92).
#pragma once

#include "field_table.h"

#define TMessageM2M_VIDEOLEARNING_ANS_FIELDS(POS, NAMED) \
    POS(SrcId,       0, MPT_INT,    -1)                  \
    POS(DstId,       1, MPT_INT,    -1)                  \
    POS(Res,         2, MPT_INT,    -1)

ORV_MESSAGE_CLASS(TMessageM2M_VIDEOLEARNING_ANS, 92, 3, false, TMessageM2M_VIDEOLEARNING_ANS_FIELDS)
