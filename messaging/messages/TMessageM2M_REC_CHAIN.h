// The participants whose recorder runs (type 87), their ids as decimal texts.
// The items are separated by the byte 0xA7, which travels as its escape
// token; a body with the raw byte reads the same.
#pragma once

#include "field_table.h"

#define TMessageM2M_REC_CHAIN_FIELDS(POS, NAMED)                             \
    POS(RecList, 0, MPT_STRING_LIST, MessageSerializerOperator::MSG_DEL, {})

ORV_MESSAGE_CLASS(TMessageM2M_REC_CHAIN, 87, 1, true, TMessageM2M_REC_CHAIN_FIELDS)
