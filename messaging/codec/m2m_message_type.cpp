/*
 * Holds the protocol's shared texts: the message names with their lookup by id, the separators
 * with their escape tokens, and default values for some messages. MessageName is the only
 * function; the rest is data that other code reads. The strings here are built from literals or
 * left empty, so none of them depends on another object with the same early priority, whose order
 * across source files this file does not control.
 */
#include "m2m_message_type.h"

#include "message_serializer_operator.h"

// The constants are built before any other static object of the library, so
// that field defaults read in static initialisers elsewhere are ready.
#define ORV_EARLY __attribute__((init_priority(101)))

namespace M2MMessageType {

// The position is the message id, so entries must not be removed or reordered:
// "MSGT_M2M_WHITEBOARD" is 5, and "MSGT_M2M_36", "MSGT_M2M_37" and "MSGT_M2M_51" hold the places
// of their numbers. A new name goes at the end together with a larger kNameCount. Too many names
// fail to compile, but too few leave empty strings at the end without an error.
const std::array<std::string, kNameCount> MessageNames ORV_EARLY = {
    "",
    "MSGT_M2M_AUTH_REQ_1",
    "MSGT_M2M_AUTH_REPLY_1",
    "MSGT_M2M_CONF_REQ_1",
    "MSGT_M2M_CONF_REPLY_1",
    "MSGT_M2M_WHITEBOARD",
    "MSGT_M2M_SMS",
    "MSGT_M2M_BOOKING",
    "MSGT_M2M_ENTER_1",
    "MSGT_M2M_LEAVE",
    "MSGT_M2M_ONLINE",
    "MSGT_M2M_SYNC_PPT_1",
    "MSGT_M2M_QUIT",
    "MSGT_M2M_ELEARN_REQ",
    "MSGT_M2M_ELEARN_REPLY",
    "MSGT_M2M_ECHO_REQ",
    "MSGT_M2M_ECHO_REPLY",
    "MSGT_M2M_INFO_REQ",
    "MSGT_M2M_INFO_REPLY",
    "MSGT_M2M_PASV_REQ_1",
    "MSGT_M2M_SCREEN",
    "MSGT_M2M_PASV_REPLY_1",
    "MSGT_M2M_WSIZE",
    "MSGT_M2M_SYNC",
    "MSGT_M2M_TRAP",
    "MSGT_M2M_ACCEPT",
    "MSGT_M2M_AUTH_REQ_2",
    "MSGT_M2M_AUTH_REPLY_2",
    "MSGT_M2M_CONF_REQ_2",
    "MSGT_M2M_CONF_REPLY_2",
    "MSGT_M2M_PASV_REQ_2",
    "MSGT_M2M_PASV_REPLY_2",
    "MSGT_M2M_MCALL",
    "MSGT_M2M_MMOVIE",
    "MSGT_M2M_REXEC",
    "MSGT_M2M_REXEC_ANS",
    "MSGT_M2M_36",
    "MSGT_M2M_37",
    "MSGT_M2M_AUTH_REQ_3",
    "MSGT_M2M_AUTH_REPLY_3",
    "MSGT_M2M_CONF_REQ_3",
    "MSGT_M2M_CONF_REPLY_3",
    "MSGT_M2M_AUTH_REQ_4",
    "MSGT_M2M_AUTH_REPLY_4",
    "MSGT_M2M_CONF_REQ_4",
    "MSGT_M2M_CONF_REPLY_4",
    "MSGT_M2M_ENTER_4",
    "MSGT_M2M_SYNC_PPT_4",
    "MSGT_M2M_CURSOR",
    "MSGT_M2M_ADV_SYNC_PPT",
    "MSGT_M2M_SERVER_HELLO",
    "MSGT_M2M_51",
    "MSGT_M2M_VER_REQ",
    "MSGT_M2M_VER_REPLY",
    "MSGT_M2M_DESKTOP",
    "MSGT_M2M_BOOKINGLIST",
    "MSGT_M2M_CONFTIMEOUT",
    "MSGT_M2M_HGW_SERVER_HELLO",
    "MSGT_M2M_HGW_GATEWAY_HELLO",
    "MSGT_M2M_HGW_CMD_BEGIN_CONFERENCE",
    "MSGT_M2M_HGW_CMD_END_CONFERENCE",
    "MSGT_M2M_HGW_CMD_CONFIG",
    "MSGT_M2M_HGW_CMD_GET_STATUS",
    "MSGT_M2M_HGW_ANS_GET_STATUS",
    "MSGT_M2M_HGW_CMD_CALL",
    "MSGT_M2M_HGW_ANS_CALL",
    "MSGT_M2M_HGW_EVT_INCOMING_CALL",
    "MSGT_M2M_HGW_CMD_ACCEPT_INCOMING_CALL",
    "MSGT_M2M_HGW_CMD_COMMAND_SELECT_CHANNEL",
    "MSGT_M2M_HGW_EVT_LOG",
    "MSGT_M2M_HGW_CMD_GK_LOGIN",
    "MSGT_M2M_HGW_ANS_GK_LOGIN",
    "MSGT_M2M_HGW_EVT_LINK",
    "MSGT_M2M_HGW_CMD_ECHO_REQ",
    "MSGT_M2M_HGW_ANS_ECHO_REPLY",
    "MSGT_M2M_CONF_REQ_5",
    "MSGT_M2M_RECOVERY",
    "MSGT_M2M_RC_REQ_READ_AUDIO_LVL",
    "MSGT_M2M_RC_ANS_READ_AUDIO_LVL",
    "MSGT_M2M_RC_REQ_WRITE_AUDIO_LVL",
    "MSGT_M2M_RC_ANS_WRITE_AUDIO_LVL",
    "MSGT_M2M_RC_REQ_READ_LEAKAGE",
    "MSGT_M2M_RC_ANS_READ_LEAKAGE",
    "MSGT_M2M_DELEGATE_REQ",
    "MSGT_M2M_DELEGATE_ANS",
    "MSGT_M2M_REM_DELEGATE",
    "MSGT_M2M_REC",
    "MSGT_M2M_REC_CHAIN",
    "MSGT_M2M_ENTER_PASV",
    "MSGT_M2M_LEAVE_PASV",
    "MSGT_M2M_SSSIZE",
    "MSGT_M2M_VIDEOLEARNING",
    "MSGT_M2M_VIDEOLEARNING_ANS",
    "MSGT_M2M_DESKTOP_2",
    "MSGT_M2M_EUS_ADDR_REQ",
    "MSGT_M2M_EUS_ADDR_REPLY",
    "MSGT_M2M_DISCONCLIENT",
    "MSGT_M2M_SYNC_JPEG",
    "MSGT_M2M_VIDEOLEARNING_JPEG",
    "MSGT_M2M_RC_REQ_READ_MIC_STATUS",
    "MSGT_M2M_RC_ANS_READ_MIC_STATUS",
    "MSGT_M2M_RC_REQ_WRITE_MIC_STATUS",
    "MSGT_M2M_RC_ANS_WRITE_MIC_STATUS",
    "MSGT_M2M_ECHO_REQ_1",
    "MSGT_M2M_ECHO_REPLY_1",
    "MSGT_M2M_INFO_REQ_1",
    "MSGT_M2M_INFO_REPLY_1",
    "MSGT_M2M_VER_REQ_1",
    "MSGT_M2M_VER_REPLY_1",
    "MSGT_M2M_SETBITRATE_REQ",
    "MSGT_M2M_SETBITRATE_REPLY",
    "MSGT_M2M_GENERIC_REQ",
    "MSGT_M2M_GENERIC_REPLY",
    "MSGT_M2M_HGW_GENERIC_REQ",
    "MSGT_M2M_HGW_GENERIC_REPLY",
    "MSGT_M2M_REDIRECT",
    "MSGT_M2M_TIMETEST",
    "MSGT_M2M_WATCHD_HB",
    "MSGT_M2M_ADDGW_REQ",
    "MSGT_M2M_ADDGW_REPLY",
    "MSGT_M2M_REM_GWTEMPL",
    "MSGT_M2M_WATCHDOG_CRASH_SIM",
    "MSGT_M2M_REQ_GWTEMPL",
    "MSGT_M2M_SNAPSHOT_REQ",
    "MSGT_M2M_SNAPSHOT_REPLY",
    "MSGT_M2M_VIDEOPOINTER",
    "MSGT_M2M_FSTORAGE_CONFIG",
    "MSGT_M2M_KERB_AUTH",
    "MSGT_M2M_SYNC2",
    "MSGT_M2M_SMS2",
    "MSGT_M2M_SOCOEX_REQ",
    "MSGT_M2M_SOCOEX_REPLY",
    "MSGT_M2M_USOCOEX",
    "MSGT_M2M_USEVAR_REQ",
    "MSGT_M2M_USEVAR_REPLY",
    "MSGT_M2M_KEY_EXCHANGE",
    "MSGT_M2M_CHANGE_LANG",
    "MSGT_M2M_WEBINAR_LAYOUT",
    "MSGT_M2M_SYNC3",
    "MSGT_M2M_ADDGW_ADV_REQ",
    "MSGT_M2M_HGW_CMD_CALL_ADV",
    "MSGT_M2M_WATERMARK",
};

// Gives a reference into the table, so nothing is copied and the result stays valid while the
// library is loaded. An id outside the table gets the empty name of entry 0 instead of an
// exception, which lets logging code pass an id straight from a frame: 5 gives
// "MSGT_M2M_WHITEBOARD", while -1 and kNameCount give "".
const std::string& MessageName(int id)
{
    // The sign is tested while the id is still an int; after the cast below, -1 would be a huge
    // index.
    if (id < 0 || id >= kNameCount)
        return MessageNames[0];
    return MessageNames[static_cast<std::size_t>(id)];
}

}  // namespace M2MMessageType

