// One piece of a still image (type 124): "Img" is the Base64 text of at
// most 40960 image bytes, made by the sender (the field itself is plain
// text); "Last" is 1 on the final piece.
#pragma once

#include "field_table.h"

#define TMessageM2M_SNAPSHOT_REPLY_FIELDS(POS, NAMED) \
    POS(SrcId,       0, MPT_INT,    -1)               \
    POS(DstId,       1, MPT_INT,    -1)               \
    NAMED(Last,           MPT_INT,    1)              \
    NAMED(Img,            MPT_STRING, "")

ORV_MESSAGE_CLASS(TMessageM2M_SNAPSHOT_REPLY, 124, 2, true, TMessageM2M_SNAPSHOT_REPLY_FIELDS)
