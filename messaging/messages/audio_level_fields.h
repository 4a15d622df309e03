// The fields of the level messages of remote audio control: the sender,
// the addressee, and a microphone and an output level on a scale that the
// hosts at both ends agree on (carried unchecked).
#pragma once

#define TMessageM2M_RC_AUDIO_LVL_FIELDS(POS, NAMED) \
    POS(SrcId,  0, MPT_INT, -1)                     \
    POS(DstId,  1, MPT_INT, -1)                     \
    POS(MicLvl, 2, MPT_INT, 0)                      \
    POS(SpkLvl, 3, MPT_INT, 0)
