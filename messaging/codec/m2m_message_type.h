// The message type ids of the conference protocol and their names, and the
// text constants that the message declarations share.
#pragma once

#include "deployment_text.h"

#include <array>
#include <string>

namespace M2MMessageType {

// Ids run from 1 to 141 without a gap, and each one is also an index into MessageNames, so a value
// must not be renumbered: a peer would take the frame for another type and the name lookup would
// shift. The enum is unscoped with int underneath, so an Id passes straight to MessageName(int). A
// new id takes the next free number, 142, and needs a name entry and a larger kNameCount with it.
enum Id : int {
    MSGT_M2M_AUTH_REQ_1 = 1,
    MSGT_M2M_AUTH_REPLY_1 = 2,
    MSGT_M2M_CONF_REQ_1 = 3,
    MSGT_M2M_CONF_REPLY_1 = 4,
    MSGT_M2M_WHITEBOARD = 5,
    MSGT_M2M_SMS = 6,
    MSGT_M2M_BOOKING = 7,
    MSGT_M2M_ENTER_1 = 8,
    MSGT_M2M_LEAVE = 9,
    MSGT_M2M_ONLINE = 10,
    MSGT_M2M_SYNC_PPT_1 = 11,
    MSGT_M2M_QUIT = 12,
    MSGT_M2M_ELEARN_REQ = 13,
    MSGT_M2M_ELEARN_REPLY = 14,
    MSGT_M2M_ECHO_REQ = 15,
    MSGT_M2M_ECHO_REPLY = 16,
    MSGT_M2M_INFO_REQ = 17,
    MSGT_M2M_INFO_REPLY = 18,
    MSGT_M2M_PASV_REQ_1 = 19,
    MSGT_M2M_SCREEN = 20,
    // This id sits between PASV_REQ_1 (19) and PASV_REPLY_1 (21), so a reply id cannot be computed
    // as the request id plus one; map each pair by name.
    MSGT_M2M_PASV_REPLY_1 = 21,
    MSGT_M2M_WSIZE = 22,
    MSGT_M2M_SYNC = 23,
    MSGT_M2M_TRAP = 24,
    MSGT_M2M_ACCEPT = 25,
    MSGT_M2M_AUTH_REQ_2 = 26,
    MSGT_M2M_AUTH_REPLY_2 = 27,
    MSGT_M2M_CONF_REQ_2 = 28,
    MSGT_M2M_CONF_REPLY_2 = 29,
    MSGT_M2M_PASV_REQ_2 = 30,
    MSGT_M2M_PASV_REPLY_2 = 31,
    MSGT_M2M_MCALL = 32,
    MSGT_M2M_MMOVIE = 33,
    MSGT_M2M_REXEC = 34,
    MSGT_M2M_REXEC_ANS = 35,
    // Ids 36, 37 and 51 have enumerators named by their number alone; they hold their places so
    // that the sequence has no hole.
    MSGT_M2M_36 = 36,
    MSGT_M2M_37 = 37,
    MSGT_M2M_AUTH_REQ_3 = 38,
    MSGT_M2M_AUTH_REPLY_3 = 39,
    MSGT_M2M_CONF_REQ_3 = 40,
    MSGT_M2M_CONF_REPLY_3 = 41,
    MSGT_M2M_AUTH_REQ_4 = 42,
    MSGT_M2M_AUTH_REPLY_4 = 43,
    MSGT_M2M_CONF_REQ_4 = 44,
    MSGT_M2M_CONF_REPLY_4 = 45,
    MSGT_M2M_ENTER_4 = 46,
    MSGT_M2M_SYNC_PPT_4 = 47,
    MSGT_M2M_CURSOR = 48,
    MSGT_M2M_ADV_SYNC_PPT = 49,
    MSGT_M2M_SERVER_HELLO = 50,
    MSGT_M2M_51 = 51,
    MSGT_M2M_VER_REQ = 52,
    MSGT_M2M_VER_REPLY = 53,
    MSGT_M2M_DESKTOP = 54,
    MSGT_M2M_BOOKINGLIST = 55,
    MSGT_M2M_CONFTIMEOUT = 56,
    // The HGW ids fill 57 to 74 here, but 113, 114 and 140 carry the same prefix further down. A
    // range test on this block alone therefore misses three of them.
    MSGT_M2M_HGW_SERVER_HELLO = 57,
    MSGT_M2M_HGW_GATEWAY_HELLO = 58,
    MSGT_M2M_HGW_CMD_BEGIN_CONFERENCE = 59,
    MSGT_M2M_HGW_CMD_END_CONFERENCE = 60,
    MSGT_M2M_HGW_CMD_CONFIG = 61,
    MSGT_M2M_HGW_CMD_GET_STATUS = 62,
    MSGT_M2M_HGW_ANS_GET_STATUS = 63,
    MSGT_M2M_HGW_CMD_CALL = 64,
    MSGT_M2M_HGW_ANS_CALL = 65,
    MSGT_M2M_HGW_EVT_INCOMING_CALL = 66,
    MSGT_M2M_HGW_CMD_ACCEPT_INCOMING_CALL = 67,
    MSGT_M2M_HGW_CMD_COMMAND_SELECT_CHANNEL = 68,
    MSGT_M2M_HGW_EVT_LOG = 69,
    MSGT_M2M_HGW_CMD_GK_LOGIN = 70,
    MSGT_M2M_HGW_ANS_GK_LOGIN = 71,
    MSGT_M2M_HGW_EVT_LINK = 72,
    MSGT_M2M_HGW_CMD_ECHO_REQ = 73,
    MSGT_M2M_HGW_ANS_ECHO_REPLY = 74,
    // The _5 suffix exists for this request only; there is no CONF_REPLY_5 in the enum.
    MSGT_M2M_CONF_REQ_5 = 75,
    MSGT_M2M_RECOVERY = 76,
    MSGT_M2M_RC_REQ_READ_AUDIO_LVL = 77,
    MSGT_M2M_RC_ANS_READ_AUDIO_LVL = 78,
    MSGT_M2M_RC_REQ_WRITE_AUDIO_LVL = 79,
    MSGT_M2M_RC_ANS_WRITE_AUDIO_LVL = 80,
    MSGT_M2M_RC_REQ_READ_LEAKAGE = 81,
    MSGT_M2M_RC_ANS_READ_LEAKAGE = 82,
    MSGT_M2M_DELEGATE_REQ = 83,
    MSGT_M2M_DELEGATE_ANS = 84,
    MSGT_M2M_REM_DELEGATE = 85,
    MSGT_M2M_REC = 86,
    MSGT_M2M_REC_CHAIN = 87,
    MSGT_M2M_ENTER_PASV = 88,
    MSGT_M2M_LEAVE_PASV = 89,
    MSGT_M2M_SSSIZE = 90,
    MSGT_M2M_VIDEOLEARNING = 91,
    MSGT_M2M_VIDEOLEARNING_ANS = 92,
    MSGT_M2M_DESKTOP_2 = 93,
    MSGT_M2M_EUS_ADDR_REQ = 94,
    MSGT_M2M_EUS_ADDR_REPLY = 95,
    MSGT_M2M_DISCONCLIENT = 96,
    MSGT_M2M_SYNC_JPEG = 97,
    MSGT_M2M_VIDEOLEARNING_JPEG = 98,
    MSGT_M2M_RC_REQ_READ_MIC_STATUS = 99,
    MSGT_M2M_RC_ANS_READ_MIC_STATUS = 100,
    MSGT_M2M_RC_REQ_WRITE_MIC_STATUS = 101,
    MSGT_M2M_RC_ANS_WRITE_MIC_STATUS = 102,
    // A suffix does not tell the order of ids: ECHO_REQ without one is 15 and ECHO_REQ_1 is 103,
    // while AUTH_REQ_1 is the very first id.
    MSGT_M2M_ECHO_REQ_1 = 103,
    MSGT_M2M_ECHO_REPLY_1 = 104,
    MSGT_M2M_INFO_REQ_1 = 105,
    MSGT_M2M_INFO_REPLY_1 = 106,
    MSGT_M2M_VER_REQ_1 = 107,
    MSGT_M2M_VER_REPLY_1 = 108,
    MSGT_M2M_SETBITRATE_REQ = 109,
    MSGT_M2M_SETBITRATE_REPLY = 110,
    MSGT_M2M_GENERIC_REQ = 111,
    MSGT_M2M_GENERIC_REPLY = 112,
    MSGT_M2M_HGW_GENERIC_REQ = 113,
    MSGT_M2M_HGW_GENERIC_REPLY = 114,
    MSGT_M2M_REDIRECT = 115,
    MSGT_M2M_TIMETEST = 116,
    MSGT_M2M_WATCHD_HB = 117,
    MSGT_M2M_ADDGW_REQ = 118,
    MSGT_M2M_ADDGW_REPLY = 119,
    // Differs from MSGT_M2M_REQ_GWTEMPL (122) by a single letter, so check which of the two is
    // meant when editing.
    MSGT_M2M_REM_GWTEMPL = 120,
    MSGT_M2M_WATCHDOG_CRASH_SIM = 121,
    MSGT_M2M_REQ_GWTEMPL = 122,
    MSGT_M2M_SNAPSHOT_REQ = 123,
    MSGT_M2M_SNAPSHOT_REPLY = 124,
    MSGT_M2M_VIDEOPOINTER = 125,
    MSGT_M2M_FSTORAGE_CONFIG = 126,
    MSGT_M2M_KERB_AUTH = 127,
    // From here on the ids no longer fit a signed 8-bit char. A type byte held in a signed char
    // would compare as -128 instead of 128, so convert through unsigned char first.
    MSGT_M2M_SYNC2 = 128,
    MSGT_M2M_SMS2 = 129,
    MSGT_M2M_SOCOEX_REQ = 130,
    MSGT_M2M_SOCOEX_REPLY = 131,
    MSGT_M2M_USOCOEX = 132,
    MSGT_M2M_USEVAR_REQ = 133,
    MSGT_M2M_USEVAR_REPLY = 134,
    MSGT_M2M_KEY_EXCHANGE = 135,
    MSGT_M2M_CHANGE_LANG = 136,
    MSGT_M2M_WEBINAR_LAYOUT = 137,
    MSGT_M2M_SYNC3 = 138,
    MSGT_M2M_ADDGW_ADV_REQ = 139,
    MSGT_M2M_HGW_CMD_CALL_ADV = 140,
    MSGT_M2M_WATERMARK = 141,
};

// One more than the highest id, 141, because entry 0 is taken too. An array initializer with too
// few names still compiles and leaves the last entries empty, so raise this together with the
// names.
inline constexpr int kNameCount = 142;

// Entry n names type id n; entry 0 is empty.
extern const std::array<std::string, kNameCount> MessageNames;

// The name of any id a frame can carry: ids outside the table (a frame's
// type byte reaches 255) give the empty text.
const std::string& MessageName(int id);

}  // namespace M2MMessageType

