/*
 * Opens a CONNECT tunnel through an HTTP proxy on a socket supplied by the owner, first without
 * credentials, then with NTLM or Basic as the proxy offers them. Each step writes a request, sets
 * State to the reply it waits for and starts a read; Async_Read gathers one whole response and
 * picks the next step by State. When the proxy does not keep the connection alive, the negotiation
 * pauses in state 3 or 9 with ResultReconnect until the owner, having reconnected, calls Continue.
 * The schemes found in the first reply are kept in AuthSchemes and steer the later steps, also
 * across that reconnection.
 */
#include "twsp_proxy.h"

#include "byte_order.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <thread>

#include <asio/error.hpp>
#include <asio/write.hpp>
#include <ntlm.h>

#include "crypto.h"

namespace {

constexpr char kCrlf[] = "\r\n";
constexpr char kHeaderEnd[] = "\r\n\r\n";
constexpr char kHttpVersion[] = "HTTP/1.0";
constexpr char kImpossible[] = "Impossible to authenticate proxy";
constexpr char kSendMessageProxy[] = "SendMessageProxy";
constexpr std::size_t kMaxWrite = 65536;
constexpr std::size_t kBase64Area = 4096;
// Negotiate flags dropped when the request names no domain or no user.
constexpr std::uint32_t kDomainAndWorkstationSupplied = 0x00001000 | 0x00002000;

// The casts matter: tolower is undefined for a negative char, which a byte above 127 can be.
bool ciEqual(char a, char b)
{
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
}

// The five lines every request starts with, without the last line end.
std::string connectLines(const std::string& host, int port)
{
    // Left open so that a caller can either close the header with kHeaderEnd or add kCrlf and an
    // authorization line first.
    return std::string("CONNECT ") + host + ":" + std::to_string(port) + " " + kHttpVersion + kCrlf +
           "Proxy-Connection: Keep-Alive" + kCrlf + "Content-Length: 0" + kCrlf + "Pragma: no-cache" + kCrlf +
           "Host: " + host;
}

// "DOMAIN\user" or "DOMAIN+user" (the first backslash, else the first plus).
struct UserName {
    std::string user;
    std::string domain;
    bool hasDomain = false;
};

// Without a separator the whole name is the user. The backslash is looked for first, so "a+b\c"
// gives domain "a+b" and user "c", not domain "a".
UserName splitUser(const std::string& name)
{
    std::size_t at = name.find('\\');
    if (at == std::string::npos)
        at = name.find('+');
    if (at == std::string::npos)
        return {name, {}, false};
    return {name.substr(at + 1), name.substr(0, at), true};
}

// A string header of a message that lies within the n bytes received.
bool withinMessage(const tSmbStrHeader& header, std::size_t n)
{
    // The sum is taken in 64 bits, since a 32-bit offset near its maximum would wrap and pass. An
    // empty string passes whatever its offset: offset 48 with length 20 fails in a message of 60
    // bytes, with length 0 it does not.
    const std::uint64_t length = orv_bytes::LoadLE16(&header.len);
    return length == 0 || std::uint64_t(orv_bytes::LoadLE32(&header.offset)) + length <= n;
}

// Makes the n bytes of a challenge safe for libntlm, which reads its strings
// only within the fixed part and bufIndex bytes after it: false when it is no
// challenge (too short, too long to leave bufIndex ours, wrong signature or
// type). A string that points outside the received bytes is dropped, as
// squid's own NTLM helper sends a domain with a meaningless offset.
bool prepareChallenge(tSmbNtlmAuthChallenge& challenge, std::size_t n)
{
    static constexpr std::size_t kFixedPart = offsetof(tSmbNtlmAuthChallenge, reserved);
    static constexpr std::size_t kHeaderPart = offsetof(tSmbNtlmAuthChallenge, buffer);
    // A message may stop right after the fixed part; the fields behind it then keep the zeros the
    // caller initialised them with. The eight bytes compared include the terminating zero of the
    // signature.
    if (n < kFixedPart || n > offsetof(tSmbNtlmAuthChallenge, bufIndex) ||
        std::memcmp(challenge.ident, "NTLMSSP", 8) != 0 || orv_bytes::LoadLE32(&challenge.msgType) != 2)
        return false;
    for (tSmbStrHeader* header : {&challenge.uDomain, &challenge.emptyString}) {
        if (!withinMessage(*header, n))
            *header = tSmbStrHeader{};
    }
    // Counts the received bytes that lie behind the header. The test keeps the unsigned
    // subtraction from wrapping when the message ends before the buffer starts.
    challenge.bufIndex = static_cast<std::uint32_t>(n > kHeaderPart ? n - kHeaderPart : 0);
    return true;
}

// The base64 text of a libntlm message, or empty when it does not fit.
template <class Message>
std::string encodeMessage(const Message& message)
{
    // The length is computed from the message's own fields, so it is checked against the structure
    // before that many bytes are read. Both callers take an empty result as failure.
    const auto length = static_cast<std::size_t>(SmbLength(&message));
    if (length > sizeof message)
        return {};
    char area[kBase64Area];
    if (TwspProxy::base64_ntop(reinterpret_cast<const unsigned char*>(&message), length, area, sizeof area) < 0)
        return {};
    return area;
}

// For flat structures only: it overwrites the object's own bytes, which in a std::string would
// destroy the object and could miss its text.
template <class T>
void wipe(T& value)
{
    orv::crypto::detail::cleanse(&value, sizeof value);
}

}  // namespace

