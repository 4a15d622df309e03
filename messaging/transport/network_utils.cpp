/*
 * Supplies network helpers: a TLS configuration for a certificate folder, host name resolution,
 * the choice of a local interface address and user-facing texts for TLS failures. The lookups copy
 * their result into a string before releasing the list the system allocated. Resolution reports
 * failure through a numeric result, while the local address falls back to IPv4 loopback. TLS
 * messages are built in two steps: a table maps the code to a text key and a kind of detail, then
 * the translated text is completed with the host or the technical detail.
 */
#include "tls_config.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "lang_i18n.h"
#include "orv_log.h"

namespace orv::network {

TTLSConfig initTlsConfig(const std::string& certificatesFolder)
{
    TTLSConfig config;
    config.certificatePath = certificatesFolder;
    // The trailing slash lets a file name be appended directly. An empty folder stays empty, since
    // adding a slash would turn it into the filesystem root.
    if (!config.certificatePath.empty() && config.certificatePath.back() != '/')
        config.certificatePath += '/';
    return config;
}

// Replaces host with the numeric text of the first usable result and returns 0. Otherwise host is
// left unchanged and the result is 2 when the name has no address, 4 for other lookup failures, or
// 5 when no entry could be converted.
int resolveAddress(std::string& host)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Restricting the socket type keeps getaddrinfo from listing the same address once per type.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* results = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &results);
    if (rc != 0) {
        orv_log::info("resolveAddress getaddrinfo: %s", ::gai_strerror(rc));
        return rc == EAI_NODATA || rc == EAI_NONAME ? 2 : 4;
    }
    if (!results) {
        orv_log::info("resolveAddress getaddrinfo: res == nullptr");
        return 4;
    }
    int result = 5;
    for (const addrinfo* entry = results; entry; entry = entry->ai_next) {
        // Holds the longest IPv6 text, 45 characters, plus its terminator.
        char text[46];
        if (entry->ai_family == AF_INET) {
            const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
            if (!::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text)) {
                orv_log::debug("resolveAddress v4 %s: inet_ntop failed: %s", host.c_str(), std::strerror(errno));
                continue;
            }
            orv_log::info("resolveAddress v4 %s", text);
        } else if (entry->ai_family == AF_INET6) {
            const auto* address = reinterpret_cast<const sockaddr_in6*>(entry->ai_addr);
            if (!::inet_ntop(AF_INET6, &address->sin6_addr, text, sizeof text)) {
                orv_log::debug("resolveAddress v6 %s: inet_ntop failed: %s", host.c_str(), std::strerror(errno));
                continue;
            }
            orv_log::info("resolveAddress v6 %s", text);
        } else {
            continue;
        }
        host = text;
        result = 0;
        // Leaves the loop instead of returning, so the result list is still freed below.
        break;
    }
    ::freeaddrinfo(results);
    return result;
}

namespace {

// The text of a usable interface address, or empty when the entry is skipped.
std::string usableAddress(const ifaddrs& entry)
{
    char text[INET6_ADDRSTRLEN];
    // Dereferences ifa_addr unchecked; chooseLocalAddress filters out entries where it is null.
    if (entry.ifa_addr->sa_family == AF_INET) {
        const auto& address = reinterpret_cast<const sockaddr_in*>(entry.ifa_addr)->sin_addr;
        // s_addr is in network byte order, so bytes[0] is the first octet of the dotted form
        // whatever the machine's endianness.
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(&address.s_addr);
        if (!::inet_ntop(AF_INET, &address, text, sizeof text)) {
            orv_log::debug("localAddress v4 %s: inet_ntop failed: %s", entry.ifa_name, std::strerror(errno));
            return {};
        }
        if (bytes[0] == 127) {
            orv_log::debug("localAddress v4 %s: loopback", text);
            return {};
        }
        if (bytes[0] == 169 && bytes[1] == 254) {
            orv_log::debug("localAddress v4 %s: linklocal", text);
            return {};
        }
        orv_log::debug("localAddress v4 %s: %s", entry.ifa_name, text);
        return text;
    }
    if (entry.ifa_addr->sa_family == AF_INET6) {
        const auto& address = reinterpret_cast<const sockaddr_in6*>(entry.ifa_addr)->sin6_addr;
        if (!::inet_ntop(AF_INET6, &address, text, sizeof text)) {
            orv_log::debug("localAddress v6 %s: inet_ntop failed: %s", entry.ifa_name, std::strerror(errno));
            return {};
        }
        if (IN6_IS_ADDR_LOOPBACK(&address) || IN6_IS_ADDR_LINKLOCAL(&address)) {
            orv_log::debug("localAddress v6 %s: linklocal", text);
            return {};
        }
        orv_log::debug("localAddress v6 %s: %s", entry.ifa_name, text);
        return text;
    }
    // Interface lists also carry other families, such as link-layer entries on Linux; these are
    // skipped.
    return {};
}

}  // namespace

