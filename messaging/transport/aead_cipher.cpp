/*
 * Seals and opens byte strings with AES-256-GCM, and builds password-based helpers for wire text
 * and wrapped secrets on top. Each helper call derives a fresh key buffer with HKDF, using an info
 * string that keeps the two uses on different keys, and runs it through a temporary cipher object.
 * The cipher object holds only the key; every encrypt or decrypt makes its own OpenSSL context.
 * Input that does not open gives an empty optional, while a failing OpenSSL call throws
 * CryptoError.
 */
#include "aead_cipher.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <climits>

namespace orv::crypto {

namespace {

// Empties OpenSSL's per-thread error queue into the exception text, so old entries are not blamed
// on a later call. Since it never returns, callers can go on without an else branch.
[[noreturn]] void fail(const char* step)
{
    throw CryptoError(ErrorCode::OpenSslFailure, std::string(step) + ": " + detail::drainErrorQueue());
}

// EVP update calls count in int; an envelope never comes near that, but a
// caller's buffer might.
int checkedLength(std::size_t n)
{
    if (n > static_cast<std::size_t>(INT_MAX))
        throw CryptoError(ErrorCode::Internal, "AES-256-GCM input too long");
    return static_cast<int>(n);
}

} // namespace

AeadCipher::AeadCipher(SecureBuffer key) : key_(std::move(key))
{
    // OpenSSL is handed only a pointer to the key and reads 32 bytes from it, so a shorter key
    // must be stopped here. The member is tested because the parameter has already been moved
    // from.
    if (key_.size() != kAeadKeySize)
        throw CryptoError(ErrorCode::BadKeyLength, "AES-256-GCM requires a 32-byte key");
}

Bytes AeadCipher::encrypt(ByteView plaintext, ByteView aad) const
{
    detail::EvpCipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    if (!ctx)
        fail("EVP_CIPHER_CTX_new");

    // One allocation holds the whole envelope. For 5 plaintext bytes it is 31 + 5 = 36 bytes: IV
    // at 3, ciphertext at 15, tag at 20.
    Bytes envelope(kEnvelopeOverhead + plaintext.size());
    std::uint8_t* iv = envelope.data() + kEnvelopeHeaderSize;
    std::uint8_t* body = iv + kEnvelopeIvSize;
    // GCM loses its protection if an IV repeats under one key, so the IV is never derived from the
    // input or reused.
    if (RAND_bytes(iv, static_cast<int>(kEnvelopeIvSize)) != 1)
        fail("RAND_bytes");
    // The cipher is chosen first and the key and IV follow in a second call. No IV length is set
    // because 12 bytes is the GCM default.
    if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1)
        fail("EVP_EncryptInit_ex (cipher)");
    if (EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key_.data(), iv) != 1)
        fail("EVP_EncryptInit_ex (key/iv)");
    int written = 0;
    // A null output pointer marks the data as additional: it enters the tag but produces no
    // output. It has to be fed before the plaintext.
    if (!aad.empty()
        && EVP_EncryptUpdate(ctx.get(), nullptr, &written, aad.data(), checkedLength(aad.size())) != 1)
        fail("EVP_EncryptUpdate (aad)");
    written = 0;
    if (EVP_EncryptUpdate(ctx.get(), body, &written, plaintext.data(), checkedLength(plaintext.size())) != 1)
        fail("EVP_EncryptUpdate");
    int tail = 0;
    // GCM has no padding, so this adds no bytes; it completes the tag, which can be read only
    // afterwards.
    if (EVP_EncryptFinal_ex(ctx.get(), body + written, &tail) != 1)
        fail("EVP_EncryptFinal_ex");
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kEnvelopeTagSize),
                            body + plaintext.size()) != 1)
        fail("EVP_CTRL_GCM_GET_TAG");
    envelope[0] = kEnvelopeMagic[0];
    envelope[1] = kEnvelopeMagic[1];
    envelope[2] = kEnvelopeVersion;
    return envelope;
}

