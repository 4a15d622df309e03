/*
 * Defines the exported text constants as std::string objects that are constructed while the
 * library loads. Some are copied or joined from others, so their order in the file matters; the
 * char arrays from the header are compile-time constants and can be used at any point. Several
 * arrays are lookup tables in which the position of a text is its meaning.
 */
#include "jvmp_constants.h"

// Built before any other static object of the library (and in this order:
// a constant copied from another stands after it).
#define ORV_EARLY __attribute__((init_priority(101)))

namespace {
constexpr char kCertificateFolder[] = "certificate/";
}  // namespace

// Valid indexes are 0 to 12. Inserting or moving an entry shifts the reason reported for the codes
// after it, so the order must stay in step with the connection error values.
const std::string DisconnectingByString[13] ORV_EARLY = {
    "DISCONNECTING_BY_USER/OK",
    "DISCONNECTING_BY_SERVER",
    "DISCONNECTING_BY_WRONG_SERVER",
    "DISCONNECTING_BY_WRONG_PORT",
    "DISCONNECTING_BY_NETWORK_FAILURE",
    "DISCONNECTING_BY_NO_NETWORK",
    "DISCONNECTING_BY_SUSPENSION",
    "DISCONNECTING_BY_PROXY_ERROR",
    "DISCONNECTING_BY_TOO_MANY_TRIES",
    "DISCONNECTING_BY_PING_FAILED",
    "DISCONNECTING_BY_TLS_FAILURE",
    "DISCONNECTING_BY_NETWORK_CHANGE/OK",
    "DISCONNECTING_BY_UNKNOWN",
};

const std::string CRLF ORV_EARLY = "\r\n";

// The parentheses matter: they pick the count-and-character constructor. With braces, {73, 'W'}
// would be read as a list of two characters and give "IW".
const std::string LOG_WARNING_OUTER ORV_EARLY(73, 'W');
const std::string LOG_ERROR_OUTER ORV_EARLY(73, '!');
const std::string LOG_CRITICAL_OUTER ORV_EARLY(73, 'X');
const std::string LOG_EXCEPT_OUTER ORV_EARLY(73, 'E');

// The reserved .invalid domain: a deployment gives its own address.
const std::string COND_DEFAULT_WEBLINK ORV_EARLY = "https://booking.orvanta.invalid/login";
const std::string COND_DEFAULT_CHAT_NOTIF_SOUND ORV_EARLY = "MireloChatInfobleep.mp3";
const std::string PCORED_SSL_INFO_LOGFILE ORV_EARLY = "proxycored_ssl_info_log";
const std::string CONDAGENT_CHAT_DB_FILE ORV_EARLY = "AgentCOND_CHAT_DB.sqlite";

const std::string TLS_ALG_0 ORV_EARLY = "ECDHE-RSA-AES256-GCM-SHA384";
const std::string TLS_ALG_1 ORV_EARLY = "ECDHE-RSA-AES256-SHA384";
const std::string TLS_ALG_2 ORV_EARLY = "DHE-RSA-AES256-GCM-SHA384";
const std::string TLS_ALG_10 ORV_EARLY = "RLWE-RSA-AES128-GCM-SHA256";
const std::string TLS_ALG_11 ORV_EARLY = "RLWE-RSA-AES256-GCM-SHA256";
// Position and suite number part ways after entry 3, because numbers 4 and 5 do not exist: entry 8
// is TLS_ALG_10 and entry 9 is TLS_ALG_11. Look a suite up by position, not by the number in its
// name.
const std::string FTLS_ALG_str[10] ORV_EARLY = {
    TLS_ALG_0, TLS_ALG_1, TLS_ALG_2, TLS_ALG_3, TLS_ALG_6, TLS_ALG_7, TLS_ALG_8, TLS_ALG_9, TLS_ALG_10, TLS_ALG_11,
};

