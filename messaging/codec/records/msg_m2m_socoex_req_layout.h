// One co-existence layout: a user, a conference name and a channel.  Only
// named fields, so the whole text is the extended part.
#pragma once

#include "field_table.h"
#include "m2m_message_type.h"

#define msg_m2m_socoex_req_layout_FIELDS(POS, NAMED)              \
    NAMED(user_id,   MPT_INT,    -1)                              \
    NAMED(conf_name, MPT_STRING, M2MMessageGenerics::DEFAULT_STR) \
    NAMED(chan,      MPT_INT,    -1)

ORV_RECORD_CLASS(msg_m2m_socoex_req_layout, ::orv::fields::standard_shape(0, true), std::string(),
                 msg_m2m_socoex_req_layout_FIELDS)
