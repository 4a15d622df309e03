// Asks the server to take participant "UserId"'s client off line (type 96);
// only ever sent.
#pragma once

#include "field_table.h"

#define TMessageM2M_DISCONCLIENT_FIELDS(POS, NAMED) \
    POS(SrcId,  0, MPT_INT,        -1)              \
    POS(UserId, 1, MPT_INT,        -1)

ORV_MESSAGE_CLASS(TMessageM2M_DISCONCLIENT, 96, 2, true, TMessageM2M_DISCONCLIENT_FIELDS)
