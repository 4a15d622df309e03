// Asks a participant's client to use a bit rate (type 109).  The value goes to
// the host as it arrives: no unit, range or conversion is applied.
#pragma once

#include "field_table.h"

#define TMessageM2M_SETBITRATE_REQ_FIELDS(POS, NAMED) \
    POS(SrcId,      0, MPT_INT,        -1)            \
    POS(DstId,      1, MPT_INT,        -1)            \
    NAMED(SetBitRate,    MPT_INT,        350)         \
    NAMED(vid,           MPT_INT,        -1)          \
    NAMED(tid,           MPT_INT,        -1)

ORV_MESSAGE_CLASS(TMessageM2M_SETBITRATE_REQ, 109, 2, true, TMessageM2M_SETBITRATE_REQ_FIELDS)
