// A video lesson shown as page images (type 98): "Op" 0 opens the
// document, 1 closes it, 2 and 3 put up a quiz (3 with its answer), 4
// changes the page.
#pragma once

#include "field_table.h"

#define TMessageM2M_VIDEOLEARNING_JPEG_FIELDS(POS, NAMED) \
    POS(SrcId,       0, MPT_INT,    -1)                   \
    POS(DstId,       1, MPT_INT,    -1)                   \
    POS(Op,          2, MPT_INT,    1)                    \
    POS(Filename,    3, MPT_STRING, "")                   \
    POS(Page,        4, MPT_INT,    -1)                   \
    POS(Quiz,        5, MPT_INT,    -1)                   \
    POS(AnsTotal,    6, MPT_INT,    -1)                   \
    POS(AnsType,     7, MPT_INT,    -1)                   \
    POS(AnsCorrect,  8, MPT_INT,    -1)                   \
    NAMED(UseWebStore,    MPT_INT,    0)

ORV_MESSAGE_CLASS(TMessageM2M_VIDEOLEARNING_JPEG, 98, 9, true, TMessageM2M_VIDEOLEARNING_JPEG_FIELDS)
