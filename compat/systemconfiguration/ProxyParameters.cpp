/*
 * Turns the system proxy settings and the credentials file into the four values the caller passes
 * by reference. The settings are checked in order (readable, enabled, host present), and a failed
 * check prints its line and returns before any output is written, so on false the caller's
 * variables keep their old contents.
 */
#include "ProxyParameters.h"

#include "Security.h"
#include "SystemConfiguration.h"

#include <cstdio>

namespace {

constexpr unsigned short kDefaultProxyPort = 443;

void say(const char* text)
{
    std::fputs(text, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace

bool GetProxyParameters(std::string& host, unsigned short& port, std::string& user, std::string& password)
{
    std::optional<SCProxySettings> settings = SCDynamicStoreCopyProxies(nullptr);
    if (!settings) {
        say("SCDynamicStoreCopyProxies error");
        return false;
    }
    if (!settings->httpEnable || *settings->httpEnable == 0) {
        say("There is not HTTP proxy enabled. See your system preferences.");
        return false;
    }
    if (!settings->httpProxy) {
        say("There is not HTTP proxy configurated. See your system preferences.");
        return false;
    }
    host = *settings->httpProxy;
    user.clear();
    password.clear();
    // Settled before the look-up because the port is part of its key: a proxy URL without a port
    // matches only entries stored under 443.
    port = settings->httpPort.value_or(kDefaultProxyPort);
    std::optional<SecInternetPassword> stored = SecKeychainFindInternetPassword(host, port, kSecProtocolTypeHTTPProxy);
    if (!stored) {
        say("jovira proxy : No user/password.");
        return true;
    }
    user = stored->account;
    password = stored->password;
    return true;
}
