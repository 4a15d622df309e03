// TLS contexts of the channel built from a TTLSConfig, the verification of
// the peer's certificate, the certificate utilities they use, and the error
// helpers of the channel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <exception>
#include <string>
#include <system_error>

#include <asio/ssl/context.hpp>
#include <openssl/x509v3.h>

#include "tls_config.h"
#include "wsp_lock.h"

// A TLS set-up failure: a negative code from -2 to -34, or OpenSSL's error
// code when the private key cannot be loaded.
class TLS_Exception : public std::exception {
public:
    TLS_Exception(int code, std::string message) : code(code), message(std::move(message)) {}
    const char* what() const noexcept override { return message.c_str(); }
    int GetCode() const noexcept { return code; }

    std::int32_t code;
    std::string message;
};

// Why the peer's certificate was refused; code 0 means nothing recorded. Each
// socket owns one and registers it in its SSL object's extra-data slot
// (wspTips::GetSSLErrorExDataIndex) before the handshake.
struct SSLError {
    std::int32_t code = 0;
    std::string text;
};

// Details of a certificate. Times are UTC, months 1 to 12, years in full.
struct TSSLInfo {
    std::string serialNumber;
    std::tm notBefore{};
    std::tm notAfter{};
    std::string subject;
    std::string issuer;
    std::int32_t keyBits = 0;
    std::string subjectAltNames;
    std::uint32_t purposes = 0;  // bit 0 fit for a TLS client, bit 1 for a TLS server
    std::string remark;
};

namespace wspTips {

// A new context the caller owns. dhLock must be given for a server context.
// Throws TLS_Exception.
asio::ssl::context* wspCreateSSLCTX(TTLSConfig* config, LibHTCriticalSection* dhLock, TSSLInfo* info);

// OpenSSL's verification callback: 1 accepts, 0 refuses; records the reason
// of a refusal in the connection's SSLError.
int my_verify_callback(int preverifyOk, X509_STORE_CTX* store);

// A store over the non-empty sources, or none (error and errorText say why).
X509_STORE* SSL_X509_STORE_create(std::string caFile, std::string caFolder, std::string crlFile,
                                  std::string crlFolder, asio::ssl::context_base::file_format format, int& error,
                                  std::string& errorText);

// -1 expired, +1 not yet valid, 0 valid or failed (error non-zero).
int cert_check_validity(const std::string& certificateFile, asio::ssl::context_base::file_format format, int& error,
                        std::string& errorText, TSSLInfo* info);

// Installs the DH parameters of one of fileCount files chosen at random.
// Throws TLS_Exception.
void ReloadDHFile(SSL_CTX* context, int bits, int fileCount, LibHTCriticalSection& lock, const std::string& folder);
// 0, -1 (file cannot be opened) or -2 (parameters not installed).
int load_dh_param(SSL_CTX* context, std::string file);
// 0 or -1.
int load_ecdh_param(SSL_CTX* context);

void ExtractSAN(GENERAL_NAMES* names, std::string& email, std::string& dns, std::string& uri, std::string& ip,
                std::string& rid);
std::string BytesToHexString(const void* bytes, int count);
std::tm getTimeFromASN1(const ASN1_TIME* time);
// a - b of the first field that differs, year first; 0 when equal.
int MyDateTimeCompare(std::tm a, std::tm b);
// 0, or 1 when the time cannot be printed into buffer.
int convert_ASN1TIME(ASN1_TIME* time, char* buffer, std::size_t size);
// 0 when both are present and differ; -1 with the reason otherwise.
int SSL_CertificateReflectionCheck(X509* own, X509* peer, std::string& text);

// Whether error is a TLS error; then its value and message.
bool GetSSLErrorFromAsio(const std::error_code& error, int& code, std::string& text);
int GetSSLErrorExDataIndex();

// False for an operation aborted by a cancel, true for every other error.
bool SignalErrorFilter(const std::error_code& error);
// The 32 bytes of a ping token as a string.
std::string TwspTokenToTwspStream(const unsigned char* token);

}  // namespace wspTips
