// The server's answer to an add-gateway request (type 119): "res" 0 means
// that the gateway was added.
#pragma once

#include "field_table.h"

#define TMessageM2M_ADDGW_REPLY_FIELDS(POS, NAMED) \
    POS(SrcId,       0, MPT_INT,    -1)            \
    POS(DstId,       1, MPT_INT,    -1)            \
    NAMED(gwtype,         MPT_INT,    1)           \
    NAMED(pfxname,        MPT_STRING, "")          \
    NAMED(res,            MPT_INT,    0)           \
    NAMED(errmsg,         MPT_STRING, "")          \
    NAMED(vid,            MPT_INT,    -1)          \
    NAMED(tid,            MPT_INT,    -1)

ORV_MESSAGE_CLASS(TMessageM2M_ADDGW_REPLY, 119, 2, true, TMessageM2M_ADDGW_REPLY_FIELDS)