// ReadBuffer and Alive are shared pointers because a pending read can outlive this object: its
// handler holds the buffer itself but only a weak reference to Alive.
TwspProxy::TwspProxy(SocketGetter socket, const std::string& proxyHost, int proxyPort, const std::string& targetHost,
                     int targetPort, const std::string& user, const std::string& password)
    : Socket(std::move(socket)),
      TargetHost(targetHost),
      ProxyHost(proxyHost),
      TargetPort(targetPort),
      ProxyPort(proxyPort),
      User(user),
      Password(password),
      ReadBuffer(std::make_shared<std::array<char, kReadSize>>()),
      Alive(std::make_shared<int>(0))
{
}

// Alive expires with the members, so a read that completes later returns without touching the
// object. That check works only if destruction does not run at the same time as the handler.
TwspProxy::~TwspProxy()
{
    FOnLog = nullptr;
    FOnResult = nullptr;
    orv::crypto::detail::cleanse(Password.data(), Password.size());
}

// ---- Requests ----

void TwspProxy::GetAuthentication(const std::string& host, int port, std::string& out)
{
    out = connectLines(host, port) + kHeaderEnd;
}

void TwspProxy::GetBasicAuthentication(const std::string& host, int port, const std::string& user,
                                       const std::string& password, std::string& out)
{
    out = connectLines(host, port);
    // Without both a name and a password the request is the same as the one without credentials.
    if (user.empty() || password.empty()) {
        out += kHeaderEnd;
        return;
    }
    std::string name = user;
    // Only the first plus is replaced: "CORP+ann" is sent as "CORP\ann".
    const std::size_t plus = name.find('+');
    if (plus != std::string::npos)
        name[plus] = '\\';
    std::string credentials = name + ":" + password;
    out += std::string(kCrlf) + "Proxy-authorization: Basic " + B64Encode(credentials) + kHeaderEnd;
    // Clears the readable copy only; the encoded one lives on in out, which
    // NegotiationStartBasicAuth wipes after sending.
    orv::crypto::detail::cleanse(credentials.data(), credentials.size());
}