std::optional<Bytes> AeadCipher::decrypt(ByteView envelope, ByteView aad) const
{
    // This check also guarantees at least 31 bytes, so the subtraction below cannot wrap; exactly
    // 31 gives an empty body.
    if (!isAesGcmEnvelope(envelope))
        return std::nullopt;
    const std::uint8_t* iv = envelope.data() + kEnvelopeHeaderSize;
    const ByteView body = envelope.subspan(kEnvelopeHeaderSize + kEnvelopeIvSize,
                                           envelope.size() - kEnvelopeOverhead);
    // The tag is copied because the control call takes a non-const pointer and the envelope view
    // is read-only.
    std::uint8_t tag[kEnvelopeTagSize];
    std::copy_n(envelope.end() - kEnvelopeTagSize, kEnvelopeTagSize, tag);

    detail::EvpCipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    if (!ctx)
        fail("EVP_CIPHER_CTX_new");
    if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1)
        fail("EVP_DecryptInit_ex (cipher)");
    if (EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key_.data(), iv) != 1)
        fail("EVP_DecryptInit_ex (key/iv)");
    int written = 0;
    if (!aad.empty()
        && EVP_DecryptUpdate(ctx.get(), nullptr, &written, aad.data(), checkedLength(aad.size())) != 1)
        fail("EVP_DecryptUpdate (aad)");
    // The update below fills this buffer before the tag has been checked, so it must not leave the
    // function until the final call succeeds.
    Bytes plaintext(body.size());
    written = 0;
    if (EVP_DecryptUpdate(ctx.get(), plaintext.data(), &written, body.data(), checkedLength(body.size())) != 1)
        fail("EVP_DecryptUpdate");
    // The expected tag must be in place before the final call, which does the comparison.
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kEnvelopeTagSize), tag) != 1)
        fail("EVP_CTRL_GCM_SET_TAG");
    int tail = 0;
    if (EVP_DecryptFinal_ex(ctx.get(), plaintext.data() + written, &tail) != 1) {
        // A tag mismatch is an answer, not an error: leave no trace of it in
        // the thread's error queue and no half-opened plaintext behind.
        detail::drainErrorQueue();
        detail::cleanse(plaintext.data(), plaintext.size());
        return std::nullopt;
    }
    return plaintext;
}

bool isAesGcmEnvelope(ByteView bytes) noexcept
{
    // The size is tested first, so the indexing never reads past a short input.
    return bytes.size() >= kEnvelopeOverhead && bytes[0] == kEnvelopeMagic[0]
        && bytes[1] == kEnvelopeMagic[1] && bytes[2] == kEnvelopeVersion;
}

namespace detail {

namespace {

AeadCipher cipherFor(std::string_view password, std::string_view info)
{
    // The empty second argument is the salt, so the same password and info give the same key each
    // time and both ends can derive it independently.
    SecureBuffer key = kdf::hkdf(asBytes(password), {}, asBytes(info), kAeadKeySize);
    return AeadCipher(std::move(key));
}

AeadCipher wireCipher(std::string_view password)
{
    return cipherFor(password, kWireInfo);
}

// The optional must hold a value, which both callers check first. The plaintext buffer is wiped
// once its contents are in the string.
std::string toText(std::optional<Bytes>&& bytes)
{
    std::string text = asString(*bytes);
    cleanse(bytes->data(), bytes->size());
    return text;
}

} // namespace

std::string wireEncrypt(std::string_view password, std::string_view text)
{
    return asString(wireCipher(password).encrypt(asBytes(text)));
}

std::optional<std::string> wireDecrypt(std::string_view password, std::string_view envelope)
{
    auto plaintext = wireCipher(password).decrypt(asBytes(envelope));
    if (!plaintext)
        return std::nullopt;
    return toText(std::move(plaintext));
}

std::string wrapSecret(std::string_view masterPassword, std::string_view secret)
{
    return encoding::b64(cipherFor(masterPassword, kSecretWrapInfo).encrypt(asBytes(secret)));
}

std::optional<std::string> unwrapEmbeddedSecret(std::string_view masterPassword,
                                                std::string_view base64Envelope)
{
    // Malformed base64 and an envelope that fails to authenticate both come back as no value, so
    // the caller cannot tell them apart.
    const auto envelope = encoding::unb64(base64Envelope);
    if (!envelope)
        return std::nullopt;
    auto plaintext = cipherFor(masterPassword, kSecretWrapInfo).decrypt(*envelope);
    if (!plaintext)
        return std::nullopt;
    return toText(std::move(plaintext));
}

} // namespace detail

} // namespace orv::crypto
