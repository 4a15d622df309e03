/*
 * Wraps OpenSSL digests, key derivation and random bytes, and converts bytes to and from hex,
 * base64 and a nibble-swapped hex form. OpenSSL objects are held in owning pointers, so a throw at
 * any step still frees them, and derived keys are returned in buffers that wipe themselves.
 * Failures in OpenSSL calls become CryptoError, often with the thread's drained error queue in the
 * message, whereas malformed hex yields an empty optional instead of an exception. The base64 pair
 * at the end sits outside the namespace and serves the encoding helpers above it.
 */
#include "crypto.h"

#include "encode_utility.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <algorithm>
#include <limits>

namespace orv::crypto {

namespace detail {

// Uses OPENSSL_cleanse because a plain memset on memory about to be freed may be optimised away.
// The guard covers an empty vector, whose data() may be null.
void cleanse(void* p, std::size_t n) noexcept
{
    if (p != nullptr && n != 0)
        OPENSSL_cleanse(p, n);
}

void EvpMdCtxDeleter::operator()(evp_md_ctx_st* p) const noexcept { EVP_MD_CTX_free(p); }
void EvpKdfCtxDeleter::operator()(evp_kdf_ctx_st* p) const noexcept { EVP_KDF_CTX_free(p); }
void EvpKdfDeleter::operator()(evp_kdf_st* p) const noexcept { EVP_KDF_free(p); }
void EvpCipherCtxDeleter::operator()(evp_cipher_ctx_st* p) const noexcept { EVP_CIPHER_CTX_free(p); }

// ERR_get_error removes the oldest entry and returns 0 once the queue is empty, which ends the
// loop. Draining also keeps stale entries from appearing in a later failure's message.
std::string drainErrorQueue()
{
    std::string joined;
    while (unsigned long code = ERR_get_error()) {
        char text[256];
        ERR_error_string_n(code, text, sizeof text);
        if (!joined.empty())
            joined += "; ";
        joined += text;
    }
    return joined;
}

} // namespace detail

namespace {

// Indexed by the numeric value of ErrorCode, so the order must match the enumeration and a new
// code needs its name at the same position.
constexpr const char* kErrorCodeNames[] = {
    "NotInitialized", "BadKeyLength", "OpenSslFailure", "UnsupportedAlgorithm", "Internal",
};

} // namespace

const char* errorCodeName(ErrorCode code) noexcept
{
    // The unsigned cast turns a negative value into a very large one, so the single bound check
    // rejects values on both sides of the range.
    const auto index = static_cast<unsigned>(code);
    return index < std::size(kErrorCodeNames) ? kErrorCodeNames[index] : "Unknown";
}

CryptoError::CryptoError(ErrorCode code, const std::string& message)
    : Exception("[crypto:" + std::string(errorCodeName(code)) + "] " + message), code_(code)
{
}

CryptoError::~CryptoError() = default;

namespace encoding {

std::string toHex(ByteView bytes, bool upper)
{
    const char* digits = upper ? kUpper : kDigits;
    std::string text;
    text.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 0x0F];
    }
    return text;
}

std::optional<Bytes> fromHex(std::string_view text)
{
    Bytes bytes;
    bytes.reserve(text.size() / 2);
    // Testing i + 1 rather than size() - 1 avoids unsigned wraparound on empty text, which
    // therefore yields an empty byte vector, not nullopt.
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        const int high = encode_utility::hexDigit(static_cast<unsigned char>(text[i]));
        const int low = encode_utility::hexDigit(static_cast<unsigned char>(text[i + 1]));
        if (high < 0 || low < 0)
            return std::nullopt;
        // For "1f" the digits are 1 and 15, giving 1 * 16 + 15 = 31.
        bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    return bytes;
}

std::string toHexForC(ByteView bytes)
{
    std::string text;
    text.reserve(bytes.size() * 5);
    for (std::uint8_t b : bytes) {
        text += "0x";
        text += kDigits[b >> 4];
        text += kDigits[b & 0x0F];
        text += ',';
    }
    return text;
}

std::string b64(ByteView bytes)
{
    return B64Encode(asString(bytes));
}

std::optional<Bytes> unb64(std::string_view text)
{
    // Only empty text gives nullopt; "=" decodes to an engaged but empty vector.
    if (text.empty())
        return std::nullopt;
    const std::string decoded = B64Decode(std::string(text));
    return Bytes(decoded.begin(), decoded.end());
}

