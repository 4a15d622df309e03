// The socket of one connection to the meeting server (plain TCP or TLS over
// TCP) and the library's recursive lock.
#pragma once

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ssl.hpp>

#include "wsp_lock.h"
#include "wsp_tls.h"

#include <cstdint>
#include <memory>
#include <string>

struct TTLSConfig;

class TwspSocket {
public:
    using SslStream = asio::ssl::stream<asio::ip::tcp::socket>;

    TwspSocket() = default;
    // With a configuration a TLS socket, without one a plain TCP socket;
    // both closed. When the TLS context cannot be built the object has no
    // socket and TlsErrorCode / TlsErrorText say why.
    TwspSocket(asio::io_context& io, TTLSConfig* config);
    virtual ~TwspSocket();
    TwspSocket(const TwspSocket&) = delete;
    TwspSocket& operator=(const TwspSocket&) = delete;

    // The TCP socket (under the TLS stream when there is one); throws
    // std::runtime_error "No sockets to return in GetSocket" without one.
    asio::ip::tcp::socket& GetSocket();
    // Throws std::runtime_error "No SSL to return in GetSSL" without one.
    SslStream& GetSSL();
    bool HasSocket() const { return SslStream_ || PlainSocket; }

    // SO_KEEPALIVE and TCP_NODELAY; throws std::system_error ("set_option").
    void SetOption();
    // Cancels pending operations; throws std::system_error ("cancel") on a
    // socket that is not open.
    void Cancel();
    // Error-code form of Cancel for callers that must not throw.
    void Cancel(std::error_code& error);
    // Retires the current socket (kept alive until the next Refresh, for
    // handlers still running on it) and creates a fresh closed one.
    void Refresh();
    void BindSSLExData();

    int TlsErrorCode = 0;
    std::string TlsErrorText;
    SSLError VerifyError;
    // The connection manager's keep-alive mark (informational).
    bool KeepAlive = false;

private:
    void CreateStream();

    // Declaration order is the destruction order the retired sockets need.
    std::unique_ptr<SslStream> OldSslStream;
    std::unique_ptr<asio::ip::tcp::socket> OldPlainSocket;
    std::unique_ptr<asio::ssl::context> SslContext;
    std::unique_ptr<SslStream> SslStream_;
    std::unique_ptr<asio::ip::tcp::socket> PlainSocket;
    asio::io_context* IoContext = nullptr;
};
