// The record that tells the transport how to secure its channel, and the
// network utilities the engine uses around a connection.
#pragma once

#include <cstdint>
#include <string>

#include "jvmp_constants.h"

struct ifaddrs;

// A plain value: every file and folder name is relative to certificatePath.
struct TTLSConfig {
    std::int32_t mode = 1;          // 1 client context, 0 server context
    std::int32_t protocol = 4;      // 2 TLS 1.2, 3 TLS 1.3, 4 both
    std::string cipherList = TLS_CONFIG_DEFAULT_TLS_ALG;  // server contexts only
    std::int32_t dhBits = 2048;     // server: dhparam/dh_<bits>_<k>.pem
    std::int32_t dhFileCount = 10;  // server: k runs from 1 to this
    std::string certificatePath;    // empty or ending in "/"
    std::string certFile = TLS_DEFAULT_CLI_CERT_NAME;
    std::string keyFile = TLS_DEFAULT_CLI_KEY_NAME;
    std::int32_t fileFormat = 0;    // 0 PEM, 1 DER
    std::int32_t caMode = 0;        // 0 caFile, 1 caRepository, other: no CA source
    std::string caFile = TLS_DEFAULT_CA_CERT_NAME;
    std::string caRepository = TLS_DEFAULT_CA_REPO_DIR;
    std::int32_t crlMode = 0;       // 1 checks revocation lists from crlRepository
    std::string crlRepository = TLS_DEFAULT_CRL_REPO_DIR;
    std::int32_t verifyDepth = 100;
    bool checkHost = false;         // check the peer certificate against hostName
    std::string hostName = TLS_CONFIG_DEFAULT_HOSTNAME;
    std::uint32_t options = 0;      // bit 0: check the certificate purpose
    bool spareFlag = false;         // carried, read by nothing
    std::string keyPassword;        // protects the private key file; never logged
    std::string curves;             // server group list (protocol 3 or 4)
};

namespace orv::network {

// The defaults for a certificate folder ("/" appended unless empty or present).
TTLSConfig initTlsConfig(const std::string& certificatesFolder);

// Replaces host by the numeric text of its first usable address: 0; 2 when
// the name is unknown or has no address, 4 for another resolver failure or
// no result, 5 when no result converts to text. host is unchanged on failure.
int resolveAddress(std::string& host);

// The local address the engine reports: the last of the longest usable
// addresses of at least 9 characters, else "127.0.0.1".
std::string localAddress();

// The user's text for a TLS failure code, translated in the language of
// languageIndex (which stays the process's language afterwards).
std::string tlsErrorMessage(int languageIndex, int code, const std::string& detail, const std::string& host);

namespace detail {
// The choice of localAddress among the entries of an interface list.
std::string chooseLocalAddress(const ifaddrs* list);
}  // namespace detail

}  // namespace orv::network
