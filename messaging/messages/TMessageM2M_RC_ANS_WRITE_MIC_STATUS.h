// A participant's microphone state after the speaker switched it (type
// 102).
#pragma once

#include "field_table.h"
#include "mic_status_fields.h"

#define TMessageM2M_RC_ANS_WRITE_MIC_STATUS_FIELDS(POS, NAMED) \
    TMessageM2M_RC_MIC_STATUS_FIELDS(POS, NAMED)

ORV_MESSAGE_CLASS(TMessageM2M_RC_ANS_WRITE_MIC_STATUS, 102, 3, true, TMessageM2M_RC_ANS_WRITE_MIC_STATUS_FIELDS)
