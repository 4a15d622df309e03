// Tells the server that the user switched language (type 136); "newlang" is
// the caller's language index, passed on unchecked.
#pragma once

#include "field_table.h"

#define TMessageM2M_CHANGE_LANG_FIELDS(POS, NAMED) \
    POS(SrcId,   0, MPT_INT, -1)                   \
    POS(DstId,   1, MPT_INT, -1)                   \
    NAMED(newlang,  MPT_INT, 0)

ORV_MESSAGE_CLASS(TMessageM2M_CHANGE_LANG, 136, 2, true, TMessageM2M_CHANGE_LANG_FIELDS)
