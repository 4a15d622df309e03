// The conference's watermark text (type 141), with a number that the
// engine hands to its host unchanged.
#pragma once

#include "field_table.h"

#define TMessageM2M_WATERMARK_FIELDS(POS, NAMED) \
    POS(SrcId,       0, MPT_INT,    -1)          \
    POS(DstId,       1, MPT_INT,    -1)          \
    NAMED(Parameter,      MPT_INT,    -1)        \
    NAMED(Watermark,      MPT_STRING, "")

ORV_MESSAGE_CLASS(TMessageM2M_WATERMARK, 141, 2, true, TMessageM2M_WATERMARK_FIELDS)
