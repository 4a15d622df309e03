// The state of a slide presentation (type 47): page, click, navigation
// and log-in values and the file name.  The stream fields are carried
// but not used.
#pragma once

#include "field_table.h"

#define TMessageM2M_SYNC_PPT_4_FIELDS(POS, NAMED) \
    POS(SrcId,       0, MPT_INT,    -1)           \
    POS(Page,        1, MPT_INT,    -1)           \
    POS(Pclick,      2, MPT_INT,    -1)           \
    POS(Navigate,    3, MPT_INT,    0)            \
    POS(Login,       4, MPT_INT,    -1)           \
    POS(Filename,    5, MPT_STRING, "")           \
    NAMED(StreamName,     MPT_STRING, "")         \
    NAMED(StreamDocument,    MPT_STRING, "")      \
    NAMED(StreamSlide,    MPT_INT,    -1)

ORV_MESSAGE_CLASS(TMessageM2M_SYNC_PPT_4, 47, 6, true, TMessageM2M_SYNC_PPT_4_FIELDS)