std::string nibbleSwap(std::string_view text)
{
    std::string swapped(text);
    for (char& c : swapped) {
        // The unsigned copy keeps the right shift from dragging in sign bits. For 0x4A, the shifts
        // give 0x4A0 and 0x04, and the cast trims their union 0x4A4 to 0xA4.
        const auto b = static_cast<std::uint8_t>(c);
        c = static_cast<char>(static_cast<std::uint8_t>((b << 4) | (b >> 4)));
    }
    return swapped;
}

// Swaps nibbles before writing lowercase hex, so "A" (0x41) becomes "14". The swapped temporary
// outlives the toHex call, which keeps the byte view valid.
std::string ivgEnc(std::string_view text)
{
    return toHex(asBytes(nibbleSwap(text)));
}

// Reverses ivgEnc; the same nibbleSwap serves both ways because swapping twice restores the byte.
std::optional<std::string> ivgDec(std::string_view text)
{
    const auto bytes = fromHex(text);
    if (!bytes)
        return std::nullopt;
    return nibbleSwap(asString(*bytes));
}

} // namespace encoding

Bytes digest(Hash hash, ByteView bytes)
{
    const EVP_MD* md = nullptr;
    switch (hash) {
    case Hash::Sha1: md = EVP_sha1(); break;
    case Hash::Sha256: md = EVP_sha256(); break;
    case Hash::Sha384: md = EVP_sha384(); break;
    }
    if (md == nullptr)
        throw CryptoError(ErrorCode::UnsupportedAlgorithm, "digest: unknown hash");

    detail::EvpMdCtxPtr ctx(EVP_MD_CTX_new());
    if (!ctx)
        throw CryptoError(ErrorCode::OpenSslFailure, "EVP_MD_CTX_new");
    Bytes out(static_cast<std::size_t>(EVP_MD_get_size(md)));
    unsigned int length = 0;
    if (EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1
        || EVP_DigestUpdate(ctx.get(), bytes.data(), bytes.size()) != 1
        || EVP_DigestFinal_ex(ctx.get(), out.data(), &length) != 1)
        throw CryptoError(ErrorCode::OpenSslFailure, "EVP digest: " + detail::drainErrorQueue());
    // The buffer was sized from the algorithm's digest size; this trims it to the count OpenSSL
    // reports as written.
    out.resize(length);
    return out;
}

std::array<std::uint8_t, 20> sha1(ByteView bytes)
{
    const Bytes d = digest(Hash::Sha1, bytes);
    std::array<std::uint8_t, 20> out{};
    std::copy_n(d.begin(), std::min(d.size(), out.size()), out.begin());
    return out;
}

std::string hexSha1(ByteView bytes, bool upper)
{
    const auto d = sha1(bytes);
    return encoding::toHex(d, upper);
}

namespace kdf {

namespace {

// OSSL_PARAM wants non-const pointers for octet strings it only reads.
OSSL_PARAM octets(const char* key, ByteView bytes)
{
    return OSSL_PARAM_construct_octet_string(
        key, const_cast<std::uint8_t*>(bytes.data()), bytes.size());
}

// The params array must end with the end marker, and the data its entries point to must stay alive
// until this returns. If derivation fails, the throw destroys key, which wipes whatever was
// written to it.
SecureBuffer derive(const char* name, const OSSL_PARAM* params, std::size_t length)
{
    detail::EvpKdfPtr kdf(EVP_KDF_fetch(nullptr, name, nullptr));
    if (!kdf)
        throw CryptoError(ErrorCode::OpenSslFailure, std::string("EVP_KDF_fetch ") + name);
    detail::EvpKdfCtxPtr ctx(EVP_KDF_CTX_new(kdf.get()));
    if (!ctx)
        throw CryptoError(ErrorCode::OpenSslFailure, "EVP_KDF_CTX_new");
    SecureBuffer key(length);
    if (EVP_KDF_derive(ctx.get(), key.data(), key.size(), params) != 1)
        throw CryptoError(ErrorCode::OpenSslFailure,
                          std::string(name) + " derive: " + detail::drainErrorQueue());
    return key;
}

} // namespace

SecureBuffer hkdf(ByteView ikm, ByteView salt, ByteView info, std::size_t length)
{
    char digestName[] = "SHA256";
    // Five slots fit the fullest case: digest, key, salt, info and the end marker. With salt and
    // info both empty, the marker lands in slot 2.
    OSSL_PARAM params[5];
    std::size_t n = 0;
    params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digestName, 0);
    params[n++] = octets(OSSL_KDF_PARAM_KEY, ikm);
    if (!salt.empty())
        params[n++] = octets(OSSL_KDF_PARAM_SALT, salt);
    if (!info.empty())
        params[n++] = octets(OSSL_KDF_PARAM_INFO, info);
    params[n] = OSSL_PARAM_construct_end();
    return derive("HKDF", params, length);
}

