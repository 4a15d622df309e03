// A time test from the server (type 116); the client reads none of it.
#pragma once

#include "field_table.h"

#define TMessageM2M_TIMETEST_FIELDS(POS, NAMED)                \
    POS(SrcId, 0, MPT_INT,        -1)                          \
    POS(DstId, 1, MPT_INT,        -1)                          \
    POS(Op,    2, MPT_INT,        -1)                          \
    POS(Dir,   3, MPT_INT,        0)                           \
    POS(Data,  4, MPT_DATE_DASH,  ::orv::fields::time_point{}) \
    POS(Msg,   5, MPT_STRING,     "")

ORV_MESSAGE_CLASS(TMessageM2M_TIMETEST, 116, 6, false, TMessageM2M_TIMETEST_FIELDS)
