/*
 * Holds the text side of opening a tunnel through an HTTP proxy: it writes the CONNECT request,
 * takes the proxy's reply apart and makes the credentials for the next try. It does no network
 * work and keeps no state, so the caller carries values from one step to the next. For NTLM, the
 * value from NtlmNegotiate goes out in a request, GetNtlmToken takes the challenge from the reply,
 * and NtlmAuthenticate turns it into the value for the following request.
 */
#include "HttpProxy.h"

#include "ORV_Encoding.h"

#include <ntlm.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <vector>

namespace orv::proxy {

namespace {

std::string Lower(std::string s)
{
    // The parameter is unsigned char because std::tolower is undefined for negative values, which
    // a plain char above 127 can be.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

} // namespace

// The authorization must be the complete header value, scheme word included, as the functions
// below return it. An empty one leaves the header out.
std::string BuildConnectRequest(const std::string& host, unsigned port, RequestKind kind,
                                const std::string& authorization)
{
    std::string request = "CONNECT " + host + ":" + std::to_string(port) + " HTTP/1.0\r\n";
    request += "User-Agent: jovira\r\n";
    request += kind == RequestKind::First ? "proxy-Connection: Keep-Alive\r\n" : "Proxy-Connection: Keep-Alive\r\n";
    request += "Pragma: no-cache\r\n";
    if (!authorization.empty())
        request += "Proxy-Authorization: " + authorization + "\r\n";
    // The empty line ends the request head; without it the proxy would go on waiting for headers.
    request += "\r\n";
    return request;
}

// Returns false only for empty text. "HTTP/1.1 200 OK" gives code "200" and reason "OK"; text
// without a version is read as if it began at the code.
bool ParseStatus(const std::string& text, std::string& code, std::string& reason)
{
    if (text.empty())
        return false;
    std::string status = text;
    if (text.find("HTTP/1.0") != std::string::npos || text.find("HTTP/1.1") != std::string::npos) {
        if (text.size() < 9) {
            status.clear();
        } else {
            // Offset 9 is just past "HTTP/1.x" and its space.
            const size_t end = text.find("\r\n", 9);
            status = text.substr(9, end == std::string::npos ? std::string::npos : end - 9);
        }
    }
    code = status.substr(0, 3);
    if (status.size() < 4) {
        reason.clear();
    } else {
        const size_t end = status.find("\r\n", 4);
        reason = status.substr(4, end == std::string::npos ? std::string::npos : end - 4);
    }
    return true;
}

// The text must be null-terminated, since the search and the digit loop don't stop at len. A
// missing header counts as length 0, while one that starts at or past len gives -1.
int GetContentLength(const char* text, int len)
{
    static constexpr char kName[] = "Content-Length: ";
    const char* found = text ? std::strstr(text, kName) : nullptr;
    if (!found)
        return 0;
    if (found - text >= len)
        return -1;
    const char* p = found + sizeof kName - 1;
    long value = 0;
    // The bound is tested before each digit is added, so the value can reach 999999999 at most and
    // fits a 32-bit int.
    while (std::isdigit(static_cast<unsigned char>(*p)) && value < 100000000)
        value = value * 10 + (*p++ - '0');
    return int(value);
}

// The result counts the blank line, so it is also the offset of the body; 0 means the head is not
// complete yet.
size_t HeadLength(const std::string& text)
{
    const size_t end = text.find("\r\n\r\n");
    return end == std::string::npos ? 0 : end + 4;
}

// A proxy may offer several schemes, each in its own header, so the flags are combined. Unknown
// schemes add nothing.
int GetAuthSchemes(const char* text, int len)
{
    static constexpr char kName[] = "Proxy-Authenticate";
    int flags = 0;
    if (!text || len <= 0)
        return 0;
    const std::string all(text, size_t(len));
    size_t at = all.find(kName);
    while (at != std::string::npos) {
        const size_t space = all.find(' ', at);
        if (space == std::string::npos)
            break;
        const size_t end = all.find_first_of("\r\n", space + 1);
        const std::string challenge = all.substr(space + 1, end == std::string::npos ? std::string::npos : end - space - 1);
        const std::string scheme = Lower(challenge.substr(0, challenge.find(' ')));
        if (scheme == "negotiate")
            flags |= kSchemeNegotiate;
        else if (scheme == "basic")
            flags |= kSchemeBasic;
        else if (scheme == "ntlm")
            flags |= kSchemeNtlm;
        else if (scheme == "kerberos")
            flags |= kSchemeKerberos;
        at = all.find(kName, at + 20);
    }
    return flags;
}

// Finds the first NTLM challenge that carries data; a bare "NTLM" offer is too short and is passed
// over.
bool GetNtlmToken(const char* text, int len, std::string& token)
{
    static constexpr char kName[] = "Proxy-Authenticate: ";
    if (!text || len <= 0)
        return false;
    const std::string all(text, size_t(len));
    for (size_t at = all.find(kName); at != std::string::npos; at = all.find(kName, at + 1)) {
        const size_t start = at + sizeof kName - 1;
        const size_t end = all.find_first_of("\r\n", start);
        const std::string challenge = all.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (challenge.size() > 5 && Lower(challenge.substr(0, 5)) == "ntlm ") {
            // Cut from the original text, not the lowered copy, because Base64 is case-sensitive.
            token = challenge.substr(5);
            return true;
        }
    }
    return false;
}

bool CaseInsensitiveEqual(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && Lower(a) == Lower(b);
}

long Base64Encode(const unsigned char* data, unsigned long len, char* out, unsigned long size)
{
    if (!out || (len && !data))
        return -1;
    const std::string text = ORV_Base64Encode(data, len);
    // Leaves room for the terminator, which the returned length excludes: 3 bytes encode to 4
    // characters and need a size of 5.
    if (text.size() + 1 > size)
        return -1;
    std::memcpy(out, text.c_str(), text.size() + 1);
    return long(text.size());
}

// Returns the byte count, or -1 with out untouched. No terminator is added.
long Base64Decode(const char* text, unsigned char* out, unsigned long size)
{
    std::vector<unsigned char> bytes;
    if (!text || ORV_Base64Decode(text, bytes) != ORV_DecodeResult::Ok || bytes.size() > size ||
        (!bytes.empty() && !out))
        return -1;
    std::copy(bytes.begin(), bytes.end(), out);
    return long(bytes.size());
}

std::string Base64(const std::string& data)
{
    return ORV_Base64Encode(data);
}

std::string BasicAuthorization(const std::string& user, const std::string& password)
{
    return "Basic " + Base64(user + ":" + password);
}

std::string NtlmNegotiate(const std::string& user, const std::string& domain)
{
    auto request = std::make_unique<tSmbNtlmAuthRequest>();
    std::memset(request.get(), 0, sizeof *request);
    buildSmbNtlmAuthRequest(request.get(), user.c_str(), domain.empty() ? nullptr : domain.c_str());
    const auto* bytes = reinterpret_cast<const char*>(request.get());
    // Only the length the message really uses is encoded, not the whole structure.
    return "NTLM " + Base64(std::string(bytes, size_t(SmbLength(request.get()))));
}

std::string NtlmAuthenticate(const std::string& challengeToken, const std::string& user, const std::string& password)
{
    auto challenge = std::make_unique<tSmbNtlmAuthChallenge>();
    std::memset(challenge.get(), 0, sizeof *challenge);
    const long n = Base64Decode(challengeToken.c_str(), reinterpret_cast<unsigned char*>(challenge.get()),
                                sizeof *challenge);
    // Also catches the -1 of a failed decode. The empty result makes BuildConnectRequest omit the
    // header.
    if (n < 32)
        return {};
    auto response = std::make_unique<tSmbNtlmAuthResponse>();
    std::memset(response.get(), 0, sizeof *response);
    buildSmbNtlmAuthResponse(challenge.get(), response.get(), user.c_str(), password.c_str());
    const auto* bytes = reinterpret_cast<const char*>(response.get());
    return "NTLM " + Base64(std::string(bytes, size_t(SmbLength(response.get()))));
}

// A backslash wins over a plus sign: "CORP\ann" becomes domain "CORP" and user "ann". With
// neither, both arguments keep their values.
void SplitDomainUser(std::string& user, std::string& domain)
{
    size_t at = user.find('\\');
    if (at == std::string::npos)
        at = user.find('+');
    if (at == std::string::npos)
        return;
    // The domain is copied first because the next line overwrites the string it comes from.
    domain = user.substr(0, at);
    user = user.substr(at + 1);
}

} // namespace orv::proxy