// A copy of an std::string built above; moved before TLS_ALG_2 it would read an object that is not
// yet constructed.
const std::string TLS_CONFIG_DEFAULT_TLS_ALG ORV_EARLY = TLS_ALG_2;
// OpenSSL cipher-list syntax: HIGH selects the strong suites and each "!" removes a group for
// good, so a later item cannot bring it back.
const std::string TLS_CONFIG_DEFAULT_TLS_AUX_ALG ORV_EARLY =
    "HIGH:!aNULL:!eNULL:!LOW:!ADH:!RC4:!3DES:!MD5:!EXP:!PSK:!SRP:!DSS";
// Differs from the client list by the extra !SHA, which drops the suites with a SHA-1 MAC.
// @STRENGTH sorts what remains by key length.
const std::string TLS_CONFIG_FILESHARING_CIPHERS ORV_EARLY =
    "HIGH:!aNULL:!eNULL:!LOW:!CAMELLIA:!RC4:!3DES:!MD5:!EXP:!PSK:!SRP:!DSS:!aDH:!aECDH:!ECDSA:!SHA:@STRENGTH";
// The qualifier is required: inside its own initialiser the unqualified name would already mean
// this string, not the array in wspConst.
const std::string TLS_CONFIG_CLIENT_CIPHERS ORV_EARLY = wspConst::TLS_CONFIG_CLIENT_CIPHERS;
const std::string TLS_CONFIG_DEFAULT_CIPHER_NAME ORV_EARLY = TLS_ALG_2;

// The folder is wrapped in std::string because two char arrays cannot be joined with +. It already
// ends in a slash, so the result is "certificate/ca_repository"; the paths below are made the same
// way.
const std::string TLS_DEFAULT_CA_REPO ORV_EARLY = std::string(kCertificateFolder) + TLS_DEFAULT_CA_REPO_DIR;
const std::string TLS_DEFAULT_CA_CERT ORV_EARLY = std::string(kCertificateFolder) + TLS_DEFAULT_CA_CERT_NAME;
const std::string TLS_DEFAULT_CRL_REPO ORV_EARLY = std::string(kCertificateFolder) + TLS_DEFAULT_CRL_REPO_DIR;
const std::string TLS_DEFAULT_CRL_CERT ORV_EARLY = std::string(kCertificateFolder) + TLS_DEFAULT_CRL_CERT_NAME;
const std::string TLS_DEFAULT_SRV_CERT ORV_EARLY = std::string(kCertificateFolder) + TLS_DEFAULT_SRV_CERT_NAME;
const std::string TLS_DEFAULT_SRV_KEY ORV_EARLY = std::string(kCertificateFolder) + TLS_DEFAULT_SRV_KEY_NAME;
const std::string TLS_DEFAULT_CLI_CERT ORV_EARLY = std::string(kCertificateFolder) + TLS_DEFAULT_CLI_CERT_NAME;
const std::string TLS_DEFAULT_CLI_KEY ORV_EARLY = std::string(kCertificateFolder) + TLS_DEFAULT_CLI_KEY_NAME;

const std::string TLS_CONFIG_OPTION_STR[3] ORV_EARLY = {
    "No options",
    "Check certificate purpose",
    "Ignore CRL missing",
};

// M2mMessageAddgwReq has a separate string with the same text, so a change here does not reach it.
const std::string GW_DEFAULT_CALLMODE ORV_EARLY = "T=1,N=1,M=10";
const std::string FGW_TYPE_str[3] ORV_EARLY = {
    "Gateway video",
    "Gateway audio",
    "Gateway media streaming",
};

const std::string COMPANY_SA_NOTE ORV_EARLY = "This company is reserved to manage the companies";
const std::string COMPANY_STD_NOTE ORV_EARLY = "This is the company corresponding to the server monocompany";
const std::string FCOMPANY_SEND_REPORT[3] ORV_EARLY = {
    "Do not send report",
    "Send report to supervisor",
    "Send report to owner",
};
const std::string FUser_stream_role_str[3] ORV_EARLY = {
    "This user cannot book webinar",
    "Allow this user to accept/decline webinar",
    "Allow this user to book webinar",
};
