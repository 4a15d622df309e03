// A new key set during a conference (type 135).  "mk" and "ms" are
// enciphered keys as hexadecimal text, carried as they come; the class
// neither checks nor deciphers them.
#pragma once

#include "field_table.h"
#include "m2m_message_type.h"

#define TMessageM2M_KEY_EXCHANGE_FIELDS(POS, NAMED)                  \
    POS(SrcId, 0, MPT_INT,        -1)                                \
    POS(DstId, 1, MPT_INT,        -1)                                \
    NAMED(mk,       MPT_STRING,     M2MMessageGenerics::DEFAULT_STR) \
    NAMED(ms,       MPT_STRING,     M2MMessageGenerics::DEFAULT_STR) \
    NAMED(mki,      MPT_INT,        0)                               \
    NAMED(kd,       MPT_INT,        30000)                           \
    NAMED(cmver,    MPT_INT,        1)

ORV_MESSAGE_CLASS(TMessageM2M_KEY_EXCHANGE, 135, 2, true, TMessageM2M_KEY_EXCHANGE_FIELDS)
