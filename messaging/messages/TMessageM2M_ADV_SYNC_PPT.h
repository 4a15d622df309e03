// The presentation shown and its current page (type 49); "Status" 0 means
// no presentation is shown.
#pragma once

#include "field_table.h"

#define TMessageM2M_ADV_SYNC_PPT_FIELDS(POS, NAMED) \
    POS(SrcId,    0, MPT_INT,        -1)            \
    POS(Status,   1, MPT_INT,        -1)            \
    NAMED(filename,    MPT_STRING,     "")          \
    NAMED(curpage,     MPT_INT,        1)

ORV_MESSAGE_CLASS(TMessageM2M_ADV_SYNC_PPT, 49, 2, true, TMessageM2M_ADV_SYNC_PPT_FIELDS)
