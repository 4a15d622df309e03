// The speaker sets a participant's microphone and output levels (type 79).
#pragma once

#include "audio_level_fields.h"
#include "field_table.h"

#define TMessageM2M_RC_REQ_WRITE_AUDIO_LVL_FIELDS(POS, NAMED) \
    TMessageM2M_RC_AUDIO_LVL_FIELDS(POS, NAMED)

ORV_MESSAGE_CLASS(TMessageM2M_RC_REQ_WRITE_AUDIO_LVL, 79, 4, false, TMessageM2M_RC_REQ_WRITE_AUDIO_LVL_FIELDS)
