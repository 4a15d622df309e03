// Stand-in for the TLS layer (see wsp_tls_link.h): a plain client context.
#include "wsp_tls_link.h"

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
    // A plain socket error leaves code and text untouched, so the caller's earlier values survive
    // a false return.
    if (error.category() != asio::error::get_ssl_category() &&
        error.category() != asio::ssl::error::get_stream_category())
        return false;
    code = error.value();
    text = error.message();
    return true;
}

int GetSSLErrorExDataIndex()
{
    // The slot is reserved once, on the first call. Calling SSL_get_ex_new_index again would hand
    // out another index, and data stored under one could not be found under the other.
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

bool SignalErrorFilter(const std::error_code& error)
{
    return error != asio::error::operation_aborted;
}

}  // namespace wspTips
