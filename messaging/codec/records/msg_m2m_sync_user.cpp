/*
 * Converts one participant between text and fields, in a plain form and in one whose name is
 * Base64. The record's own serializer, codec_, handles the plain form; for the other a temporary
 * serializer of the same shape is built in each call, and the four fields are copied across by
 * their wire names.
 */
#include "msg_m2m_sync_user.h"

namespace orv::fields {

// The standard separators with 0xA7 at level 0 and "$" at level 1, each
// keeping its own escape token.
shape sync_user_shape()
{
    using namespace MessageSerializerOperator;
    return shape{4,
                 false,
                 true,
                 {MSG_DEL, MSG_SEP, MSG_ALT, MSG_ALT2},
                 MSG_QST,
                 MSG_EQU,
                 {MSG_ESC_DEL, MSG_ESC_SEP, MSG_ESC_ALT, MSG_ESC_ALT2},
                 MSG_ESC_QST,
                 MSG_ESC_EQU};
}

}  // namespace orv::fields

ORV_DEFINE_RECORD_FIELDS(msg_m2m_sync_user, msg_m2m_sync_user_FIELDS)

#define ORV_SYNC_USER_BASE64_FIELDS(POS, NAMED) msg_m2m_sync_user_FIELDS_AS(POS, NAMED, MPT_BASE64)

message_serializer msg_m2m_sync_user::base64_codec()
{
    message_serializer codec = shape().make();
    ORV_FIELDS_DECLARE_ALL(ORV_SYNC_USER_BASE64_FIELDS, codec);
    return codec;
}

std::string msg_m2m_sync_user::Encode(bool base64) const
{
    if (!base64)
        return encode(MessageSerializerOperator::MSG_DEL);
    message_serializer codec = base64_codec();
    // codec_ holds the plain name; the MPT_BASE64 kind in the temporary serializer accounts for
    // the difference in the text. A field added to the table needs a line here and in Decode, or
    // it is written with its default.
    codec.Set(wire::Name(), codec_.GetString(wire::Name()));
    codec.Set(wire::Id(), codec_.GetInt(wire::Id()));
    codec.Set(wire::Cchan(), codec_.GetInt(wire::Cchan()));
    codec.Set(wire::Achan(), codec_.GetInt(wire::Achan()));
    return codec.Encode(MessageSerializerOperator::MSG_DEL, false);
}

void msg_m2m_sync_user::Decode(const std::string& text, bool base64)
{
    if (!base64) {
        decode(text, MessageSerializerOperator::MSG_DEL);
        return;
    }
    message_serializer codec = base64_codec();
    codec.Decode(text, MessageSerializerOperator::MSG_DEL);
    // Copying starts only after the whole text has been decoded, so an exception from codec.Decode
    // leaves codec_ untouched.
    codec_.Set(wire::Name(), codec.GetString(wire::Name()));
    codec_.Set(wire::Id(), codec.GetInt(wire::Id()));
    codec_.Set(wire::Cchan(), codec.GetInt(wire::Cchan()));
    codec_.Set(wire::Achan(), codec.GetInt(wire::Achan()));
}