// Builds the opening NTLM message. The password plays no part yet; it is needed only to answer the
// challenge in GetAuthenticationNTLM2.
bool TwspProxy::GetAuthenticationNTLM(const std::string& host, int port, const std::string& user,
                                      const std::string& /*password*/, std::string& out)
{
    const UserName name = splitUser(user);
    tSmbNtlmAuthRequest request{};
    buildSmbNtlmAuthRequest(&request, name.user.c_str(), name.hasDomain ? name.domain.c_str() : nullptr);
    // Both flags go even if just one string is empty. The fields are little-endian in the message,
    // hence the explicit loads and stores.
    if (!name.hasDomain && (orv_bytes::LoadLE16(&request.domain.len) == 0 || orv_bytes::LoadLE16(&request.user.len) == 0))
        orv_bytes::StoreLE32(&request.flags, orv_bytes::LoadLE32(&request.flags) & ~kDomainAndWorkstationSupplied);
    const std::string token = encodeMessage(request);
    if (token.empty())
        return false;
    out = connectLines(host, port) + kCrlf + "Proxy-authorization: NTLM " + token + kHeaderEnd;
    return true;
}

// message is both input and output: it brings the proxy's response with the challenge and leaves
// as the next request. It is unchanged when the result is false.
bool TwspProxy::GetAuthenticationNTLM2(const std::string& host, int port, const std::string& user,
                                       const std::string& password, std::string& message)
{
    if (message.size() < 4)
        return false;
    const std::size_t at = message.find("NTLM");
    if (at == std::string::npos)
        return false;
    const std::size_t start = at + 4;
    const std::size_t end = message.find(kCrlf, start);
    // The token runs from behind "NTLM" to the line end. Its leading space stays in, as
    // base64_pton skips white space. A bare "NTLM" line gives an empty token, meaning the proxy
    // sent no challenge.
    const std::string token = message.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (token.empty())
        return false;

    tSmbNtlmAuthChallenge challenge{};
    // The size limit makes a token that decodes to more than the structure fail instead of
    // overrunning it.
    const int n = base64_pton(token.c_str(), reinterpret_cast<unsigned char*>(&challenge), sizeof challenge);
    if (n < 0 || !prepareChallenge(challenge, static_cast<std::size_t>(n)))
        return false;

    const UserName name = splitUser(user);
    tSmbNtlmAuthResponse response{};
    // Only the bare user name is passed on; the domain split off from it is not used in this step.
    buildSmbNtlmAuthResponse(&challenge, &response, name.user.c_str(), password.c_str());
    const std::string encoded = encodeMessage(response);
    // The response holds values derived from the password, so it is cleared before the result is
    // even looked at.
    wipe(response);
    if (encoded.empty())
        return false;
    message = connectLines(host, port) + kCrlf + "Proxy-authorization: NTLM " + encoded + kHeaderEnd;
    return true;
}

// ---- Encoders ----

std::string TwspProxy::B64Encode(const std::string& bytes)
{
    return ::B64Encode(bytes);
}

// Returns the text length without the terminating zero, or -1 when text and zero do not both fit:
// a text of 4 characters needs a size of 5.
int TwspProxy::base64_ntop(const unsigned char* src, std::size_t n, char* dst, std::size_t size)
{
    const std::string text = ::B64Encode(std::string(reinterpret_cast<const char*>(src), n));
    if (!dst || text.size() + 1 > size)
        return -1;
    std::memcpy(dst, text.c_str(), text.size() + 1);
    return static_cast<int>(text.size());
}

