/*
 * Builds asio TLS contexts for either side of a connection from a TTLSConfig and judges the peer
 * certificates met during handshakes. wspCreateSSLCTX runs the setup in sequence: protocol
 * options, ciphers and groups, CA and revocation sources, own certificate, private key, then
 * verification settings, and throws TLS_Exception at the first step it reports as failed.
 * Afterwards OpenSSL calls my_verify_callback during handshakes, and a refusal is written to the
 * SSLError record attached to the SSL object. That record must be stored under
 * GetSSLErrorExDataIndex before the handshake, or the reason is lost.
 */
#include "wsp_tls.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include <asio/error.hpp>
#include <asio/ip/address.hpp>
#include <asio/ssl/error.hpp>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>

#include "crypto.h"

namespace {

// Serialises every run of the verification callback in the process.
LibHTCriticalSection LockVerifyCB;

constexpr char kWhere[] = "wspTips::wspCreateSSLCTX: ";

// Options by protocol: 2 TLS 1.2, 3 TLS 1.3, 4 both; session tickets off.
constexpr std::uint64_t kCommonOptions = SSL_OP_NO_SSLv3 | SSL_OP_NO_TLSv1 | SSL_OP_NO_TLSv1_1 | SSL_OP_NO_TICKET;
// The index is the protocol number minus 2, so the order of the rows matters: protocol 3 reads row
// 1, which switches TLS 1.2 off as well and leaves only TLS 1.3.
constexpr std::uint64_t kProtocolOptions[] = {
    kCommonOptions | SSL_OP_NO_TLSv1_3,
    kCommonOptions | SSL_OP_NO_TLSv1_2,
    kCommonOptions,
};

// Verification flags: policy check and check of self-signed signatures, with
// the revocation check of the whole chain when revocation lists are on.
constexpr unsigned long kVerifyFlags = X509_V_FLAG_POLICY_CHECK | X509_V_FLAG_CHECK_SS_SIGNATURE;
constexpr unsigned long kVerifyFlagsCrl = kVerifyFlags | X509_V_FLAG_CRL_CHECK | X509_V_FLAG_CRL_CHECK_ALL;

// These deleters let std::unique_ptr own OpenSSL objects, so early returns such as those in
// cert_check_validity need no cleanup code.
struct BioFree { void operator()(BIO* p) const { BIO_free(p); } };
struct X509Free { void operator()(X509* p) const { X509_free(p); } };
struct Asn1TimeFree { void operator()(ASN1_TIME* p) const { ASN1_TIME_free(p); } };
struct PkeyFree { void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); } };
struct GeneralNamesFree { void operator()(GENERAL_NAMES* p) const { GENERAL_NAMES_free(p); } };
using BioPtr = std::unique_ptr<BIO, BioFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;

