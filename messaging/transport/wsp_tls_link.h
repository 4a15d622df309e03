// What the socket, the channel and the connection manager use of the TLS
// layer: the configuration record, the context builder and the error
// helpers. Stand-in declarations until the TLS layer lands in this tree.
#pragma once

#include <asio/ssl.hpp>

#include <cstdint>
#include <string>
#include <system_error>

class LibHTCriticalSection;

struct TTLSConfig {
    std::string certificatePath;
};

struct TSSLInfo;

class TLS_Exception {
public:
    TLS_Exception(int code, std::string text) : code_(code), text_(std::move(text)) {}
    int GetCode() const { return code_; }
    const std::string& what() const { return text_; }

private:
    int code_;
    std::string text_;
};

namespace wspTips {
asio::ssl::context* wspCreateSSLCTX(TTLSConfig* config, LibHTCriticalSection* dhLock, TSSLInfo* info);
bool GetSSLErrorFromAsio(const std::error_code& error, int& code, std::string& text);
int GetSSLErrorExDataIndex();
bool SignalErrorFilter(const std::error_code& error);
}  // namespace wspTips