// Returns the number of bytes decoded, or -1 for malformed text or a result larger than size. The
// text is checked in full here, before ::B64Decode sees it.
int TwspProxy::base64_pton(const char* src, unsigned char* dst, std::size_t size)
{
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    if (!src)
        return -1;
    // Only the alphabet and white space, then at most two "=" (white space
    // between them allowed) closing a whole quantum whose spare bits are zero.
    std::string symbols;
    std::size_t padding = 0;
    for (const char* p = src; *p; ++p) {
        if (std::isspace(static_cast<unsigned char>(*p)))
            continue;
        if (*p == '=') {
            ++padding;
            continue;
        }
        // A symbol after the first "=" is refused. strchr would also match the terminating zero of
        // the alphabet, but the loop ends before *p can be zero.
        if (padding || !std::strchr(kAlphabet, *p))
            return -1;
        symbols += *p;
    }
    const std::size_t rest = symbols.size() % 4;
    // Symbols and padding must fill groups of four: "QUI=" has 3 + 1 and "QQ==" has 2 + 2. Padded
    // text that passes has at least two symbols, so back() below has something to return.
    if (padding > 2 || (padding == 0 && rest != 0) || (padding && rest + padding != 4))
        return -1;
    if (padding) {
        // With one "=", three symbols carry 18 bits for 2 bytes and leave 2 spare; with two, 12
        // bits for 1 byte leave 4. "QQ==" passes, as Q is 16 and its low four bits are zero;
        // "QR==" fails, as R is 17.
        const auto last = static_cast<unsigned>(std::strchr(kAlphabet, symbols.back()) - kAlphabet);
        if ((padding == 1 && (last & 0x03)) || (padding == 2 && (last & 0x0F)))
            return -1;
    }
    const std::string bytes = ::B64Decode(symbols);
    if (bytes.size() > size || (!dst && !bytes.empty()))
        return -1;
    // dst may be null when there is nothing to store, and memcpy must not get a null pointer even
    // for zero bytes.
    if (!bytes.empty())
        std::memcpy(dst, bytes.data(), bytes.size());
    return static_cast<int>(bytes.size());
}

// ---- HTTP helpers ----

std::size_t TwspProxy::caseInsensitiveFind(const std::string& text, const std::string& sub, std::size_t from)
{
    // Beyond the end, begin() + from would not be a valid iterator.
    if (from > text.size())
        return std::string::npos;
    const auto it = std::search(text.begin() + static_cast<std::ptrdiff_t>(from), text.end(), sub.begin(), sub.end(),
                                ciEqual);
    // An empty sub matches at from, even at the very end of the text, as std::string::find does;
    // otherwise the end iterator means not found.
    return it == text.end() && !sub.empty() ? std::string::npos : static_cast<std::size_t>(it - text.begin());
}

bool TwspProxy::caseInsensitiveStringCompare(const std::string& a, const std::string& b)
{
    // The sizes are compared first because std::equal is given no end for the second string.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), ciEqual);
}

bool TwspProxy::CompleteHTTPHeader(const std::string& text)
{
    return text.find(kHeaderEnd) != std::string::npos;
}

bool TwspProxy::ValidHTTPHeader(const std::string& text)
{
    return text.size() >= 4 && caseInsensitiveStringCompare(text.substr(0, 4), "HTTP");
}

std::size_t TwspProxy::GetHTTPHeaderValue(const std::string& text, const std::string& name, std::string& value,
                                          std::size_t from)
{
    const std::size_t at = caseInsensitiveFind(text, name, from);
    if (at == std::string::npos)
        return std::string::npos;
    const std::size_t space = text.find(' ', at);
    if (space == std::string::npos)
        return std::string::npos;
    const std::size_t start = space + 1;
    const std::size_t end = text.find(kCrlf, start);
    if (end == std::string::npos || end == start)
        return std::string::npos;
    value = text.substr(start, end - start);
    return start;
}

// The status line is read like a header called "HTTP": the value "407 Denied" is cut at its space
// and gives 407. A missing or non-numeric status gives 0, which no step takes for success.
int TwspProxy::GetHTTPStatus(const std::string& text)
{
    std::string value;
    if (GetHTTPHeaderValue(text, "HTTP", value, 0) == std::string::npos)
        return 0;
    return std::atoi(value.substr(0, value.find(' ')).c_str());
}

// No such header means no body, hence 0. A negative or overflowing number gives -1, which OnRead
// rejects.
long long TwspProxy::GetHTTPContentLength(const std::string& text)
{
    std::string value;
    if (GetHTTPHeaderValue(text, "Content-Length", value, 0) == std::string::npos)
        return 0;
    // strtoll sets errno on overflow but does not clear it, so an older ERANGE would otherwise be
    // taken for a failure of this call.
    errno = 0;
    const long long length = std::strtoll(value.c_str(), nullptr, 10);
    if (length < 0 || errno == ERANGE)
        return -1;
    return length;
}

