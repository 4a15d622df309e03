// A participant's levels after the speaker set them (type 80).
#pragma once

#include "audio_level_fields.h"
#include "field_table.h"

#define TMessageM2M_RC_ANS_WRITE_AUDIO_LVL_FIELDS(POS, NAMED) \
    TMessageM2M_RC_AUDIO_LVL_FIELDS(POS, NAMED)

ORV_MESSAGE_CLASS(TMessageM2M_RC_ANS_WRITE_AUDIO_LVL, 80, 4, false, TMessageM2M_RC_ANS_WRITE_AUDIO_LVL_FIELDS)
