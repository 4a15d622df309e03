// A document shown as page images (type 97): "Op" 0 ends the showing,
// 1 opens "Filename" at "Page", 2 turns to "Page".  The stream fields are
// carried but not used.
#pragma once

#include "field_table.h"

#define TMessageM2M_SYNC_JPEG_FIELDS(POS, NAMED) \
    POS(SrcId,       0, MPT_INT,    -1)          \
    POS(DstId,       1, MPT_INT,    -1)          \
    POS(Op,          2, MPT_INT,    0)           \
    POS(Filename,    3, MPT_STRING, "")          \
    POS(Page,        4, MPT_INT,    -1)          \
    NAMED(StreamName,     MPT_STRING, "")        \
    NAMED(StreamDocument,    MPT_STRING, "")     \
    NAMED(StreamSlide,    MPT_INT,    -1)        \
    NAMED(UseWebStore,    MPT_INT,    0)

ORV_MESSAGE_CLASS(TMessageM2M_SYNC_JPEG, 97, 5, true, TMessageM2M_SYNC_JPEG_FIELDS)