bool fileExists(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

bool folderExists(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Every format other than asn1 maps to PEM, so SSL_X509_STORE_create refuses unsupported formats
// before calling this.
int x509FileType(asio::ssl::context_base::file_format format)
{
    return format == asio::ssl::context_base::asn1 ? X509_FILETYPE_ASN1 : X509_FILETYPE_PEM;
}

// OpenSSL's text for its oldest queued error; the queue is emptied.
std::string oldestErrorText()
{
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    char text[256] = "";
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

// The acceptable CA names a context announces, from the CA file or from the
// certificate files of the CA folder (every file's names, in folder order).
void setClientCaNames(SSL_CTX* context, const std::string& caFile, const std::string& caFolder)
{
    // A failed load leaves names null and the context's list unset, without telling the caller.
    // SSL_X509_STORE_create later loads the CA file again and does report a bad one.
    STACK_OF(X509_NAME)* names = nullptr;
    if (!caFile.empty()) {
        names = SSL_load_client_CA_file(caFile.c_str());
    } else {
        names = sk_X509_NAME_new_null();
        // A folder that fails midway may have left names on the stack, so they are freed with it
        // and no partial list is announced.
        if (names && !SSL_add_dir_cert_subjects_to_stack(names, caFolder.c_str())) {
            sk_X509_NAME_pop_free(names, X509_NAME_free);
            names = nullptr;
        }
    }
    ERR_clear_error();
    if (names)
        SSL_CTX_set_client_CA_list(context, names);
}

// "Error in verify depth [d]: " and the reason of verification error e.
std::string verifyErrorText(int e, int depth, X509* certificate)
{
    const std::string prefix = "Error in verify depth [" + std::to_string(depth) + "]: ";
    // Gives an empty string when the certificate or time is missing or cannot be converted, so the
    // message then ends after the equals sign.
    auto timeText = [certificate](const ASN1_TIME* time) {
        char buffer[128];
        if (!certificate || !time || wspTips::convert_ASN1TIME(const_cast<ASN1_TIME*>(time), buffer, sizeof buffer))
            return std::string();
        return std::string(buffer);
    };
    switch (e) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        return prefix + "unable to get issuer certificate";
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
        return prefix + "the signature of the certificate is invalid";
    case X509_V_ERR_CERT_NOT_YET_VALID:
    case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
        return prefix + "certificate start time=" + timeText(certificate ? X509_get0_notBefore(certificate) : nullptr);
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD:
        return prefix + "certificate expiration time=" +
               timeText(certificate ? X509_get0_notAfter(certificate) : nullptr);
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        return prefix +
               "the passed certificate is self signed and the same certificate cannot be found in the list of "
               "trusted certificates";
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        return prefix + "self signed cert in chain";
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        return prefix + "unable to verify certificate signature";
    case X509_V_ERR_INVALID_PURPOSE:
        return prefix + "the supplied certificate cannot be used for the specified purpose";
    case X509_V_ERR_CERT_UNTRUSTED:
        return prefix + "untrusted certificate";
    case X509_V_ERR_NO_EXPLICIT_POLICY:
        return prefix + "no explicit policy";
    // my_verify_callback turns an IP address mismatch into this code before calling, so both kinds
    // of mismatch end here.
    case X509_V_ERR_HOSTNAME_MISMATCH:
        return prefix + "the contacted Host does not correspond to the hostname reported in the peer certificate";
    case X509_V_ERR_INVALID_CA:
        return prefix +
               "a CA certificate is invalid. Either it is not a CA or its extensions are not consistent with the "
               "supplied purpose.";
    default:
        return "error in verify depth [" + std::to_string(depth) + "]: " + X509_verify_cert_error_string(e);
    }
}

void recordVerifyError(SSL* ssl, int code, const std::string& text)
{
    if (!ssl)
        return;
    auto* record = static_cast<SSLError*>(SSL_get_ex_data(ssl, wspTips::GetSSLErrorExDataIndex()));
    if (record) {
        record->code = code;
        record->text = text;
    }
}

bool isIpLiteral(const std::string& host)
{
    asio::error_code error;
    asio::ip::make_address(host, error);
    return !error;
}

}  // namespace

namespace wspTips {

// The caller owns the returned context and must delete it. dhLock is dereferenced only in server
// mode, so only a client may pass null; a null info just skips collecting the certificate details.
// Until the final release a unique_ptr holds the context, so a throw after its creation also frees
// it.
asio::ssl::context* wspCreateSSLCTX(TTLSConfig* config, LibHTCriticalSection* dhLock, TSSLInfo* info)
{
    if (config->protocol < 2 || config->protocol > 4)
        throw TLS_Exception(-2, std::string(kWhere) + "Error in CONFIG protocol too low ");
    std::uint64_t options = kProtocolOptions[config->protocol - 2];
    if (OpenSSL_version_num() <= 0x1000207EUL)
        throw TLS_Exception(-2, std::string(kWhere) + "Error in SSL version too low: Ver = " +
                                    OpenSSL_version(OPENSSL_VERSION));
    if (config->fileFormat != 0 && config->fileFormat != 1)
        throw TLS_Exception(-32, std::string(kWhere) + "certificate file format not supported");
    const auto format = config->fileFormat == 0 ? asio::ssl::context_base::pem : asio::ssl::context_base::asn1;
    const int sslFileType = config->fileFormat == 0 ? SSL_FILETYPE_PEM : SSL_FILETYPE_ASN1;

    // Copied because the password callback keeps its own string and must not depend on config
    // staying alive.
    const std::string keyPassword = config->keyPassword;
    const bool client = config->mode != 0;
    const bool checkPurpose = (config->options & 1u) != 0;
    int purpose = X509_PURPOSE_ANY;
    int trust = 0;
    if (checkPurpose) {
        // The purpose is that of the peer, not of this side: a client demands a server certificate
        // and a server a client certificate. Without bit 0 of options the purpose stays
        // X509_PURPOSE_ANY, and trust stays 0, which skips the trust setting further down.
        purpose = client ? X509_PURPOSE_SSL_SERVER : X509_PURPOSE_SSL_CLIENT;
        trust = client ? X509_TRUST_SSL_SERVER : X509_TRUST_SSL_CLIENT;
    }
    if (!client)
        options |= SSL_OP_NO_SESSION_RESUMPTION_ON_RENEGOTIATION;

    auto context = std::make_unique<asio::ssl::context>(client ? asio::ssl::context::tls_client
                                                               : asio::ssl::context::tls_server);
    SSL_CTX* ctx = context->native_handle();
    // Names are appended to this prefix without a separator, so a non-empty prefix must end in
    // one: "certs/" and "own.pem" give "certs/own.pem", while "certs" would give "certsown.pem".
    const std::string& folder = config->certificatePath;

    if (client) {
        if (!SSL_CTX_set_cipher_list(ctx, wspConst::TLS_CONFIG_CLIENT_CIPHERS))
            throw TLS_Exception(-21, std::string(kWhere) + "cipher mismatch");
    } else {
        ReloadDHFile(ctx, config->dhBits, config->dhFileCount, *dhLock, folder);
        if (load_ecdh_param(ctx) != 0)
            throw TLS_Exception(-19, std::string(kWhere) + "load ecdh failed");
        // This list governs the suites up to TLS 1.2; the TLS 1.3 suites are configured separately
        // in OpenSSL and keep their defaults here.
        if (!SSL_CTX_set_cipher_list(ctx, config->cipherList.c_str()))
            throw TLS_Exception(-21, std::string(kWhere) + "cipher mismatch");
        // load_ecdh_param has already made P-256 the only group. For protocols 3 and 4 the
        // configured curves replace it, so this call must come second; with protocol 2, P-256
        // stays and config->curves is not read.
        if ((config->protocol == 3 || config->protocol == 4) &&
            !SSL_CTX_set1_groups_list(ctx, config->curves.c_str()))
            throw TLS_Exception(-21, std::string(kWhere) + "curves mismatch");
    }
    SSL_CTX_set_mode(ctx, SSL_MODE_AUTO_RETRY);
    // Must be installed before the key is loaded below, because SSL_CTX_use_PrivateKey_file asks
    // it for the password of an encrypted key.
    context->set_password_callback(
        [keyPassword](std::size_t, asio::ssl::context_base::password_purpose) { return keyPassword; });

    std::string caFile;
    std::string caFolder;
    // Mode 1 takes a folder and mode 0 a single file. Any other value leaves both paths empty, so
    // no CA names are announced and the store gets no CA source.
    if (config->caMode == 1) {
        caFolder = folder + config->caRepository;
        if (!folderExists(caFolder))
            throw TLS_Exception(-23, std::string(kWhere) + "no ca path file");
    } else if (config->caMode == 0) {
        caFile = folder + config->caFile;
        if (!fileExists(caFile))
            throw TLS_Exception(-3, std::string(kWhere) + "no cacert file");
    }
    if (!caFile.empty() || !caFolder.empty())
        setClientCaNames(ctx, caFile, caFolder);

    std::string crlFolder;
    if (config->crlMode == 1) {
        crlFolder = folder + config->crlRepository;
        if (!folderExists(crlFolder))
            throw TLS_Exception(-25, std::string(kWhere) + "no crl files");
    }
    // With revocation on, a certificate in the chain for which no revocation list is found is
    // itself a verification error, so the folder must hold a list from each issuer concerned.
    const unsigned long verifyFlags = config->crlMode == 1 ? kVerifyFlagsCrl : kVerifyFlags;

    int error = 0;
    std::string errorText;
    X509_STORE* store = SSL_X509_STORE_create(caFile, caFolder, "", crlFolder, format, error, errorText);
    if (error)
        throw TLS_Exception(error, std::string(kWhere) + errorText);
    // The context takes over the store and releases its previous one, so store must not be freed
    // here.
    if (store)
        SSL_CTX_set_cert_store(ctx, store);

    const std::string certFile = folder + config->certFile;
    if (!fileExists(certFile))
        throw TLS_Exception(-5, std::string(kWhere) + "no certfile");
    // Failures also return 0, so error has to be tested before validity is trusted. By the time
    // either validity throw is reached, a given info has been filled.
    const int validity = cert_check_validity(certFile, format, error, errorText, info);
    if (error)
        throw TLS_Exception(error, std::string(kWhere) + errorText);
    if (validity < 0)
        throw TLS_Exception(-7, std::string(kWhere) + "certificate expired");
    if (validity > 0)
        throw TLS_Exception(-8, std::string(kWhere) + "certificate not yet valid");
    if (SSL_CTX_use_certificate_file(ctx, certFile.c_str(), sslFileType) != 1) {
        ERR_clear_error();
        throw TLS_Exception(-6, std::string(kWhere) + "bad certificate file");
    }

    const std::string keyFile = folder + config->keyFile;
    if (!fileExists(keyFile))
        throw TLS_Exception(-9, std::string(kWhere) + "no keyfile");
    // Emptying the queue first makes ERR_get_error return a reason that belongs to this load and
    // not to an earlier call. That OpenSSL code, cast to int, becomes the exception's code, so
    // callers can see values other than the small negative ones used elsewhere.
    ERR_clear_error();
    if (SSL_CTX_use_PrivateKey_file(ctx, keyFile.c_str(), sslFileType) != 1) {
        const unsigned long code = ERR_get_error();
        ERR_clear_error();
        // Without a queued reason the key file is reported as corrupt.
        throw TLS_Exception(code ? static_cast<int>(code) : -10, std::string(kWhere) + "Private key use error");
    }
    if (SSL_CTX_check_private_key(ctx) != 1) {
        ERR_clear_error();
        throw TLS_Exception(-11, std::string(kWhere) + "Private key check error");
    }

    SSL_CTX_set_verify_depth(ctx, config->verifyDepth);
    // SSL_VERIFY_PEER alone would let a server accept a client that sends no certificate; the
    // second flag turns that into a failure and has no effect in client mode.
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, my_verify_callback);
    SSL_CTX_set_options(ctx, options);

    // The parameter object is borrowed from the context and must not be freed. SSL objects copy
    // these settings when they are created, so they have to be in place before the first one is
    // made.
    X509_VERIFY_PARAM* param = SSL_CTX_get0_param(ctx);
    if (!X509_VERIFY_PARAM_set_flags(param, verifyFlags))
        throw TLS_Exception(-30, std::string(kWhere) + "X509 set flags");
    if (!X509_VERIFY_PARAM_set_purpose(param, purpose))
        throw TLS_Exception(-30, std::string(kWhere) + "X509 set purpose");
    if (trust && !X509_VERIFY_PARAM_set_trust(param, trust))
        throw TLS_Exception(-30, std::string(kWhere) + "X509 set trust");
    if (config->checkHost) {
        // An address is checked against the certificate's IP entries, a
        // name against its DNS entries.
        const bool set = isIpLiteral(config->hostName)
                             ? X509_VERIFY_PARAM_set1_ip_asc(param, config->hostName.c_str())
                             : X509_VERIFY_PARAM_set1_host(param, config->hostName.c_str(), config->hostName.size());
        if (!set)
            throw TLS_Exception(-30, std::string(kWhere) + "X509 set host name check");
    }
    // Entries left in this thread's error queue could make SSL_get_error misjudge a later
    // operation.
    ERR_clear_error();
    return context.release();
}

// OpenSSL calls this for errors it finds as well as for certificates that pass, with depth 0 being
// the peer's own certificate. Returning 0 stops the verification and fails the handshake. The body
// holds a process-wide lock, so slow work added here would delay handshakes in other threads.
int my_verify_callback(int preverifyOk, X509_STORE_CTX* store)
{
    Lock guard(LockVerifyCB);
    SSL* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    X509* certificate = X509_STORE_CTX_get_current_cert(store);
    int e = X509_STORE_CTX_get_error(store);
    const int depth = X509_STORE_CTX_get_error_depth(store);
    // Exceptions must not unwind through the C frames of OpenSSL that called this function, so
    // they are caught here.
    try {
        if (depth == 0) {
            std::string text;
            // Runs even when OpenSSL has accepted the leaf, so a peer presenting this side's own
            // certificate is refused despite a valid chain. Without an SSL object there is nothing
            // to compare with, and that is refused too.
            if (SSL_CertificateReflectionCheck(ssl ? SSL_get_certificate(ssl) : nullptr, certificate, text) != 0) {
                X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
                recordVerifyError(ssl, X509_V_ERR_APPLICATION_VERIFICATION, text);
                return 0;
            }
        }
        if (e == X509_V_OK)
            return preverifyOk;
        // An address that does not match is the same refusal as a name that
        // does not match.
        if (e == X509_V_ERR_IP_ADDRESS_MISMATCH)
            e = X509_V_ERR_HOSTNAME_MISMATCH;
        const std::string text = verifyErrorText(e, depth, certificate);
        if (preverifyOk == 1)
            return 1;
        recordVerifyError(ssl, e, text);
        return 0;
    } catch (const std::exception&) {
        return preverifyOk;
    }
}

// Fills a store from up to four sources, skipping empty paths; the caller owns the result until a
// context takes it. If a source cannot be loaded, the half-built store is freed, nullptr is
// returned, and error and errorText describe that source.
X509_STORE* SSL_X509_STORE_create(std::string caFile, std::string caFolder, std::string crlFile,
                                  std::string crlFolder, asio::ssl::context_base::file_format format, int& error,
                                  std::string& errorText)
{
    error = 0;
    errorText.clear();
    if (format != asio::ssl::context_base::pem && format != asio::ssl::context_base::asn1) {
        error = -32;
        errorText = "file format not supported";
        return nullptr;
    }
    X509_STORE* store = X509_STORE_new();
    if (!store)
        return nullptr;
    const int type = x509FileType(format);
    struct Source {
        const std::string& path;
        bool folder;
        bool crl;
        int code;
        const char* text;
    };
    const Source sources[] = {
        {caFile, false, false, -4, "CA certificate is corrupt"},
        {caFolder, true, false, -24, "CA repository is invalid"},
        {crlFile, false, true, -26, "CRL certificate is corrupt"},
        {crlFolder, true, true, -26, "CRL repository is invalid"},
    };
    for (const Source& source : sources) {
        if (source.path.empty())
            continue;
        X509_LOOKUP* lookup = X509_STORE_add_lookup(store, source.folder ? X509_LOOKUP_hash_dir() : X509_LOOKUP_file());
        if (!lookup) {
            X509_STORE_free(store);
            ERR_clear_error();
            return nullptr;
        }
        int loaded = 0;
        // A folder is only registered here. OpenSSL looks inside it during verification, by file
        // names derived from a hash of the issuer or subject name, so entries need such names and
        // a corrupt file shows up only then.
        if (source.folder)
            loaded = X509_LOOKUP_add_dir(lookup, source.path.c_str(), type);
        else if (source.crl)
            loaded = X509_load_crl_file(lookup, source.path.c_str(), type);
        else
            loaded = X509_LOOKUP_load_file(lookup, source.path.c_str(), type);
        if (loaded <= 0) {
            X509_STORE_free(store);
            ERR_clear_error();
            error = source.code;
            errorText = source.text;
            return nullptr;
        }
    }
    return store;
}

namespace {

std::string oneLineName(const X509_NAME* name)
{
    char buffer[4096];
    if (!X509_NAME_oneline(name, buffer, sizeof buffer))
        return {};
    return buffer;
}

// Fills info from certificate; false when a part cannot be read.
bool collectInfo(X509* certificate, TSSLInfo& info, int& error, std::string& errorText)
{
    info.notBefore = getTimeFromASN1(X509_get0_notBefore(certificate));
    info.notAfter = getTimeFromASN1(X509_get0_notAfter(certificate));
    const ASN1_INTEGER* serial = X509_get0_serialNumber(certificate);
    info.serialNumber = BytesToHexString(ASN1_STRING_get0_data(serial), ASN1_STRING_length(serial));
    info.subject = oneLineName(X509_get_subject_name(certificate));
    info.issuer = oneLineName(X509_get_issuer_name(certificate));
    if (EVP_PKEY* key = X509_get0_pubkey(certificate))
        info.keyBits = EVP_PKEY_get_bits(key);

    int critical = 0;
    std::unique_ptr<GENERAL_NAMES, GeneralNamesFree> names(
        static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(certificate, NID_subject_alt_name, &critical, nullptr)));
    // An absent extension sets critical to -1, which is accepted and leaves subjectAltNames empty.
    // A null result with critical at 0 or 1 means the extension exists but could not be decoded.
    if (!names && critical >= 0) {
        error = -32;
        errorText = "wspTips::cert_check_validity(): Subject alternative name format not valid";
        return false;
    }
    std::string email, dns, uri, ip, rid;
    ExtractSAN(names.get(), email, dns, uri, ip, rid);
    info.subjectAltNames.clear();
    const std::pair<const char*, const std::string*> parts[] = {
        {"EMAIL: ", &email}, {"DNS: ", &dns}, {"URI: ", &uri}, {"IPADD: ", &ip}, {"RID: ", &rid}};
    // Kinds without entries are skipped and the rest are joined by a space: DNS names x and y with
    // a URI z give "DNS: x, y URI: z".
    for (const auto& [label, text] : parts) {
        if (text->empty())
            continue;
        if (!info.subjectAltNames.empty())
            info.subjectAltNames += ' ';
        info.subjectAltNames += label + *text;
    }
    // Reached when the extension was decoded but yielded no text, for example when it holds only
    // directory names. The raw extension bytes are then kept as hex, so the information is not
    // lost.
    if (info.subjectAltNames.empty() && names) {
        const int at = X509_get_ext_by_NID(certificate, NID_subject_alt_name, -1);
        const ASN1_OCTET_STRING* raw = X509_EXTENSION_get_data(X509_get_ext(certificate, at));
        info.subjectAltNames = BytesToHexString(ASN1_STRING_get0_data(raw), ASN1_STRING_length(raw));
    }

    const int ca = X509_check_ca(certificate) != 0 ? 1 : 0;
    const int asClient = X509_check_purpose(certificate, X509_PURPOSE_SSL_CLIENT, ca);
    const int asServer = X509_check_purpose(certificate, X509_PURPOSE_SSL_SERVER, ca);
    if (asClient < 0 || asServer < 0) {
        error = -32;
        errorText = "wspTips::cert_check_validity(): Purpose format not valid";
        return false;
    }
    // Bit 0 marks client use and bit 1 server use: a certificate fit only for servers gives 2, one
    // fit for both gives 3. A CA certificate was tested against the CA form of each purpose.
    info.purposes = (asClient == 1 ? 1u : 0u) | (asServer == 1 ? 2u : 0u);
    info.remark.clear();
    return true;
}

}  // namespace

