// The answer to an e-learning request (type 14), carried as text.
#pragma once

#include "field_table.h"

#define TMessageM2M_ELEARN_REPLY_FIELDS(POS, NAMED) \
    POS(SrcId, 0, MPT_INT,        -1)               \
    POS(Resp,  1, MPT_STRING,     "0")

ORV_MESSAGE_CLASS(TMessageM2M_ELEARN_REPLY, 14, 2, false, TMessageM2M_ELEARN_REPLY_FIELDS)
