// The size of a participant's window (type 22); only received.
#pragma once

#include "field_table.h"
#include "screen_size_fields.h"

#define TMessageM2M_WSIZE_FIELDS(POS, NAMED)   \
    TMessageM2M_SCREEN_SIZE_FIELDS(POS, NAMED)

ORV_MESSAGE_CLASS(TMessageM2M_WSIZE, 22, 3, false, TMessageM2M_WSIZE_FIELDS)
