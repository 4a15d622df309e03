// STAND-IN until the secure channel's factory, TLS configuration and network
// utilities are merged (see channel_standin.h).
#include "channel_standin.h"

#include <netdb.h>
#include <sys/socket.h>
#include <arpa/inet.h>

#include <stdexcept>

#include "jvmp_constants.h"
#include "lang_i18n.h"

// Only the value 1 together with a proxy is turned into Asio. Another positive value is cast as it
// is, and zero or less becomes 0: (1, true) gives Asio, (1, false) gives the enumerator of value
// 1, and (-3, true) gives 0.
TalkImpl TalkFactory::Resolve(int requested, bool proxy)
{
    if (requested == 1 && proxy)
        return TalkImpl::Asio;
    return static_cast<TalkImpl>(requested > 0 ? requested : 0);
}

std::unique_ptr<ITalk> TalkFactory::Create(TalkImpl, TTLSConfig*, const std::function<void(const std::string&)>&)
{
    throw std::runtime_error("no transport in this build");
}

namespace orv::network {

TTLSConfig initTlsConfig(const std::string& certificatesFolder)
{
    TTLSConfig config;
    config.certificatePath = certificatesFolder;
    // Adds the slash just once, so "certs" and "certs/" both end as "certs/". An empty folder
    // stays empty, since a lone slash would name the root directory.
    if (!config.certificatePath.empty() && config.certificatePath.back() != '/')
        config.certificatePath += '/';
    return config;
}

int resolveAddress(std::string& host)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (rc != 0)
        return rc == EAI_NONAME || rc == EAI_NODATA ? 2 : 4;
    if (found == nullptr)
        return 4;
    int result = 5;
    // The first address that converts wins, because a result of 0 ends the loop. Entries of other
    // families are passed over and leave the 5 standing.
    for (const addrinfo* a = found; a != nullptr && result != 0; a = a->ai_next) {
        // 46 bytes hold the longest IPv6 text with its terminating null.
        char text[46];
        const void* address = nullptr;
        if (a->ai_family == AF_INET)
            address = &reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr;
        else if (a->ai_family == AF_INET6)
            address = &reinterpret_cast<const sockaddr_in6*>(a->ai_addr)->sin6_addr;
        if (address != nullptr && inet_ntop(a->ai_family, address, text, sizeof text) != nullptr) {
            host = text;
            result = 0;
        }
    }
    freeaddrinfo(found);
    return result;
}

std::string localAddress()
{
    return "127.0.0.1";
}

std::string tlsErrorMessage(int languageIndex, int code, const std::string& detail, const std::string& host)
{
    SetLangI18nLocale(languageIndex);
    switch (code) {
    case -5:
    case -3:
        return LangT("errSSL.app_certificate_missing");
    case 62: {
        std::string text = LangT("errSSL.server_identity_not_verified");
        const auto at = text.find("$_HOST_$");
        // 8 is the length of the placeholder. A text without the placeholder is returned
        // unchanged.
        if (at != std::string::npos)
            text.replace(at, 8, "\"" + host + "\"");
        return text;
    }
    default:
        return LangT("errSSL.tls_generic_error") + CRLF + CRLF + "\"" + detail + "\"";
    }
}

}  // namespace orv::network
