// The speaker's ordered list of participants who booked the floor (type 55).
// "Cmd" 1 replaces the list by "List", 2 (the default) and 3 clear it.
// "List" holds the ids in booking order joined by "," (7,3,9).
#pragma once

#include "field_table.h"

#define TMessageM2M_BOOKINGLIST_FIELDS(POS, NAMED) \
    POS(SrcId, 0, MPT_INT,        -1)              \
    POS(DstId, 1, MPT_INT,        -1)              \
    POS(Cmd,   2, MPT_INT,        2)               \
    POS(List,  3, MPT_STRING,     "")

ORV_MESSAGE_CLASS(TMessageM2M_BOOKINGLIST, 55, 4, true, TMessageM2M_BOOKINGLIST_FIELDS)
