// A request to add a gateway to the conference (type 118).  "addmode" bit
// 0x1 says that "callstring" holds the address to call, which defaults to
// the deployment's gateway address as it stands when the request is built.
#pragma once

#include "field_table.h"
#include "m2m_message_type.h"

#define TMessageM2M_ADDGW_REQ_FIELDS(POS, NAMED)                                      \
    POS(SrcId,        0, MPT_INT,    -1)                                              \
    POS(DstId,        1, MPT_INT,    -1)                                              \
    NAMED(gwtype,        MPT_INT,    1)                                               \
    NAMED(pfxname,       MPT_STRING, "")                                              \
    NAMED(gwname,        MPT_STRING, "")                                              \
    NAMED(gwbaud,        MPT_INT,    350)                                             \
    NAMED(addmode,       MPT_INT,    0)                                               \
    NAMED(callstring,    MPT_STRING, M2mMessageAddgwReq::GW_DEFAULT_CALLSTRING.get()) \
    NAMED(callmode,      MPT_STRING, M2mMessageAddgwReq::GW_DEFAULT_CALLMODE)         \
    NAMED(vid,           MPT_INT,    -1)                                              \
    NAMED(tid,           MPT_INT,    -1)

ORV_MESSAGE_CLASS(TMessageM2M_ADDGW_REQ, 118, 2, true, TMessageM2M_ADDGW_REQ_FIELDS)
