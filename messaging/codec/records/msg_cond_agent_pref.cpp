#include "msg_cond_agent_pref.h"

namespace orv::fields {

// "~" at level 0 and "$" moved to level 2, each separator keeping its own
// escape token; no extended part, so no pair separator.
shape agent_pref_shape()
{
    using namespace MessageSerializerOperator;
    return shape{21, false, true, {MSG_ALT, MSG_DEL, MSG_SEP, MSG_ALT2}, "", "",
                 {MSG_ESC_ALT, MSG_ESC_DEL, MSG_ESC_SEP, MSG_ESC_ALT2}, "", ""};
}

}  // namespace orv::fields

ORV_DEFINE_RECORD_FIELDS(msg_cond_agent_pref, msg_cond_agent_pref_FIELDS)