// Decides whether the next attempt uses this connection or needs a new one. The value must be
// exactly "Keep-Alive" apart from case; a reply with neither header counts as closing.
bool TwspProxy::GetHTTPProxyKeepAlive(const std::string& text)
{
    std::string value;
    if (GetHTTPHeaderValue(text, "Proxy-Connection", value, 0) != std::string::npos &&
        caseInsensitiveStringCompare(value, "Keep-Alive"))
        return true;
    value.clear();
    if (GetHTTPHeaderValue(text, "Connection", value, 0) == std::string::npos)
        return false;
    return caseInsensitiveStringCompare(value, "Keep-Alive");
}

std::uint32_t TwspProxy::GetHTTPProxyAuthenticate(const std::string& text)
{
    std::uint32_t schemes = 0;
    std::string value;
    // Each search starts at the value found last, so the loop moves forward through repeated
    // headers and ends with the text.
    for (std::size_t at = GetHTTPHeaderValue(text, "Proxy-Authenticate", value, 0); at != std::string::npos;
         at = GetHTTPHeaderValue(text, "Proxy-Authenticate", value, at)) {
        // NTLM must be the entire value, whereas Digest and Basic are searched for because
        // parameters such as a realm follow them. One header adds at most one bit: "NTLM" and
        // "Basic realm=x" on two lines give kAuthNtlm | kAuthBasic.
        if (caseInsensitiveStringCompare(value, "Kerberos"))
            schemes |= kAuthKerberos;
        else if (caseInsensitiveStringCompare(value, "NTLM"))
            schemes |= kAuthNtlm;
        else if (caseInsensitiveFind(value, "Digest") != std::string::npos)
            schemes |= kAuthDigest;
        else if (caseInsensitiveFind(value, "Basic") != std::string::npos)
            schemes |= kAuthBasic;
    }
    return schemes;
}

bool TwspProxy::checkForNTLMAuth() const
{
    return (AuthSchemes & kAuthNtlm) && !User.empty() && !Password.empty();
}

bool TwspProxy::checkForBasicAuth() const
{
    return (AuthSchemes & kAuthBasic) && !User.empty() && !Password.empty();
}

// ---- Reading ----

int TwspProxy::OnRead(const std::string& data, std::string& response)
{
    // Collects the pieces of a response across reads. Returns 0 while more is needed, 1 with one
    // whole response, 2 when it is to be refused. Text that does not start with "HTTP" is treated
    // as incomplete until it exceeds kMaxResponse.
    try {
        RecvText += data;
        response.clear();
        const std::size_t end = RecvText.find(kHeaderEnd);
        if (end == std::string::npos || !ValidHTTPHeader(RecvText))
            return RecvText.size() > kMaxResponse ? 2 : 0;
        // sizeof counts the terminating zero of the constant, so 1 is taken off to add the four
        // characters of the blank line.
        const std::size_t headLength = end + sizeof kHeaderEnd - 1;
        const long long bodyLength = GetHTTPContentLength(RecvText.substr(0, headLength));
        if (bodyLength < 0 || static_cast<unsigned long long>(bodyLength) > kMaxResponse - headLength)
            return 2;
        const std::size_t total = headLength + static_cast<std::size_t>(bodyLength);
        if (RecvText.size() < total)
            return 0;
        // The body is taken out together with the header, or the next reply on a kept connection
        // would begin with it. Surplus bytes stay: with a header of 100, a body of 20 and 130
        // received, 10 remain.
        response = RecvText.substr(0, total);
        RecvText.erase(0, total);
        return 1;
    } catch (const std::exception& e) {
        LogMsg("TwspProxy::OnRead", std::string(": raised: ") + e.what(), 5);
        return 2;
    }
}

