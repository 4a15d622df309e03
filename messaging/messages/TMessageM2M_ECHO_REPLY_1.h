// The answer to an echo request (type 104).
#pragma once

#include "echo_fields.h"
#include "field_table.h"

ORV_MESSAGE_CLASS(TMessageM2M_ECHO_REPLY_1, 104, 3, true, TMessageM2M_ECHO_FIELDS)
