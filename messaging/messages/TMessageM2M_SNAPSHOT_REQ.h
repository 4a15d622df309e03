// A request for a participant's still image (type 123).
#pragma once

#include "field_table.h"

#define TMessageM2M_SNAPSHOT_REQ_FIELDS(POS, NAMED) \
    POS(SrcId,       0, MPT_INT,    -1)             \
    POS(DstId,       1, MPT_INT,    -1)             \
    NAMED(IVCversion,     MPT_STRING, "22082025")

ORV_MESSAGE_CLASS(TMessageM2M_SNAPSHOT_REQ, 123, 2, true, TMessageM2M_SNAPSHOT_REQ_FIELDS)