void TwspProxy::StartRead()
{
    if (!Socket)
        return;
    // The handler owns a reference to the buffer, so the pending read has valid memory even after
    // this object is gone. It tests alive before it uses this.
    auto buffer = ReadBuffer;
    std::weak_ptr<int> alive = Alive;
    Socket().async_read_some(asio::buffer(*buffer),
                             [this, buffer, alive](const std::error_code& error, std::size_t n) {
                                 if (alive.expired())
                                     return;
                                 Async_Read(error, n);
                             });
}

void TwspProxy::Async_Read(const std::error_code& error, std::size_t n)
{
    try {
        // A proxy that closed the connection.
        if (error == asio::error::eof || (!error && n == 0)) {
            OnResult(ResultClosed, "");
            return;
        }
        if (error) {
            LogMsg("TwspProxy::Async_Read()",
                   "Error occurred [" + error.message() + ", " + std::to_string(error.value()) + "]", 5);
            OnResult(ResultReadFailed, "orv_system_error_code::" + error.message());
            return;
        }
        std::string response;
        switch (OnRead(std::string(ReadBuffer->data(), n), response)) {
        // State is left as it is, so the completed response still reaches the step that waits for
        // it.
        case 0:
            StartRead();
            return;
        case 1:
            break;
        default:
            OnResult(ResultBadResponse, "");
            return;
        }
        // These four states are the ones SendAndRead sets while a reply is awaited; in any other
        // state the response is dropped.
        switch (State) {
        case 1:
            NegotiationNoAuthCheck(std::move(response));
            break;
        case 5:
            NegotiationStartNTLM2Auth(response);
            break;
        case 7:
            NegotiationNTLMAuthCheck(std::move(response));
            break;
        case 11:
            NegotiationBasicAuthCheck(std::move(response));
            break;
        default:
            break;
        }
    } catch (const std::exception& e) {
        LogMsg("TwspProxy::Async_Read", std::string(": raised: ") + e.what(), 5);
    }
}

// ---- Sending ----

int TwspProxy::SendMessageProxy(const std::string& text)
{
    if (text.empty())
        return -1;
    try {
        return SafeSendText(text);
    } catch (const std::exception& e) {
        LogMsg("TwspProxy::SendMessageProxy", std::string(": raised: ") + e.what(), 5);
        return -1;
    }
}

int TwspProxy::SafeSendText(const std::string& text)
{
    if (!Socket)
        return -1;
    std::size_t written = 0;
    std::error_code error;
    try {
        asio::ip::tcp::socket& socket = Socket();
        while (written < text.size() && !error) {
            // asio::write returns once the piece is written or an error occurs, so the loop ends
            // with the full text or with error set. A text of 150000 bytes goes out as 65536,
            // 65536 and 18928.
            const std::size_t piece = std::min(kMaxWrite, text.size() - written);
            written += asio::write(socket, asio::buffer(text.data() + written, piece), error);
        }
    } catch (const std::exception& e) {
        LogMsg("TwspProxy::SafeSendText()", std::string("Exception [") + e.what() + "]", 5);
        return -1;
    }
    if (written == text.size())
        return 0;
    // Nothing written, or a request cut short: either way the proxy did not
    // get it.
    if (written == 0 && error == asio::error::would_block) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return -1;
    }
    OnResult(ResultWriteFailed, "raised:" + error.message());
    return -1;
}

// ---- Negotiation steps ----

void TwspProxy::Negotiation()
{
    State = 0;
    RecvText.clear();
    NegotiationInitialize();
}

// Keeps exceptions of a step from escaping into the io handler or the owner's call and turns them
// into a result, so the owner still learns that the negotiation ended.
template <class Body>
void TwspProxy::RunStep(const char* label, Body&& body)
{
    try {
        body();
    } catch (const std::exception& e) {
        LogMsg(label, std::string("raised: ") + e.what(), 5);
        OnResult(ResultException, std::string("raised: ") + e.what());
    }
}

