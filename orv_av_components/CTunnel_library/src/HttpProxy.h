// The HTTP CONNECT exchange with a proxy, as small functions that build
// requests and read answers: Basic and NTLM authentication, Base64.
#pragma once

#include <string>

namespace orv::proxy {

// Scheme flags of the "Proxy-Authenticate" challenges of an answer.
constexpr int kSchemeNegotiate = 0x1;
constexpr int kSchemeBasic = 0x20;
constexpr int kSchemeKerberos = 0x8000;
constexpr int kSchemeNtlm = 0x400;

enum class RequestKind { First, Authenticated };

// "CONNECT host:port HTTP/1.0", the user agent, the keep-alive and no-cache
// lines and, when authorization is not empty, "Proxy-Authorization: " with it.
std::string BuildConnectRequest(const std::string& host, unsigned port, RequestKind kind,
                                const std::string& authorization);

// The status code and reason of an answer; false when the text is empty.
bool ParseStatus(const std::string& text, std::string& code, std::string& reason);

// The value of "Content-Length: " (0 when absent; -1 when the header lies
// beyond the first len characters).
int GetContentLength(const char* text, int len);

// Length of the head of an answer up to and including the empty line, 0
// while it is incomplete.
size_t HeadLength(const std::string& text);

int GetAuthSchemes(const char* text, int len);

// The token of the answer's NTLM challenge ("Proxy-Authenticate: NTLM <token>").
bool GetNtlmToken(const char* text, int len, std::string& token);

bool CaseInsensitiveEqual(const std::string& a, const std::string& b);

// Base64 (RFC 4648, "=" padding, no line breaks) into out with a terminating
// zero: the text length, or -1 when out is too small.
long Base64Encode(const unsigned char* data, unsigned long len, char* out, unsigned long size);
// The bytes of a Base64 text (white space skipped): their number, or -1 for a
// character outside the alphabet, misplaced padding, an incomplete group of
// four characters, or an out too small.
long Base64Decode(const char* text, unsigned char* out, unsigned long size);
std::string Base64(const std::string& data);

// "Basic " credentials, "NTLM " type-1 and type-3 messages for the
// authorization line. The type-3 message is empty when the challenge token
// cannot be decoded.
std::string BasicAuthorization(const std::string& user, const std::string& password);
std::string NtlmNegotiate(const std::string& user, const std::string& domain);
std::string NtlmAuthenticate(const std::string& challengeToken, const std::string& user, const std::string& password);

// Splits "DOMAIN\user" or "DOMAIN+user"; otherwise the domain is untouched.
void SplitDomainUser(std::string& user, std::string& domain);

} // namespace orv::proxy
