// The second chat message (type 129): the fields of the chat message, and
// the text and the sender's name again in a named part, the text as
// Base64 of its bytes ("textuni" is the text a receiver shows).
#pragma once

#include "chat_fields.h"
#include "field_table.h"

#define TMessageM2M_SMS2_FIELDS(POS, NAMED) \
    TMessageM2M_CHAT_FIELDS(POS, NAMED)     \
    NAMED(srcname,        MPT_STRING, "")   \
    NAMED(srcnameUNI,     MPT_BASE64, "")   \
    NAMED(textuni,        MPT_BASE64, "")

ORV_MESSAGE_CLASS(TMessageM2M_SMS2, 129, 7, true, TMessageM2M_SMS2_FIELDS)
