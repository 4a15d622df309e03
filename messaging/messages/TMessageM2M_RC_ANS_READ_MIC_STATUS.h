// Whether a participant's microphone is on, read by the speaker (type 100).
#pragma once

#include "field_table.h"
#include "mic_status_fields.h"

#define TMessageM2M_RC_ANS_READ_MIC_STATUS_FIELDS(POS, NAMED) \
    TMessageM2M_RC_MIC_STATUS_FIELDS(POS, NAMED)

ORV_MESSAGE_CLASS(TMessageM2M_RC_ANS_READ_MIC_STATUS, 100, 3, true, TMessageM2M_RC_ANS_READ_MIC_STATUS_FIELDS)
