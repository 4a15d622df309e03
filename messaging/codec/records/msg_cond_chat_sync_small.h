// One chat synchronisation flag: two integers joined by "%", never escaped
// (both values are numbers).
#pragma once

#include "field_table.h"

#define msg_cond_chat_sync_small_FIELDS(POS, NAMED) \
    POS(sn,       0, MPT_INT, -1)                   \
    POS(msg_flag, 1, MPT_INT, 0)

namespace orv::fields {
shape chat_sync_small_shape();
}

ORV_RECORD_CLASS(msg_cond_chat_sync_small, ::orv::fields::chat_sync_small_shape(), std::string(),
                 msg_cond_chat_sync_small_FIELDS)
