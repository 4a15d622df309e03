// A request for a participant's leakage report (type 81); no operation
// of the client sends it.
#pragma once

#include "field_table.h"

#define TMessageM2M_RC_REQ_READ_LEAKAGE_FIELDS(POS, NAMED) \
    POS(SrcId,       0, MPT_INT,    -1)                    \
    POS(DstId,       1, MPT_INT,    -1)

ORV_MESSAGE_CLASS(TMessageM2M_RC_REQ_READ_LEAKAGE, 81, 2, false, TMessageM2M_RC_REQ_READ_LEAKAGE_FIELDS)