// Returns -1 for an expired certificate, 1 for one not yet valid and 0 otherwise, also when error
// is set. A given info is filled even outside the validity period, and may be left partly filled
// when collectInfo fails.
int cert_check_validity(const std::string& certificateFile, asio::ssl::context_base::file_format format, int& error,
                        std::string& errorText, TSSLInfo* info)
{
    error = 0;
    errorText.clear();
    BioPtr bio(BIO_new(BIO_s_file()));
    if (!bio) {
        error = -34;
        errorText = "cannot create 'bio' struct in BIO_new";
        return 0;
    }
    if (BIO_read_filename(bio.get(), certificateFile.c_str()) <= 0) {
        error = -6;
        errorText = oldestErrorText();
        return 0;
    }
    X509Ptr certificate;
    if (format == asio::ssl::context_base::pem) {
        certificate.reset(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    } else if (format == asio::ssl::context_base::asn1) {
        certificate.reset(d2i_X509_bio(bio.get(), nullptr));
    } else {
        error = -32;
        errorText = "wspTips::cert_check_validity(): unknown file format";
        return 0;
    }
    if (!certificate) {
        error = -6;
        errorText = oldestErrorText();
        return 0;
    }
    std::unique_ptr<ASN1_TIME, Asn1TimeFree> now(ASN1_TIME_set(nullptr, std::time(nullptr)));
    const std::tm current = getTimeFromASN1(now.get());
    int result = 0;
    // Both ends of the period are inclusive: a certificate whose end equals the current second
    // compares as 0 and still counts as valid.
    if (MyDateTimeCompare(getTimeFromASN1(X509_get0_notAfter(certificate.get())), current) < 0)
        result = -1;
    else if (MyDateTimeCompare(getTimeFromASN1(X509_get0_notBefore(certificate.get())), current) > 0)
        result = 1;
    if (info && !collectInfo(certificate.get(), *info, error, errorText))
        return 0;
    return result;
}

// Picks one of the numbered parameter files at random. With bits 2048, fileCount 4 and a random
// byte of 7, k is 7 % 4 + 1 = 4, so dhparam/dh_2048_4.pem is loaded. Numbering must start at 1
// without gaps, since picking a missing file throws.
void ReloadDHFile(SSL_CTX* context, int bits, int fileCount, LibHTCriticalSection& lock, const std::string& folder)
{
    Lock guard(lock);
    if (!context)
        return;
    unsigned char r = 0;
    if (fileCount < 1 || RAND_bytes(&r, 1) != 1)
        throw TLS_Exception(-18, "wspTips::ReloadDHFile: error loading");
    const int k = r % fileCount + 1;
    const std::string file = folder + "dhparam/dh_" + std::to_string(bits) + "_" + std::to_string(k) + ".pem";
    if (load_dh_param(context, file) != 0)
        throw TLS_Exception(-18, "wspTips::ReloadDHFile: error loading");
}

int load_dh_param(SSL_CTX* context, std::string file)
{
    BioPtr bio(BIO_new_file(file.c_str(), "r"));
    if (!bio) {
        ERR_clear_error();
        return -1;
    }
    EVP_PKEY* parameters = PEM_read_bio_Parameters(bio.get(), nullptr);
    // SSL_CTX_set0_tmp_dh_pkey takes ownership only on success, so the failure path frees the
    // parameters; EVP_PKEY_free accepts the null left by a failed read. The base id test rejects
    // parameters of other algorithms.
    if (!parameters || EVP_PKEY_get_base_id(parameters) != EVP_PKEY_DH ||
        SSL_CTX_set0_tmp_dh_pkey(context, parameters) != 1) {
        EVP_PKEY_free(parameters);
        ERR_clear_error();
        return -2;
    }
    return 0;
}

int load_ecdh_param(SSL_CTX* context)
{
    if (SSL_CTX_set1_groups_list(context, "P-256") != 1) {
        ERR_clear_error();
        return -1;
    }
    return 0;
}

void ExtractSAN(GENERAL_NAMES* names, std::string& email, std::string& dns, std::string& uri, std::string& ip,
                std::string& rid)
{
    email.clear();
    dns.clear();
    uri.clear();
    ip.clear();
    rid.clear();
    if (!names)
        return;
    auto append = [](std::string& list, const std::string& entry) {
        if (!list.empty())
            list += ", ";
        list += entry;
    };
    auto asText = [](const ASN1_STRING* s) {
        return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                           static_cast<std::size_t>(ASN1_STRING_length(s)));
    };
    for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
        // The limit is tested before an entry is added, so the total can pass 4000 by one entry
        // and its separator. Names after that are left out without any sign to the caller.
        if (email.size() + dns.size() + uri.size() + ip.size() + rid.size() > 4000)
            break;
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
        switch (name->type) {
        case GEN_EMAIL:
            append(email, asText(name->d.rfc822Name));
            break;
        case GEN_DNS:
            append(dns, asText(name->d.dNSName));
            break;
        case GEN_URI:
            append(uri, asText(name->d.uniformResourceIdentifier));
            break;
        case GEN_IPADD: {
            const unsigned char* bytes = ASN1_STRING_get0_data(name->d.iPAddress);
            const int length = ASN1_STRING_length(name->d.iPAddress);
            std::string text;
            char part[8];
            if (length == 4) {
                text = std::to_string(bytes[0]) + "." + std::to_string(bytes[1]) + "." + std::to_string(bytes[2]) +
                       "." + std::to_string(bytes[3]);
            } else {
                // Each byte pair becomes one hex group without leading zeros: 0x20 and 0x01
                // combine to 0x2001 and print as "2001". Runs of zero groups are written out, not
                // shortened.
                for (int at = 0; at + 1 < length; at += 2) {
                    std::snprintf(part, sizeof part, "%x", (bytes[at] << 8) | bytes[at + 1]);
                    if (!text.empty())
                        text += ':';
                    text += part;
                }
            }
            append(ip, text);
            break;
        }
        case GEN_RID: {
            char buffer[256];
            // OBJ_obj2txt returns the full text length even when the buffer is too small, so the
            // copy below is capped at the 255 characters that fit.
            const int n = OBJ_obj2txt(buffer, sizeof buffer, name->d.registeredID, 0);
            if (n > 0)
                append(rid, std::string(buffer, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof buffer - 1)));
            break;
        }
        default:
            break;
        }
    }
}

