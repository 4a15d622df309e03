// Asks participant "DstId" to take ("Mode" 1) or give up (0) the conference
// function "Funz": 0 screen sharing, 1 mouse pointer, 2 slide
// synchronisation, 3 desktop control (type 83).
#pragma once

#include "field_table.h"

#define TMessageM2M_DELEGATE_REQ_FIELDS(POS, NAMED) \
    POS(SrcId, 0, MPT_INT,        -1)               \
    POS(DstId, 1, MPT_INT,        -1)               \
    POS(Funz,  2, MPT_INT,        -1)               \
    POS(Mode,  3, MPT_INT,        -1)

ORV_MESSAGE_CLASS(TMessageM2M_DELEGATE_REQ, 83, 4, true, TMessageM2M_DELEGATE_REQ_FIELDS)
