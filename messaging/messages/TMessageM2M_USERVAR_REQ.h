// A user-variable request (type 133).  The client neither sends nor handles
// it; the class names the type for the engine's handler.
#pragma once

#include "field_table.h"

#define TMessageM2M_USERVAR_REQ_FIELDS(POS, NAMED) \
    POS(SrcId, 0, MPT_INT, -1)                     \
    POS(DstId, 1, MPT_INT, -1)

ORV_MESSAGE_CLASS(TMessageM2M_USERVAR_REQ, 133, 2, true, TMessageM2M_USERVAR_REQ_FIELDS)
