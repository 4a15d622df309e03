// The system proxy settings that the proxy query reads, taken from the
// environment: http_proxy, else HTTP_PROXY, as "[http://][user[:password]@]
// host[:port][/...]" (an IPv6 host in brackets). The user information of the
// URL is not used (passwords come from the credentials file). A variable that
// is unset or empty, or that cannot be read as such a URL (a host or port
// holding control characters, CR or LF among them, or a port outside 1 to
// 65535), means no HTTP proxy. Other schemes than http are not proxies for
// this query either.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct SCProxySettings {
    std::optional<int> httpEnable;        // 1 when a proxy is set
    std::optional<std::string> httpProxy; // host
    std::optional<uint16_t> httpPort;     // absent when the URL has none
};

// The settings; none only when they cannot be read at all.
std::optional<SCProxySettings> SCDynamicStoreCopyProxies(std::nullptr_t store);

// The settings one proxy URL gives (exposed for tests).
SCProxySettings SCProxySettingsFromURL(const std::string& url);
