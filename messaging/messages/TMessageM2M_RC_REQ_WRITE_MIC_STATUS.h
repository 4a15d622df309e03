// The speaker switches a participant's microphone on or off (type 101).
#pragma once

#include "field_table.h"
#include "mic_status_fields.h"

#define TMessageM2M_RC_REQ_WRITE_MIC_STATUS_FIELDS(POS, NAMED) \
    TMessageM2M_RC_MIC_STATUS_FIELDS(POS, NAMED)

ORV_MESSAGE_CLASS(TMessageM2M_RC_REQ_WRITE_MIC_STATUS, 101, 3, true, TMessageM2M_RC_REQ_WRITE_MIC_STATUS_FIELDS)
