// The keychain look-up of an internet password that the proxy query makes,
// over a credentials file of the user's own.
//
// The file is $XDG_CONFIG_HOME/jovira/proxy-credentials (by default
// ~/.config/jovira/proxy-credentials), UTF-8, one entry per line:
//
//     host port account password
//
// fields separated by one or more blanks; the password is the rest of the
// line after the account's following blanks, so it may hold blanks itself.
// Blank lines and lines beginning with "#" are skipped; hosts compare without
// regard to case. The file is read only when it is a regular file owned by
// the user whom only it can read and write (mode 0600 or stricter): a file
// others can read holds no secret and is ignored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

using SecProtocolType = uint32_t;
// "htpx": the entries of the file are for HTTP proxies.
constexpr SecProtocolType kSecProtocolTypeHTTPProxy = 0x68747078;

struct SecInternetPassword {
    std::string account;
    std::string password;
};

// The file this user's entries are read from.
std::string SecCredentialsFilePath();

// The first entry for the host and port; none for another protocol or when
// the file is absent, unsafe or holds no such entry.
std::optional<SecInternetPassword> SecKeychainFindInternetPassword(const std::string& server, uint16_t port,
                                                                   SecProtocolType protocol);

// The first entry of a credentials text for the host and port.
std::optional<SecInternetPassword> SecFindInCredentials(const std::string& text, const std::string& server,
                                                        uint16_t port);