namespace MessageSerializerOperator {
// Each separator is a single byte, which is one of the conditions for escape_table to work in one
// pass.
const std::string MSG_SEP ORV_EARLY = "$";
// Written as a hexadecimal escape, like MSG_ALT2, so the byte sent does not depend on the encoding
// of the source file. In Latin-1 it is the section sign; in UTF-8 that character would take two
// bytes and would not equal this separator.
const std::string MSG_DEL ORV_EARLY = "\xA7";
const std::string MSG_ALT ORV_EARLY = "~";
const std::string MSG_ALT2 ORV_EARLY = "\xA3";
const std::string MSG_QST ORV_EARLY = "?";
const std::string MSG_EQU ORV_EARLY = "=";
const std::string MSG_PRC ORV_EARLY = "%";
// The tokens consist of underscores, letters and a dot, so none contains a separator byte and
// escaping one separator cannot create another. Escaping "$" and "=" turns "a$b=c" into
// "a__S.S__b__U.U__c". A new separator must not be a character used in these tokens, or the
// escaped text would be changed again.
const std::string MSG_ESC_SEP ORV_EARLY = "__S.S__";
const std::string MSG_ESC_DEL ORV_EARLY = "__P.P__";
const std::string MSG_ESC_ALT ORV_EARLY = "__Z.Z__";
const std::string MSG_ESC_ALT2 ORV_EARLY = "__E.E__";
const std::string MSG_ESC_QST ORV_EARLY = "__A.A__";
const std::string MSG_ESC_EQU ORV_EARLY = "__U.U__";
const std::string MSG_ESC_PRC ORV_EARLY = "__R.R__";
}  // namespace MessageSerializerOperator

