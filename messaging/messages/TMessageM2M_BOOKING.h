// A participant asks for the floor or withdraws its request (type 7):
// "Status" 0 withdraws, any other value books.
#pragma once

#include "field_table.h"

#define TMessageM2M_BOOKING_FIELDS(POS, NAMED) \
    POS(SrcId,  0, MPT_INT,        -1)         \
    POS(Status, 1, MPT_INT,        -1)

ORV_MESSAGE_CLASS(TMessageM2M_BOOKING, 7, 2, false, TMessageM2M_BOOKING_FIELDS)
