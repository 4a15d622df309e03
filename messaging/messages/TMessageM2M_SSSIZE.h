// The size of a shared screen (type 90).
#pragma once

#include "field_table.h"
#include "screen_size_fields.h"

#define TMessageM2M_SSSIZE_FIELDS(POS, NAMED)  \
    TMessageM2M_SCREEN_SIZE_FIELDS(POS, NAMED)

ORV_MESSAGE_CLASS(TMessageM2M_SSSIZE, 90, 3, false, TMessageM2M_SSSIZE_FIELDS)
