// This client's conference report, answering an information request
// (type 106); only ever sent.
#pragma once

#include "field_table.h"

#define TMessageM2M_INFO_REPLY_1_FIELDS(POS, NAMED) \
    POS(SrcId, 0, MPT_INT,        -1)               \
    POS(DstId, 1, MPT_INT,        -1)               \
    POS(Info,  2, MPT_STRING,     "")               \
    NAMED(vid,      MPT_INT,        -1)             \
    NAMED(tid,      MPT_INT,        -1)

ORV_MESSAGE_CLASS(TMessageM2M_INFO_REPLY_1, 106, 3, true, TMessageM2M_INFO_REPLY_1_FIELDS)
