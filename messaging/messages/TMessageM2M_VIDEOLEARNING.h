// The lesson document, page and quiz of a video lesson (type 91).
#pragma once

#include "field_table.h"

#define TMessageM2M_VIDEOLEARNING_FIELDS(POS, NAMED) \
    POS(SrcId,       0, MPT_INT,    -1)              \
    POS(DstId,       1, MPT_INT,    -1)              \
    POS(Op,          2, MPT_INT,    1)               \
    POS(Filename,    3, MPT_STRING, "")              \
    POS(Page,        4, MPT_INT,    -1)              \
    POS(Quiz,        5, MPT_INT,    -1)

ORV_MESSAGE_CLASS(TMessageM2M_VIDEOLEARNING, 91, 6, false, TMessageM2M_VIDEOLEARNING_FIELDS)
