// The server's warning that the conference ends in "Timeout" minutes
// (type 56).
#pragma once

#include "field_table.h"

#define TMessageM2M_CONFTIMEOUT_FIELDS(POS, NAMED) \
    POS(Timeout, 0, MPT_INT,        -1)            \
    POS(Body,    1, MPT_STRING,     "")

ORV_MESSAGE_CLASS(TMessageM2M_CONFTIMEOUT, 56, 2, false, TMessageM2M_CONFTIMEOUT_FIELDS)
