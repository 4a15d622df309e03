/*
 * Holds one connection's TCP socket, bare or under a TLS stream, and rebuilds it for reuse. The
 * constructor picks the form once: without a configuration it makes a plain socket, with one it
 * builds a context from which CreateStream makes a stream now and again in Refresh. Refresh swaps
 * the socket inside the same object, so a pointer to the TwspSocket stays good while references
 * from GetSocket or GetSSL refer to the retired one.
 */
#include "wsp_socket.h"

#include "wsp_tls.h"

#include <stdexcept>

TwspSocket::TwspSocket(asio::io_context& io, TTLSConfig* config) : IoContext(&io)
{
    if (!config) {
        PlainSocket = std::make_unique<asio::ip::tcp::socket>(io);
        return;
    }
    try {
        SslContext.reset(wspTips::wspCreateSSLCTX(config, nullptr, nullptr));
    } catch (const TLS_Exception& e) {
        TlsErrorCode = e.GetCode();
        TlsErrorText = e.what();
        return;
    }
    if (SslContext)
        CreateStream();
}

TwspSocket::~TwspSocket()
{
    // Retired sockets first, then the current stream before its context.
    OldSslStream.reset();
    OldPlainSocket.reset();
    SslStream_.reset();
    SslContext.reset();
    PlainSocket.reset();
}

void TwspSocket::CreateStream()
{
    SslStream_ = std::make_unique<SslStream>(*IoContext, *SslContext);
    // asio has the record buffers freed whenever they run empty, so every
    // frame and acknowledgement would allocate and free 16 KB twice; one
    // connection keeps them instead.
    SSL_clear_mode(SslStream_->native_handle(), SSL_MODE_RELEASE_BUFFERS);
    BindSSLExData();
}

asio::ip::tcp::socket& TwspSocket::GetSocket()
{
    if (SslStream_)
        return SslStream_->next_layer();
    if (PlainSocket)
        return *PlainSocket;
    throw std::runtime_error("No sockets to return in GetSocket");
}

TwspSocket::SslStream& TwspSocket::GetSSL()
{
    if (!SslStream_)
        throw std::runtime_error("No SSL to return in GetSSL");
    return *SslStream_;
}

void TwspSocket::SetOption()
{
    auto set = [](asio::ip::tcp::socket& socket) {
        std::error_code error;
        socket.set_option(asio::socket_base::keep_alive(true), error);
        // Skipped when keep-alive failed, so the error thrown below is the first one.
        if (!error)
            socket.set_option(asio::ip::tcp::no_delay(true), error);
        if (error)
            throw std::system_error(error, "set_option");
    };
    if (SslStream_)
        set(SslStream_->next_layer());
    if (PlainSocket)
        set(*PlainSocket);
}

void TwspSocket::Cancel(std::error_code& error)
{
    error.clear();
    auto cancel = [&error](asio::ip::tcp::socket& socket) {
        std::error_code e;
        socket.cancel(e);
        // Only the first failure is kept, and it does not stop the other socket from being
        // cancelled.
        if (e && !error)
            error = e;
    };
    if (SslStream_)
        cancel(SslStream_->next_layer());
    if (PlainSocket)
        cancel(*PlainSocket);
}

void TwspSocket::Cancel()
{
    std::error_code error;
    Cancel(error);
    if (error)
        throw std::system_error(error, "cancel");
}

void TwspSocket::Refresh()
{
    if (SslStream_)
        OldSslStream = std::move(SslStream_);
    if (PlainSocket)
        OldPlainSocket = std::move(PlainSocket);
    // A default-constructed object has no context, so it can retire but not create.
    if (!IoContext)
        return;
    if (SslContext)
        CreateStream();
    else
        PlainSocket = std::make_unique<asio::ip::tcp::socket>(*IoContext);
}

void TwspSocket::BindSSLExData()
{
    // Cleared so that a verification failure of the previous stream is not taken for one of the
    // new stream. The stream keeps this member's address, which stays fixed because the class
    // cannot be copied.
    VerifyError = {};
    if (SslStream_)
        SSL_set_ex_data(SslStream_->native_handle(), wspTips::GetSSLErrorExDataIndex(), &VerifyError);
}
