/*
 * Reads the proxy URL from the environment and cuts it by hand into host and port. The parser
 * shortens one string from the outside in: scheme, path, user information, then the port. Each
 * rejection returns settings that are still empty, and GetProxyParameters takes the missing
 * httpEnable as no proxy.
 */
#include "SystemConfiguration.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

SCProxySettings SCProxySettingsFromURL(const std::string& url)
{
    SCProxySettings settings;
    std::string rest = url;
    size_t scheme = rest.find("://");
    if (scheme != std::string::npos) {
        std::string name = rest.substr(0, scheme);
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        if (name != "http")
            return settings;
        rest = rest.substr(scheme + 3);
    }
    // The path goes before the search for "@", so an "@" inside a path is not taken for the end of
    // user information.
    rest = rest.substr(0, rest.find_first_of("/?#"));
    // The last "@" counts, so a password holding one is dropped whole: "bob:p@w@host:80" leaves
    // "host:80".
    size_t at = rest.rfind('@');
    if (at != std::string::npos)
        rest = rest.substr(at + 1); // user information: not used
    std::string host, port;
    if (!rest.empty() && rest[0] == '[') {
        size_t close = rest.find(']');
        if (close == std::string::npos)
            return settings;
        host = rest.substr(1, close - 1);
        std::string after = rest.substr(close + 1);
        if (!after.empty()) {
            if (after[0] != ':')
                return settings;
            port = after.substr(1);
        }
    } else {
        size_t colon = rest.rfind(':');
        host = rest.substr(0, colon);
        if (colon != std::string::npos)
            port = rest.substr(colon + 1);
    }
    // Control characters (CR and LF above all) would let the variable write
    // lines of its own into the proxy request.
    if (std::any_of(host.begin(), host.end(), [](unsigned char c) { return c < 0x20 || c == 0x7F || c == ' '; }))
        return settings;
    if (!port.empty()) {
        // Five digits at most keep std::stoul from overflowing; 65536 passes here and is refused
        // by the range check below.
        if (port.size() > 5 || !std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); }))
            return settings;
        unsigned long number = std::stoul(port);
        if (number == 0 || number > 65535)
            return settings;
        settings.httpPort = uint16_t(number);
    }
    settings.httpEnable = 1;
    if (!host.empty())
        settings.httpProxy = host;
    return settings;
}

std::optional<SCProxySettings> SCDynamicStoreCopyProxies(std::nullptr_t)
{
    const char* value = std::getenv("http_proxy");
    if (!value || !*value)
        value = std::getenv("HTTP_PROXY");
    if (!value || !*value)
        return SCProxySettings{};
    return SCProxySettingsFromURL(value);
}
