// The request for the conference configuration, sent after an accepted
// log-in (type 44).
#pragma once

#include "field_table.h"

#define TMessageM2M_CONFIG_REQ_4_FIELDS(POS, NAMED) \
    POS(SrcId, 0, MPT_INT, -1)

ORV_MESSAGE_CLASS(TMessageM2M_CONFIG_REQ_4, 44, 1, true, TMessageM2M_CONFIG_REQ_4_FIELDS)
