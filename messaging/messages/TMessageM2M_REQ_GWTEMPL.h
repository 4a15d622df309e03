// The client's request for the server's gateway templates (type 122).
#pragma once

#include "field_table.h"

#define TMessageM2M_REQ_GWTEMPL_FIELDS(POS, NAMED) \
    POS(SrcId,       0, MPT_INT,    -1)            \
    POS(DstId,       1, MPT_INT,    -1)            \
    NAMED(IVCversion,     MPT_STRING, "22082025")  \
    NAMED(ClientAllocType,    MPT_INT,    0)

ORV_MESSAGE_CLASS(TMessageM2M_REQ_GWTEMPL, 122, 2, true, TMessageM2M_REQ_GWTEMPL_FIELDS)