namespace detail {

// Only reads the list, which stays the caller's to free. A null list, or one without a usable
// entry, yields the loopback default.
std::string chooseLocalAddress(const ifaddrs* list)
{
    std::string choice = "127.0.0.1";
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        // getifaddrs may report an interface with no address, so the null test must come before
        // usableAddress.
        if (!entry->ifa_addr || !(entry->ifa_flags & IFF_UP))
            continue;
        const std::string text = usableAddress(*entry);
        // The longest text wins and a tie goes to the later entry: a 12-character address replaces
        // the 9-character default, and another of 12 characters further on replaces that one.
        if (!text.empty() && text.size() >= choice.size())
            choice = text;
    }
    return choice;
}

}  // namespace detail

std::string localAddress()
{
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        orv_log::info("localAddress getifaddrs: %s", std::strerror(errno));
        return "127.0.0.1";
    }
    if (!list) {
        orv_log::info("localAddress getifaddrs: myaddrs == nullptr");
        return "127.0.0.1";
    }
    // The choice is an independent string, so it remains valid once the list is freed.
    std::string choice = detail::chooseLocalAddress(list);
    ::freeifaddrs(list);
    return choice;
}

namespace {

// Says what tlsErrorMessage adds to the translated text: nothing, the host name in place of a
// marker, or the caller's detail string at the end.
enum class Detail { None, Host, Technical };

struct TlsText {
    const char* key;
    Detail detail;
};

// The text key of a TLS failure code; unknown codes take the generic key.
TlsText tlsTextFor(int code)
{
    // The unsigned cast lets one switch hold small negative codes and packed codes with the top
    // bit set. A code of -10 becomes 0xFFFFFFF6 and matches the label cast the same way;
    // 0x80012400 arrives as a negative int and matches too.
    switch (static_cast<std::uint32_t>(code)) {
    case 2: case 7: case 18: case 19: case 20: case 21: case 27: case 79:
        return {"errSSL.server_certificate_untrusted", Detail::None};
    case 9: case 13:
        return {"errSSL.server_certificate_not_yet_valid", Detail::None};
    case 10: case 14:
        return {"errSSL.server_certificate_expired", Detail::None};
    case 26:
        return {"errSSL.server_certificate_wrong_usage", Detail::None};
    case 50:
        return {"errSSL.server_certificate_matches_app", Detail::None};
    case 62: case 0x80012400u:
        return {"errSSL.server_identity_not_verified", Detail::Host};
    // Wrong record version and handshake-failure alert, packed as OpenSSL 1.0
    // did and as OpenSSL 3 does.
    case 0x1408F10Bu: case 0x14094410u: case 0x0A00010Bu: case 0x0A000410u:
        // The old and new packings differ in their upper bits but share the low 12, 0x10B for one
        // error and 0x410 for the other.
        return {"errSSL.secure_connection_failed", Detail::None};
    case static_cast<std::uint32_t>(-13): case static_cast<std::uint32_t>(-12): case static_cast<std::uint32_t>(-11):
        return {"errSSL.app_private_key_incorrect", Detail::None};
    case static_cast<std::uint32_t>(-10):
        return {"errSSL.app_private_key_corrupt", Detail::None};
    case static_cast<std::uint32_t>(-9):
        return {"errSSL.app_private_key_missing", Detail::None};
    case static_cast<std::uint32_t>(-8):
        return {"errSSL.app_certificate_not_yet_valid", Detail::None};
    case static_cast<std::uint32_t>(-7):
        return {"errSSL.app_certificate_expired", Detail::None};
    case static_cast<std::uint32_t>(-6): case static_cast<std::uint32_t>(-4):
        return {"errSSL.app_certificate_corrupt", Detail::None};
    case static_cast<std::uint32_t>(-5): case static_cast<std::uint32_t>(-3):
        return {"errSSL.app_certificate_missing", Detail::None};
    case static_cast<std::uint32_t>(-2):
        return {"errSSL.crypto_libraries_incorrect", Detail::None};
    case static_cast<std::uint32_t>(-1):
        return {"errSSL.app_installation_problem", Detail::Technical};
    // Codes without an entry, 0 included, also show the technical detail, as the generic text
    // alone doesn't tell them apart.
    default:
        return {"errSSL.tls_generic_error", Detail::Technical};
    }
}

}  // namespace

std::string tlsErrorMessage(int languageIndex, int code, const std::string& detail, const std::string& host)
{
    // The language is set before LangT looks up the key, and it is not restored afterwards.
    SetLangI18nLocale(languageIndex);
    const TlsText entry = tlsTextFor(code);
    std::string text = LangT(entry.key);
    switch (entry.detail) {
    case Detail::Host: {
        static constexpr char kMarker[] = "$_HOST_$";
        const std::size_t at = text.find(kMarker);
        // sizeof counts the terminating NUL, so subtracting 1 replaces exactly the 8 marker
        // characters. Only the first marker is replaced, and a translation without one is returned
        // unchanged.
        if (at != std::string::npos)
            text.replace(at, sizeof kMarker - 1, "\"" + host + "\"");
        break;
    }
    case Detail::Technical:
        // This detail is the function's parameter, not entry.detail, and goes in quotes after a
        // blank line.
        text += "\r\n\r\n\"" + detail + "\"";
        break;
    case Detail::None:
        break;
    }
    return text;
}

}  // namespace orv::network