void TwspProxy::SendAndRead(const std::string& request, const char* label, int failure, int nextState)
{
    if (SendMessageProxy(request) != 0) {
        LogMsg(label, kSendMessageProxy, 5);
        OnResult(failure, kSendMessageProxy);
        return;
    }
    // Set before the read starts, because the read's completion chooses its step by State.
    State = nextState;
    StartRead();
}

// The first request carries no credentials: the proxy may not need them, and if it does, its
// refusal names the schemes it accepts.
void TwspProxy::NegotiationInitialize()
{
    RunStep("TwspProxy::NegotiationInitialise", [this] {
        std::string request;
        GetAuthentication(TargetHost, TargetPort, request);
        SendAndRead(request, "TwspProxy::Negotiation", ResultFirstSendFailed, 1);
    });
}

void TwspProxy::NegotiationNoAuthCheck(std::string response)
{
    RunStep("TwspProxy::NegotiationNoAthCheck", [this, &response] {
        State = 2;
        if (GetHTTPStatus(response) == 200) {
            State = 12;
            LogMsg("TwspProxy::Negotiation", "Connected vai Proxy with no credentials\n\n", 1);
            OnResult(ResultConnected, "");
            return;
        }
        // Kept beyond this reply: the Basic attempt after a refused NTLM and the restart in
        // Continue both rely on it.
        AuthSchemes = GetHTTPProxyAuthenticate(response);
        if (GetHTTPProxyKeepAlive(response)) {
            if (!StartNegotiationAuthenticated())
                OnResult(ResultNoAuth, kImpossible);
            return;
        }
        // State comes before the result, because the sink may call Continue at once, and Continue
        // does nothing outside states 3 and 9.
        State = 3;
        OnResult(ResultReconnect, "NegotiationNoAuthCheck");
    });
}

// False means that no step was begun, and the caller then reports ResultNoAuth. True means that a
// step took over, and that step reports its own failures. NTLM is preferred when both schemes are
// possible.
bool TwspProxy::StartNegotiationAuthenticated()
{
    try {
        if (checkForNTLMAuth()) {
            NegotiationStartNTLMAuth();
            return true;
        }
        return StartNegotiationBasicAuth();
    } catch (const std::exception& e) {
        LogMsg("TwspProxy::StartNegotiationAuthenticated", std::string("raised: ") + e.what(), 5);
        return false;
    }
}

// NTLM authenticates a connection rather than a single request, so this message, the challenge and
// the answer must all travel over the same one.
void TwspProxy::NegotiationStartNTLMAuth()
{
    RunStep("TwspProxy::NegotiationStartNTLMAuth", [this] {
        State = 4;
        std::string request;
        if (!GetAuthenticationNTLM(TargetHost, TargetPort, User, Password, request)) {
            OnResult(ResultNoAuth, "Get AuthenticationNTLM failed");
            return;
        }
        SendAndRead(request, "TwspProxy::ProxyNegotiateNTLM", ResultSendFailed, 5);
    });
}

void TwspProxy::NegotiationStartNTLM2Auth(const std::string& response)
{
    RunStep("TwspProxy::NegotiationStartNTLM2Auth", [this, &response] {
        State = 6;
        // A copy, since GetAuthenticationNTLM2 reads the challenge from the string and then
        // replaces it with the request. A failure here ends the negotiation; Basic is not tried.
        std::string request = response;
        if (!GetAuthenticationNTLM2(TargetHost, TargetPort, User, Password, request)) {
            OnResult(ResultNoAuth, "Get AuthenticationNTLM2 failed");
            return;
        }
        SendAndRead(request, "TwspProxy::ProxyNegotiateNTLM", ResultSendFailed, 7);
    });
}

