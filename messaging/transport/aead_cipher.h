// The library's authenticated envelope (AES-256-GCM behind a three-byte
// header) and the two key schedules built on it.
//
//   0      2   3            15                15+n        31+n
//   +------+---+------------+-----------------+-----------+
//   | "OE" |01 |  IV (12)   | ciphertext (n)  |  tag (16) |
//   +------+---+------------+-----------------+-----------+
//
// The header is not authenticated; additional data enters the tag but is not
// stored. Stored or sent as text, an envelope is its standard base64.
#pragma once

#include "crypto.h"

#include <optional>
#include <string>
#include <string_view>

namespace orv::crypto {

inline constexpr std::uint8_t kEnvelopeMagic[2] = {'O', 'E'};
inline constexpr std::uint8_t kEnvelopeVersion = 0x01;
inline constexpr std::size_t kEnvelopeHeaderSize = 3;
inline constexpr std::size_t kEnvelopeIvSize = 12;
inline constexpr std::size_t kEnvelopeTagSize = 16;
inline constexpr std::size_t kEnvelopeOverhead = kEnvelopeHeaderSize + kEnvelopeIvSize + kEnvelopeTagSize;
inline constexpr std::size_t kAeadKeySize = 32;

class AeadCipher {
public:
    // Throws CryptoError BadKeyLength unless the key holds exactly 32 bytes.
    explicit AeadCipher(SecureBuffer key);

    // A fresh random IV per envelope. An empty aad means none.
    Bytes encrypt(ByteView plaintext, ByteView aad = {}) const;
    // No value for a short or foreign envelope or one that does not
    // authenticate; only failures of OpenSSL itself throw.
    std::optional<Bytes> decrypt(ByteView envelope, ByteView aad = {}) const;

private:
    SecureBuffer key_;
};

// Header check only; the tag is not verified.
bool isAesGcmEnvelope(ByteView bytes) noexcept;

namespace detail {

inline constexpr std::string_view kWireInfo = "orv:wire:v1";
inline constexpr std::string_view kSecretWrapInfo = "orv:secret-wrap:v1";

// Wire scheme: the key is HKDF-SHA256(password, no salt, "orv:wire:v1").
// The envelope is returned as raw bytes in a string, not base64.
std::string wireEncrypt(std::string_view password, std::string_view text);
std::optional<std::string> wireDecrypt(std::string_view password, std::string_view envelope);

// Secret-wrapping scheme: the key is HKDF-SHA256(master, no salt,
// "orv:secret-wrap:v1"); the envelope comes as base64 text.
std::string wrapSecret(std::string_view masterPassword, std::string_view secret);
std::optional<std::string> unwrapEmbeddedSecret(std::string_view masterPassword,
                                                std::string_view base64Envelope);

} // namespace detail

} // namespace orv::crypto
