// The answer to a generic request (type 112): the same fields, told apart
// only by the frame's type id.
#pragma once

#include "TMessageM2M_GENERIC_REQ.h"

#define TMessageM2M_GENERIC_REPLY_FIELDS TMessageM2M_GENERIC_REQ_FIELDS

ORV_MESSAGE_CLASS(TMessageM2M_GENERIC_REPLY, 112, 2, true, TMessageM2M_GENERIC_REPLY_FIELDS)