std::string BytesToHexString(const void* bytes, int count)
{
    // The guard also keeps a negative count from turning into a huge size in the cast below.
    if (!bytes || count <= 0)
        return {};
    return orv::crypto::encoding::toHex(
        orv::crypto::ByteView(static_cast<const std::uint8_t*>(bytes), static_cast<std::size_t>(count)));
}

// Months run from 1 to 12 and the year is the full number, unlike the usual std::tm convention, so
// the result suits MyDateTimeCompare but not mktime. A null or unprintable time gives all zeros.
std::tm getTimeFromASN1(const ASN1_TIME* time)
{
    std::tm result{};
    char printed[128];
    if (!time || convert_ASN1TIME(const_cast<ASN1_TIME*>(time), printed, sizeof printed))
        return result;
    char month[4] = "";
    std::sscanf(printed, "%3s %2d %d:%d:%d %4d GMT", month, &result.tm_mday, &result.tm_hour, &result.tm_min,
                &result.tm_sec, &result.tm_year);
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov"};
    // December has no table entry: 12 is the starting value and stays when none of the eleven
    // names matches.
    result.tm_mon = 12;
    for (int i = 0; i < 11; ++i) {
        if (std::strcmp(month, kMonths[i]) == 0) {
            result.tm_mon = i + 1;
            break;
        }
    }
    return result;
}

