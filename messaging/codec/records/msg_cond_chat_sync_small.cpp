/*
 * Builds the wire shape of a two-field record with one separator level and defines its field code.
 */
#include "msg_cond_chat_sync_small.h"

namespace orv::fields {

shape chat_sync_small_shape()
{
    using namespace MessageSerializerOperator;
    return shape{2, false, false, {MSG_PRC, "", "", ""}, "", "", {MSG_ESC_PRC, "", "", ""}, "", ""};
}

}  // namespace orv::fields

ORV_DEFINE_RECORD_FIELDS(msg_cond_chat_sync_small, msg_cond_chat_sync_small_FIELDS)
