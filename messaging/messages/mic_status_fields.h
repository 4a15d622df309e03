// The fields of the microphone-status messages of remote audio control;
// "MicEnable" is 1 on, 0 off, and travels as a number (the speaker reads
// any value above 0 as on).
#pragma once

#define TMessageM2M_RC_MIC_STATUS_FIELDS(POS, NAMED) \
    POS(SrcId,     0, MPT_INT, -1)                   \
    POS(DstId,     1, MPT_INT, -1)                   \
    POS(MicEnable, 2, MPT_INT, 1)