namespace M2MMessageGenerics {
// Even an empty std::string has a constructor to run, so these need the early priority as much as
// the strings with text do.
const std::string DEFAULT_STR ORV_EARLY;
const std::string DEFAULT_COOKIE ORV_EARLY;
}  // namespace M2MMessageGenerics

namespace M2MMessageH323GW {
const std::string H323GW_DEFAULT_REMOTE_PART ORV_EARLY;
}  // namespace M2MMessageH323GW

namespace M2MMessageFstorage {
// The reserved .invalid domain: a deployment gives the real storage host in
// the configuration message.
const std::string DEFAULT_ADDRESS ORV_EARLY = "fstorage.orvanta.invalid";
// The two URLs spell out the host instead of being joined from DEFAULT_ADDRESS, so a change of
// host has to be made in all three strings. Neither ends in a slash; code that appends a path has
// to supply it.
const std::string FSTORAGE_CONFIG_DEFAULT_URL_CMD ORV_EARLY = "https://fstorage.orvanta.invalid/Storage";
const std::string FSTORAGE_CONFIG_DEFAULT_URL_DOWNLOAD ORV_EARLY = "https://fstorage.orvanta.invalid";
}  // namespace M2MMessageFstorage

namespace M2mMessageAddgwReq {
// Separate from the global constant of the same name; inside this namespace the unqualified name
// means this one.
const std::string GW_DEFAULT_CALLMODE ORV_EARLY = "T=1,N=1,M=10";
const std::string GATEWAY_TEMPLATE_DEFAULT_GATEWAY_NAME ORV_EARLY = "gateway_";
// Unlike the strings around it, this object is not declared const and has the type
// deployment_text, so code must not assume that it still holds the text given here.
deployment_text GW_DEFAULT_CALLSTRING ORV_EARLY{"192.0.2.10"};
}  // namespace M2mMessageAddgwReq
