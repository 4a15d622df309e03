// The system HTTP proxy and its stored credentials, as the tunnel's proxy
// query asks for them.
#pragma once

#include <string>

// Host, port (443 when the proxy names none), user and password of the
// system HTTP proxy. False, with a line on standard output, when no proxy is
// set; true with an empty user and password, and the line
// "jovira proxy : No user/password.", when none is stored for it. The
// password is never printed.
bool GetProxyParameters(std::string& host, unsigned short& port, std::string& user, std::string& password);
