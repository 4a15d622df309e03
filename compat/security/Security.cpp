/*
 * Finds the login for an HTTP proxy in a text file of the user's. The keychain-style lookup builds
 * the path, reads the file if its owner and mode allow, and passes the text to a parser that
 * touches no files and can be used alone. A refused or absent file and a missing entry give the
 * same empty result. Nothing is cached, so an edited file counts from the next lookup.
 */
#include "Security.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <strings.h>

std::string SecCredentialsFilePath()
{
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::string folder;
    // A relative or empty XDG_CONFIG_HOME is ignored, and .config under HOME is used.
    if (config && *config == '/') {
        folder = config;
    } else {
        const char* home = std::getenv("HOME");
        folder = std::string(home ? home : "") + "/.config";
    }
    return folder + "/jovira/proxy-credentials";
}

namespace {

// The whole file when it is safe to take secrets from; none otherwise.
std::optional<std::string> readPrivateFile(const std::string& path)
{
    // O_NOFOLLOW refuses a symbolic link as the last part of the path. O_NONBLOCK keeps the open
    // from hanging if a FIFO stands there; the check for a regular file then rejects it.
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    struct stat info{};
    std::optional<std::string> text;
    // Checks the open descriptor and not the path, so the file examined is the one read. Mode 0600
    // passes; 0640 fails because the group can read it.
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid()
        && (info.st_mode & (S_IRWXG | S_IRWXO)) == 0) {
        std::string content;
        char buffer[4096];
        ssize_t n = 0;
        while ((n = read(fd, buffer, sizeof buffer)) > 0 && content.size() < (1u << 20))
            content.append(buffer, size_t(n));
        // n is 0 only at the end of the file. A read error leaves it negative and a file over 1
        // MiB leaves it positive, so neither yields a partial text.
        if (n == 0)
            text = std::move(content);
    }
    close(fd);
    return text;
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// The next blank-separated field of a line, from at; empty at the end.
std::string nextField(const std::string& line, size_t& at)
{
    while (at < line.size() && isBlank(line[at]))
        ++at;
    size_t start = at;
    while (at < line.size() && !isBlank(line[at]))
        ++at;
    return line.substr(start, at - start);
}

} // namespace

// A line reads host, port, account, password, and the first match wins. "gate 8080 ann two words"
// gives account ann and password "two words" for server gate and port 8080.
std::optional<SecInternetPassword> SecFindInCredentials(const std::string& text, const std::string& server,
                                                        uint16_t port)
{
    size_t begin = 0;
    while (begin < text.size()) {
        size_t end = text.find('\n', begin);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(begin, end - begin);
        begin = end + 1;
        // Files with CRLF line ends would otherwise leave a carriage return on the password.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        size_t at = 0;
        std::string host = nextField(line, at);
        if (host.empty() || host[0] == '#')
            continue;
        std::string portText = nextField(line, at);
        std::string account = nextField(line, at);
        // Only the blanks before the password are skipped; the rest of the line is taken whole,
        // trailing blanks included.
        while (at < line.size() && isBlank(line[at]))
            ++at;
        std::string password = line.substr(at);
        // Host names match without regard to case, but the port is compared as text, so "08080"
        // does not match 8080. An empty account rules a line out; an empty password does not.
        if (account.empty() || strcasecmp(host.c_str(), server.c_str()) != 0 || portText != std::to_string(port))
            continue;
        return SecInternetPassword{account, password};
    }
    return std::nullopt;
}

std::optional<SecInternetPassword> SecKeychainFindInternetPassword(const std::string& server, uint16_t port,
                                                                   SecProtocolType protocol)
{
    if (protocol != kSecProtocolTypeHTTPProxy || server.empty())
        return std::nullopt;
    std::optional<std::string> text = readPrivateFile(SecCredentialsFilePath());
    if (!text)
        return std::nullopt;
    return SecFindInCredentials(*text, server, port);
}
