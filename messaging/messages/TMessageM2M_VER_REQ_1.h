// Another party asks this client for its version text (type 107).
// "vid" and "tid" go back unchanged in the answer.
#pragma once

#include "field_table.h"

#define TMessageM2M_VER_REQ_1_FIELDS(POS, NAMED) \
    POS(SrcId, 0, MPT_INT,        -1)            \
    POS(DstId, 1, MPT_INT,        -1)            \
    NAMED(vid,      MPT_INT,        -1)          \
    NAMED(tid,      MPT_INT,        -1)

ORV_MESSAGE_CLASS(TMessageM2M_VER_REQ_1, 107, 2, true, TMessageM2M_VER_REQ_1_FIELDS)
