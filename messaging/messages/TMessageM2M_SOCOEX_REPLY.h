// The answer to a co-existence request (type 131); the engine hands
// "SrcId" and "Ret" to its host.
#pragma once

#include "field_table.h"

#define TMessageM2M_SOCOEX_REPLY_FIELDS(POS, NAMED) \
    POS(SrcId,       0, MPT_INT,    -1)             \
    POS(DstId,       1, MPT_INT,    -1)             \
    NAMED(Vid,            MPT_INT,    -1)           \
    NAMED(Tid,            MPT_INT,    -1)           \
    NAMED(Ret,            MPT_INT,    0)

ORV_MESSAGE_CLASS(TMessageM2M_SOCOEX_REPLY, 131, 2, true, TMessageM2M_SOCOEX_REPLY_FIELDS)
