// A user-variable reply (type 134).  The client neither sends nor handles
// it; the class names the type for the engine's handler.
#pragma once

#include "field_table.h"

#define TMessageM2M_USERVAR_REPLY_FIELDS(POS, NAMED) \
    POS(SrcId, 0, MPT_INT, -1)                       \
    POS(DstId, 1, MPT_INT, -1)

ORV_MESSAGE_CLASS(TMessageM2M_USERVAR_REPLY, 134, 2, true, TMessageM2M_USERVAR_REPLY_FIELDS)
