// A chat text from one participant to another (type 6).  The engine sends
// one per addressee and fills only the ids and the text; the colour and
// font fields travel at their defaults.
#pragma once

#include "chat_fields.h"
#include "field_table.h"

#define TMessageM2M_SMS_FIELDS(POS, NAMED) \
    TMessageM2M_CHAT_FIELDS(POS, NAMED)

ORV_MESSAGE_CLASS(TMessageM2M_SMS, 6, 7, false, TMessageM2M_SMS_FIELDS)
