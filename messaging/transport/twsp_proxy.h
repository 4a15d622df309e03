// The HTTP/1.0 CONNECT negotiation with an HTTP proxy on a freshly connected
// TCP socket: first without credentials, then with NTLM (libntlm) and Basic
// when the proxy offers them. Runs on the transport's io thread and ends by
// reporting one result code through FOnResult.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <system_error>

#include <asio/ip/tcp.hpp>

#include "talk.h"

class TwspProxy {
public:
    // Result codes raised through FOnResult.
    enum Result : int {
        ResultConnected = 0,
        ResultClosed = 2,           // the proxy closed the connection
        ResultSendFailed = 3,       // an authenticated request could not be sent
        ResultReconnect = 4,        // refused without keep-alive: reconnect, then Continue
        ResultFirstSendFailed = 5,  // the first request could not be sent
        ResultBadResponse = 6,      // a response could not be framed (or is too large)
        ResultReadFailed = 7,
        ResultWriteFailed = 8,
        ResultNoAuth = 9,           // no usable scheme, or an NTLM message failed
        ResultException = 10,
        ResultBasicRefused = 11,
    };

    // Schemes in AuthSchemes.
    static constexpr std::uint32_t kAuthBasic = 1;
    static constexpr std::uint32_t kAuthDigest = 8;
    static constexpr std::uint32_t kAuthNtlm = 32;
    static constexpr std::uint32_t kAuthKerberos = 128;

    // The largest response (header block and body) accepted.
    static constexpr std::size_t kMaxResponse = 65536;
    static constexpr std::size_t kReadSize = 65536;

    // socket: anything whose GetSocket() returns the asio TCP socket connected
    // to the proxy (TwspSocket); not owned, may be null. Only the target host
    // and port, user and password take part in the negotiation.
    template <class SocketT>
    TwspProxy(SocketT* socket, const std::string& proxyHost, int proxyPort, const std::string& targetHost,
              int targetPort, const std::string& user, const std::string& password)
        : TwspProxy(socket ? SocketGetter([socket]() -> asio::ip::tcp::socket& { return socket->GetSocket(); })
                           : SocketGetter(),
                    proxyHost, proxyPort, targetHost, targetPort, user, password)
    {
    }
    // May run while a read is pending, on the io thread (or while it runs
    // nothing else): the read's completion then does nothing.
    virtual ~TwspProxy();

    TwspProxy(const TwspProxy&) = delete;
    TwspProxy& operator=(const TwspProxy&) = delete;

    // Binds FOnResult to object->method(code, text, copy of packet).
    template <class T>
    void SetOnResultEvent(void (T::*method)(int, const std::string&, const TwspTXPacket&), T* object,
                          const TwspTXPacket& packet)
    {
        FOnResult = [method, object, packet](int code, const std::string& text) {
            (object->*method)(code, text, packet);
        };
    }

    // Starts on a freshly connected socket (state 0, then the request
    // without credentials).
    void Negotiation();
    // Resumes on a new connection after result 4 (states 3 and 9).
    void Continue();

    int GetState() const { return State; }
    std::uint32_t GetAuthSchemes() const { return AuthSchemes; }

    std::function<void(const std::string& where, const std::string& text, int level)> FOnLog;
    std::function<void(int code, const std::string& text)> FOnResult;

    // Requests: the five CONNECT lines and the end of the block.
    static void GetAuthentication(const std::string& host, int port, std::string& out);
    static void GetBasicAuthentication(const std::string& host, int port, const std::string& user,
                                       const std::string& password, std::string& out);
    static bool GetAuthenticationNTLM(const std::string& host, int port, const std::string& user,
                                      const std::string& password, std::string& out);
    // message: the challenge response on entry, the request on success.
    static bool GetAuthenticationNTLM2(const std::string& host, int port, const std::string& user,
                                       const std::string& password, std::string& message);

    static std::string B64Encode(const std::string& bytes);
    // As the resolver's b64_ntop and b64_pton: characters (or bytes) written,
    // -1 when the target is too small or the text is not valid base64.
    static int base64_ntop(const unsigned char* src, std::size_t n, char* dst, std::size_t size);
    static int base64_pton(const char* src, unsigned char* dst, std::size_t size);

    // HTTP helpers: case-insensitive searches anywhere in the text.
    static bool CompleteHTTPHeader(const std::string& text);
    static bool ValidHTTPHeader(const std::string& text);
    static int GetHTTPStatus(const std::string& text);
    static std::size_t GetHTTPHeaderValue(const std::string& text, const std::string& name, std::string& value,
                                          std::size_t from);
    // The value read as the C library reads a decimal (0 when absent or not
    // a number); -1 when it is negative or out of range.
    static long long GetHTTPContentLength(const std::string& text);
    static bool GetHTTPProxyKeepAlive(const std::string& text);
    static std::uint32_t GetHTTPProxyAuthenticate(const std::string& text);
    static std::size_t caseInsensitiveFind(const std::string& text, const std::string& sub, std::size_t from = 0);
    static bool caseInsensitiveStringCompare(const std::string& a, const std::string& b);

    // Frames one response out of the received bytes: 0 read more, 1 response
    // complete (moved out of RecvText), 2 unusable.
    int OnRead(const std::string& data, std::string& response);

private:
    using SocketGetter = std::function<asio::ip::tcp::socket&()>;

    TwspProxy(SocketGetter socket, const std::string& proxyHost, int proxyPort, const std::string& targetHost,
              int targetPort, const std::string& user, const std::string& password);

    bool checkForNTLMAuth() const;
    bool checkForBasicAuth() const;

    void StartRead();
    void Async_Read(const std::error_code& error, std::size_t n);
    int SendMessageProxy(const std::string& text);
    int SafeSendText(const std::string& text);

    // Runs a step: an exception is logged under label and raised as result 10.
    template <class Body>
    void RunStep(const char* label, Body&& body);
    // Sends a step's request, then awaits its answer in nextState; a failed
    // send is logged under label and raised as failure.
    void SendAndRead(const std::string& request, const char* label, int failure, int nextState);

    void NegotiationInitialize();
    void NegotiationNoAuthCheck(std::string response);
    bool StartNegotiationAuthenticated();
    void NegotiationStartNTLMAuth();
    void NegotiationStartNTLM2Auth(const std::string& response);
    void NegotiationNTLMAuthCheck(std::string response);
    bool StartNegotiationBasicAuth();
    void NegotiationStartBasicAuth();
    void NegotiationBasicAuthCheck(std::string response);

    void LogMsg(const std::string& where, const std::string& text, int level) const;
    void OnResult(int code, const std::string& text) const;

    SocketGetter Socket;
    std::uint32_t AuthSchemes = 0;
    std::string TargetHost;
    std::string ProxyHost;
    std::int32_t TargetPort;
    std::int32_t ProxyPort;
    std::string User;
    std::string Password;
    std::string RecvText;
    // Shared with a pending read, so that destroying the object while a read
    // is pending is safe: the completion finds Alive expired and does nothing.
    std::shared_ptr<std::array<char, kReadSize>> ReadBuffer;
    std::shared_ptr<int> Alive;
    std::int32_t State = 0;
};
