// An e-learning request (type 13); only ever received.
#pragma once

#include "field_table.h"

#define TMessageM2M_ELEARN_REQ_FIELDS(POS, NAMED) \
    POS(SrcId, 0, MPT_INT,        -1)

ORV_MESSAGE_CLASS(TMessageM2M_ELEARN_REQ, 13, 1, false, TMessageM2M_ELEARN_REQ_FIELDS)
