// A participant's microphone and output levels, read by the speaker
// (type 78).
#pragma once

#include "audio_level_fields.h"
#include "field_table.h"

#define TMessageM2M_RC_ANS_READ_AUDIO_LVL_FIELDS(POS, NAMED) \
    TMessageM2M_RC_AUDIO_LVL_FIELDS(POS, NAMED)

ORV_MESSAGE_CLASS(TMessageM2M_RC_ANS_READ_AUDIO_LVL, 78, 4, false, TMessageM2M_RC_ANS_READ_AUDIO_LVL_FIELDS)