// Any status but 200 counts as a refusal of NTLM, after which Basic is tried, on this connection
// if the proxy keeps it.
void TwspProxy::NegotiationNTLMAuthCheck(std::string response)
{
    RunStep("TwspProxy::NegotiationNTLMAuthCheck", [this, &response] {
        if (GetHTTPStatus(response) == 200) {
            State = 12;
            LogMsg("TwspProxy::ProxyNegotiateNTLM", "Connected vai Proxy using NTLM\n\n", 1);
            OnResult(ResultConnected, "");
            return;
        }
        if (GetHTTPProxyKeepAlive(response)) {
            if (!StartNegotiationBasicAuth())
                OnResult(ResultNoAuth, kImpossible);
            return;
        }
        // State 9 differs from 3 in that Continue then goes straight to Basic and does not repeat
        // NTLM.
        State = 9;
        OnResult(ResultReconnect, "");
    });
}

// The result has the same meaning as in StartNegotiationAuthenticated; false also covers a proxy
// that did not offer Basic and an empty name or password.
bool TwspProxy::StartNegotiationBasicAuth()
{
    try {
        if (!checkForBasicAuth())
            return false;
        NegotiationStartBasicAuth();
        return true;
    } catch (const std::exception& e) {
        LogMsg("TwspProxy::StartNegotiationBasicAuth", std::string("raised: ") + e.what(), 5);
        return false;
    }
}

void TwspProxy::NegotiationStartBasicAuth()
{
    RunStep("TwspProxy::NegotiationStartBasicAuth", [this] {
        State = 10;
        std::string request;
        GetBasicAuthentication(TargetHost, TargetPort, User, Password, request);
        // The request carries the password: wiped once written, whatever
        // became of it.
        struct Wipe {
            std::string& text;
            ~Wipe() { orv::crypto::detail::cleanse(text.data(), text.size()); }
        } wipe{request};
        // The write is finished when this returns and the read uses its own buffer, so nothing
        // needs the text any more when wipe goes out of scope.
        SendAndRead(request, "TwspProxy::ProxyNegotiateBasic", ResultSendFailed, 11);
    });
}

// Basic is the last scheme, so any status but 200 is final: a 407 gives ResultBasicRefused with
// the text "NegotiationBasicAuthCheck: 407".
void TwspProxy::NegotiationBasicAuthCheck(std::string response)
{
    RunStep("TwspProxy::NegotiationBasicAuthCheck", [this, &response] {
        const int status = GetHTTPStatus(response);
        if (status == 200) {
            State = 12;
            LogMsg("TwspProxy::ProxyNegotiateBasic2", "Connected vai Proxy using BASIC\n\n", 1);
            OnResult(ResultConnected, "");
            return;
        }
        LogMsg("TwspProxy::ProxyNegotiateBasic2", std::to_string(status), 1);
        OnResult(ResultBasicRefused, "NegotiationBasicAuthCheck: " + std::to_string(status));
    });
}

// Resumes after a reconnection and is ignored in any state but the two paused ones. The request
// without credentials is not repeated. Socket is called anew for each write and read, which lets
// the owner hand out the new connection.
void TwspProxy::Continue()
{
    try {
        if (State != 3 && State != 9)
            return;
        // Nothing of the previous connection belongs to the new one.
        RecvText.clear();
        const bool started = State == 3 ? StartNegotiationAuthenticated() : StartNegotiationBasicAuth();
        if (!started)
            OnResult(ResultNoAuth, kImpossible);
    } catch (const std::exception& e) {
        LogMsg("TwspProxy::Continue", std::string("Expcepion raised: ") + e.what(), 1);
        OnResult(ResultException, std::string("raised: ") + e.what());
    }
}

// ---- Sinks ----

void TwspProxy::LogMsg(const std::string& where, const std::string& text, int level) const
{
    // A copy: the sink may destroy this object.
    const auto sink = FOnLog;
    if (sink)
        sink(where, text, level);
}

void TwspProxy::OnResult(int code, const std::string& text) const
{
    // Copied as in LogMsg: the destructor empties FOnResult, which must not happen to the function
    // that is running.
    const auto sink = FOnResult;
    if (sink)
        sink(code, text);
}
