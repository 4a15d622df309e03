// The fields of the two size messages: a sender, a width and a height.
#pragma once

#define TMessageM2M_SCREEN_SIZE_FIELDS(POS, NAMED) \
    POS(SrcId, 0, MPT_INT, -1)                     \
    POS(W,     1, MPT_INT, -1)                     \
    POS(H,     2, MPT_INT, -1)
