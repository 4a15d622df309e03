// The answer to a generic request (type 112): the same fields, told apart
// only by the frame's type id.
#pragma once

#include "field_table.h"
#include "m2m_message_type.h"

#define TMessageM2M_GENERIC_REPLY_FIELDS(POS, NAMED)                      \
    POS(SrcId,      0, MPT_INT,        -1)                                \
    POS(DstId,      1, MPT_INT,        -1)                                \
    NAMED(Msg,           MPT_STRING,     M2MMessageGenerics::DEFAULT_STR) \
    NAMED(vid,           MPT_INT,        -1)                              \
    NAMED(tid,           MPT_INT,        -1)                              \
    NAMED(Date,          MPT_DATE_DASH,  ::orv::fields::time_point{})     \
    NAMED(IVCversion,    MPT_STRING,     "22082025")                      \
    NAMED(Tipo,          MPT_INT,        -1)

ORV_MESSAGE_CLASS(TMessageM2M_GENERIC_REPLY, 112, 2, true, TMessageM2M_GENERIC_REPLY_FIELDS)