namespace M2MMessageGenerics {
// An extern object with dynamic initialization: a global in another source file may be constructed
// before it. Field tables built as function-local statics read it on first use instead.
extern const std::string DEFAULT_STR;     // ""
extern const std::string DEFAULT_COOKIE;  // ""
}  // namespace M2MMessageGenerics

namespace M2MMessageH323GW {
extern const std::string H323GW_DEFAULT_REMOTE_PART;  // ""
}  // namespace M2MMessageH323GW

namespace M2MMessageFstorage {
// A plain string, so a field row given it as default keeps its own copy from the time the table is
// built, whereas a deployment_text default is read at every declaration.
extern const std::string FSTORAGE_CONFIG_DEFAULT_URL_CMD;       // https://<storage host>/Storage
extern const std::string FSTORAGE_CONFIG_DEFAULT_URL_DOWNLOAD;  // https://<storage host>
extern const std::string DEFAULT_ADDRESS;                       // <storage host>
}  // namespace M2MMessageFstorage

namespace M2mMessageAddgwReq {
// Kept unescaped although it contains "=" and ",": the serializer escapes whichever of them it
// uses as a separator when it encodes the field.
extern const std::string GW_DEFAULT_CALLMODE;                    // "T=1,N=1,M=10"
extern const std::string GATEWAY_TEMPLATE_DEFAULT_GATEWAY_NAME;  // "gateway_"
// The address of the deployment's default gateway endpoint, the default of
// "callstring" in the add-gateway requests.  Its built-in value is an
// address of the documentation range, for development.
extern deployment_text GW_DEFAULT_CALLSTRING;
}  // namespace M2mMessageAddgwReq