SecureBuffer pbkdf2(std::string_view password, ByteView salt, Pbkdf2Params settings)
{
    // The parameters store pointers to digestName and iterations, not copies, so both are locals
    // that live through the derive call.
    char digestName[] = "SHA256";
    unsigned int iterations = settings.iterations;
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digestName, 0),
        octets(OSSL_KDF_PARAM_PASSWORD, asBytes(password)),
        octets(OSSL_KDF_PARAM_SALT, salt),
        OSSL_PARAM_construct_uint(OSSL_KDF_PARAM_ITER, &iterations),
        OSSL_PARAM_construct_end(),
    };
    return derive("PBKDF2", params, settings.keyLength);
}

Bytes randomSalt(std::size_t length)
{
    Bytes salt(length);
    // RAND_bytes takes an int count; draw large requests in pieces.
    for (std::size_t done = 0; done < length;) {
        // A request of 3221225472 bytes takes two draws, 2147483647 and then 1073741825. A zero
        // length skips the loop and returns an empty salt.
        const int chunk = static_cast<int>(std::min<std::size_t>(length - done, std::numeric_limits<int>::max()));
        if (RAND_bytes(salt.data() + done, chunk) != 1)
            throw CryptoError(ErrorCode::OpenSslFailure, "RAND_bytes: " + detail::drainErrorQueue());
        done += static_cast<std::size_t>(chunk);
    }
    return salt;
}

} // namespace kdf

} // namespace orv::crypto

namespace {

constexpr char base64_chars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Value of each byte in the alphabet, or -1.
constexpr std::array<std::int8_t, 256> kBase64Values = [] {
    std::array<std::int8_t, 256> values{};
    values.fill(-1);
    // Stops at 64 so that the string's terminating NUL isn't entered as a valid character.
    for (int i = 0; i < 64; ++i)
        values[static_cast<std::uint8_t>(base64_chars[i])] = static_cast<std::int8_t>(i);
    return values;
}();

} // namespace

std::string B64Encode(const std::string& bytes)
{
    return encode_utility::base64_encode(bytes);
}

std::string B64Decode(const std::string& text)
{
    std::string bytes;
    // The extra 2 leaves room for the bytes a final partial group can add.
    bytes.reserve(text.size() / 4 * 3 + 2);
    std::uint32_t group = 0;
    int count = 0;
    for (char c : text) {
        const int value = kBase64Values[static_cast<std::uint8_t>(c)];
        if (value < 0)
            break;  // "=" or any byte outside the alphabet ends the text
        // Each character adds 6 bits, so four fill 24 bits, or three bytes: "TWFu" gives 0x4D616E,
        // which is "Man".
        group = (group << 6) | static_cast<std::uint32_t>(value);
        if (++count == 4) {
            bytes += static_cast<char>((group >> 16) & 0xFF);
            bytes += static_cast<char>((group >> 8) & 0xFF);
            bytes += static_cast<char>(group & 0xFF);
            group = 0;
            count = 0;
        }
    }
    // Two leftover characters hold 12 bits: one byte and 4 spare bits to drop. "TQ==" gives 1232,
    // and 1232 >> 4 = 77, "M". Three hold 18 bits: two bytes and 2 spare bits. A single one has
    // only 6 bits, too few for a byte.
    if (count == 2) {
        bytes += static_cast<char>((group >> 4) & 0xFF);
    } else if (count == 3) {
        bytes += static_cast<char>((group >> 10) & 0xFF);
        bytes += static_cast<char>((group >> 2) & 0xFF);
    }
    return bytes;
}
