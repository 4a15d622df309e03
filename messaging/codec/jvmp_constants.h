// libjvmp's library-wide text constants.  The exported ones are data
// symbols under their plain names, so that a host can read them; all are
// built while the library loads, before any of its code runs, and never
// change afterwards.
#pragma once

#include "jvmp_export.h"

#include <string>

extern "C" {

// Why a connection ended, indexed by the engine's connection error.
JVMP_EXPORT extern const std::string DisconnectingByString[13];

JVMP_EXPORT extern const std::string CRLF;  // "\r\n"

// Log banners: one character repeated 73 times, no line end.
JVMP_EXPORT extern const std::string LOG_WARNING_OUTER;
JVMP_EXPORT extern const std::string LOG_ERROR_OUTER;
JVMP_EXPORT extern const std::string LOG_CRITICAL_OUTER;
JVMP_EXPORT extern const std::string LOG_EXCEPT_OUTER;

// Defaults of the conference client.
JVMP_EXPORT extern const std::string COND_DEFAULT_WEBLINK;
JVMP_EXPORT extern const std::string COND_DEFAULT_CHAT_NOTIF_SOUND;
JVMP_EXPORT extern const std::string PCORED_SSL_INFO_LOGFILE;
JVMP_EXPORT extern const std::string CONDAGENT_CHAT_DB_FILE;

// TLS cipher suites (OpenSSL names).  There are no numbers 4 and 5.
JVMP_EXPORT extern const std::string TLS_ALG_0;
JVMP_EXPORT extern const std::string TLS_ALG_1;
JVMP_EXPORT extern const std::string TLS_ALG_2;
JVMP_EXPORT extern const std::string TLS_ALG_10;
JVMP_EXPORT extern const std::string TLS_ALG_11;
// Every suite name in number order, the private ones included (entry 4 is
// TLS_ALG_6).
JVMP_EXPORT extern const std::string FTLS_ALG_str[10];

JVMP_EXPORT extern const std::string TLS_CONFIG_DEFAULT_TLS_ALG;
JVMP_EXPORT extern const std::string TLS_CONFIG_DEFAULT_TLS_AUX_ALG;
JVMP_EXPORT extern const std::string TLS_CONFIG_FILESHARING_CIPHERS;
JVMP_EXPORT extern const std::string TLS_CONFIG_CLIENT_CIPHERS;
JVMP_EXPORT extern const std::string TLS_CONFIG_DEFAULT_CIPHER_NAME;

// Certificate paths relative to the working folder.
JVMP_EXPORT extern const std::string TLS_DEFAULT_CA_REPO;
JVMP_EXPORT extern const std::string TLS_DEFAULT_CA_CERT;
JVMP_EXPORT extern const std::string TLS_DEFAULT_CRL_REPO;
JVMP_EXPORT extern const std::string TLS_DEFAULT_CRL_CERT;
JVMP_EXPORT extern const std::string TLS_DEFAULT_SRV_CERT;
JVMP_EXPORT extern const std::string TLS_DEFAULT_SRV_KEY;
JVMP_EXPORT extern const std::string TLS_DEFAULT_CLI_CERT;
JVMP_EXPORT extern const std::string TLS_DEFAULT_CLI_KEY;

// Display names of the certificate-check options, by option value.
JVMP_EXPORT extern const std::string TLS_CONFIG_OPTION_STR[3];

JVMP_EXPORT extern const std::string GW_DEFAULT_CALLMODE;
// Gateway type names, by gateway type.
JVMP_EXPORT extern const std::string FGW_TYPE_str[3];

JVMP_EXPORT extern const std::string COMPANY_SA_NOTE;
JVMP_EXPORT extern const std::string COMPANY_STD_NOTE;
JVMP_EXPORT extern const std::string FCOMPANY_SEND_REPORT[3];
JVMP_EXPORT extern const std::string FUser_stream_role_str[3];

}  // extern "C"

// Private to the library: compile-time texts, one copy per source file.
inline constexpr char TLS_ALG_3[] = "DHE-RSA-AES256-SHA256";
inline constexpr char TLS_ALG_6[] = "AES256-GCM-SHA384";
inline constexpr char TLS_ALG_7[] = "AES256-SHA256";
inline constexpr char TLS_ALG_8[] = "AES128-GCM-SHA256";
inline constexpr char TLS_ALG_9[] = "AES128-SHA256";

inline constexpr char TLS_DEFAULT_CA_REPO_DIR[] = "ca_repository";
inline constexpr char TLS_DEFAULT_CA_CERT_NAME[] = "ca_cert.pem";
inline constexpr char TLS_DEFAULT_CRL_REPO_DIR[] = "crl_repository";
inline constexpr char TLS_DEFAULT_CRL_CERT_NAME[] = "crl_cert.pem";
inline constexpr char TLS_DEFAULT_SRV_CERT_NAME[] = "server_cert.pem";
inline constexpr char TLS_DEFAULT_SRV_KEY_NAME[] = "server_key.pem";
inline constexpr char TLS_DEFAULT_CLI_CERT_NAME[] = "client_cert.pem";
inline constexpr char TLS_DEFAULT_CLI_KEY_NAME[] = "client_key.pem";

inline constexpr char TLS_CONFIG_DEFAULT_HOSTNAME[] = "";

namespace wspConst {
// The cipher list of the client's TLS context: TLS_CONFIG_CLIENT_CIPHERS.
inline constexpr char TLS_CONFIG_CLIENT_CIPHERS[] =
    "HIGH:!aNULL:!eNULL:!LOW:!CAMELLIA:!RC4:!3DES:!MD5:!EXP:!PSK:!SRP:!DSS:!aDH:!aECDH:!ECDSA:@STRENGTH";
}  // namespace wspConst
