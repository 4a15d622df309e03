// Stand-in for the TLS layer and the proxy negotiator until they land in
// this tree: a client context without verification and a negotiator that
// reports a generic error.
#include "twsp_proxy.h"
#include "wsp_tls.h"

#include <openssl/ssl.h>

namespace wspTips {

asio::ssl::context* wspCreateSSLCTX(TTLSConfig*, LibHTCriticalSection*, TSSLInfo*)
{
    auto* context = new asio::ssl::context(asio::ssl::context::tls_client);
    context->set_verify_mode(asio::ssl::verify_none);
    return context;
}

bool GetSSLErrorFromAsio(const std::error_code& error, int& code, std::string& text)
{
    if (error.category() != asio::error::get_ssl_category() &&
        error.category() != asio::ssl::error::get_stream_category())
        return false;
    code = error.value();
    text = error.message();
    return true;
}

int GetSSLErrorExDataIndex()
{
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

bool SignalErrorFilter(const std::error_code& error)
{
    return error != asio::error::operation_aborted;
}

}  // namespace wspTips

TwspProxy::TwspProxy(SocketGetter socket, const std::string& proxyHost, int proxyPort, const std::string& targetHost,
                     int targetPort, const std::string& user, const std::string& password)
    : Socket(std::move(socket)), TargetHost(targetHost), ProxyHost(proxyHost), TargetPort(targetPort),
      ProxyPort(proxyPort), User(user), Password(password)
{
}

TwspProxy::~TwspProxy() = default;

void TwspProxy::Negotiation()
{
    if (FOnResult)
        FOnResult(1, std::string());
}

void TwspProxy::Continue() { Negotiation(); }
