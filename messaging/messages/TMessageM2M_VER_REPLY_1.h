// This client's version text, answering a version request (type 108); only
// ever sent, always with "Info" set.
#pragma once

#include "field_table.h"

#define TMessageM2M_VER_REPLY_1_FIELDS(POS, NAMED) \
    POS(SrcId, 0, MPT_INT,        -1)              \
    POS(DstId, 1, MPT_INT,        -1)              \
    POS(Info,  2, MPT_STRING,     "22082025")      \
    NAMED(vid,      MPT_INT,        -1)            \
    NAMED(tid,      MPT_INT,        -1)

ORV_MESSAGE_CLASS(TMessageM2M_VER_REPLY_1, 108, 3, true, TMessageM2M_VER_REPLY_1_FIELDS)
