// An echo request addressed to one participant (type 103).
#pragma once

#include "echo_fields.h"
#include "field_table.h"

ORV_MESSAGE_CLASS(TMessageM2M_ECHO_REQ_1, 103, 3, true, TMessageM2M_ECHO_FIELDS)