// The first differing field decides, from year down to second: month 3 against month 5 of the same
// year gives -2, whatever the days are. Callers should use only the sign.
int MyDateTimeCompare(std::tm a, std::tm b)
{
    const int fields[][2] = {{a.tm_year, b.tm_year}, {a.tm_mon, b.tm_mon}, {a.tm_mday, b.tm_mday},
                             {a.tm_hour, b.tm_hour}, {a.tm_min, b.tm_min}, {a.tm_sec, b.tm_sec}};
    for (const auto& field : fields) {
        if (field[0] != field[1])
            return field[0] - field[1];
    }
    return 0;
}

int convert_ASN1TIME(ASN1_TIME* time, char* buffer, std::size_t size)
{
    if (!buffer || size == 0)
        return 1;
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || ASN1_TIME_print(bio.get(), time) <= 0) {
        ERR_clear_error();
        return 1;
    }
    // BIO_gets writes at most size - 1 characters and a terminator, so a short buffer receives cut
    // text and still counts as success. The cap keeps the size within int.
    const int n = BIO_gets(bio.get(), buffer, static_cast<int>(std::min<std::size_t>(size, 1 << 20)));
    if (n <= 0)
        return 1;
    return 0;
}

// A missing certificate on either side is refused with -1 just like two equal ones, and text tells
// which case it was. On success text is left unchanged.
int SSL_CertificateReflectionCheck(X509* own, X509* peer, std::string& text)
{
    if (!own) {
        text = "Unable to get local certificate during SSL handshake";
        return -1;
    }
    if (!peer) {
        text = "Unable to get peer certificate during SSL handshake";
        return -1;
    }
    if (X509_cmp(own, peer) == 0) {
        text = "Client and Server certificates are equal";
        return -1;
    }
    return 0;
}

// When the error comes from neither OpenSSL category, code and text keep their old values, so
// callers must check the result first.
bool GetSSLErrorFromAsio(const std::error_code& error, int& code, std::string& text)
{
    if (error.category() != asio::error::get_ssl_category() &&
        error.category() != asio::ssl::error::get_stream_category())
        return false;
    code = error.value();
    text = error.message();
    return true;
}

// The static is initialised once, even with concurrent first calls. Code attaching an SSLError
// must use this same index, because recordVerifyError looks there.
int GetSSLErrorExDataIndex()
{
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

// asio gives operation_aborted to the handlers of cancelled operations, and that is the one code
// answered with false.
bool SignalErrorFilter(const std::error_code& error)
{
    return error != asio::error::operation_aborted;
}

// Copies exactly 32 bytes, zero bytes included, so token must point to at least that many.
std::string TwspTokenToTwspStream(const unsigned char* token)
{
    return std::string(reinterpret_cast<const char*>(token), 32);
}

}  // namespace wspTips
