// The library's cryptographic toolbox: a self-wiping byte buffer, text
// encodings, digests, key derivation and the one exception type that every
// cryptographic failure raises. Everything goes through OpenSSL 3's libcrypto.
#pragma once

#include "jvmp_utilities.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct evp_md_ctx_st;
struct evp_kdf_ctx_st;
struct evp_kdf_st;
struct evp_cipher_ctx_st;

namespace orv::crypto {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// The bytes of a text, for the functions that take a byte span.
inline ByteView asBytes(std::string_view text) noexcept
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

inline std::string asString(ByteView bytes)
{
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

namespace detail {

// Allocator that wipes every block before it goes back to the heap, so that
// neither growth nor destruction leaves key material behind.
template <typename T>
struct WipingAllocator {
    using value_type = T;
    WipingAllocator() noexcept = default;
    template <typename U>
    WipingAllocator(const WipingAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
    void deallocate(T* p, std::size_t n) noexcept;
    template <typename U>
    bool operator==(const WipingAllocator<U>&) const noexcept { return true; }
};

void cleanse(void* p, std::size_t n) noexcept;

template <typename T>
void WipingAllocator<T>::deallocate(T* p, std::size_t n) noexcept
{
    cleanse(p, n * sizeof(T));
    std::allocator<T>{}.deallocate(p, n);
}

} // namespace detail

// A growable byte sequence for key material. wipe() zeroes the bytes in use;
// every block the buffer releases (on growth or destruction) is zeroed first.
class SecureBuffer {
public:
    SecureBuffer() = default;
    explicit SecureBuffer(std::size_t size) : bytes_(size) {}
    explicit SecureBuffer(ByteView bytes) : bytes_(bytes.begin(), bytes.end()) {}
    SecureBuffer(const SecureBuffer&) = default;
    SecureBuffer(SecureBuffer&&) noexcept = default;
    SecureBuffer& operator=(const SecureBuffer& other)
    {
        if (this != &other) {
            wipe();
            bytes_ = other.bytes_;
        }
        return *this;
    }
    SecureBuffer& operator=(SecureBuffer&& other) noexcept
    {
        if (this == &other)
            return *this;
        wipe();
        bytes_ = std::move(other.bytes_);
        return *this;
    }
    ~SecureBuffer() { wipe(); }

    void wipe() noexcept { detail::cleanse(bytes_.data(), bytes_.size()); }

    std::uint8_t* data() noexcept { return bytes_.data(); }
    const std::uint8_t* data() const noexcept { return bytes_.data(); }
    std::size_t size() const noexcept { return bytes_.size(); }
    std::size_t capacity() const noexcept { return bytes_.capacity(); }
    bool empty() const noexcept { return bytes_.empty(); }
    void resize(std::size_t size) { bytes_.resize(size); }
    void append(ByteView bytes) { bytes_.insert(bytes_.end(), bytes.begin(), bytes.end()); }
    std::uint8_t* begin() noexcept { return bytes_.data(); }
    std::uint8_t* end() noexcept { return bytes_.data() + bytes_.size(); }
    const std::uint8_t* begin() const noexcept { return bytes_.data(); }
    const std::uint8_t* end() const noexcept { return bytes_.data() + bytes_.size(); }

    ByteView view() const noexcept { return {bytes_.data(), bytes_.size()}; }
    operator ByteView() const noexcept { return view(); }
    // A copy of the bytes as a text, for the callers that need one (the
    // copy is theirs to keep or clear).
    std::string str() const { return asString(view()); }

private:
    std::vector<std::uint8_t, detail::WipingAllocator<std::uint8_t>> bytes_;
};

enum class Hash : int { Sha1 = 0, Sha256 = 1, Sha384 = 2 };

enum class ErrorCode : int {
    NotInitialized = 0,
    BadKeyLength = 1,
    OpenSslFailure = 2,
    UnsupportedAlgorithm = 3,
    Internal = 4,
};

// "Unknown" for a value outside the enumeration.
const char* errorCodeName(ErrorCode code) noexcept;

// Every cryptographic failure; what() reads "[crypto:<code name>] <text>".
class CryptoError : public Exception {
public:
    CryptoError(ErrorCode code, const std::string& message);
    ~CryptoError() override;
    ErrorCode code() const noexcept { return code_; }

private:
    ErrorCode code_;
};

namespace detail {

struct EvpMdCtxDeleter { void operator()(evp_md_ctx_st* p) const noexcept; };
struct EvpKdfCtxDeleter { void operator()(evp_kdf_ctx_st* p) const noexcept; };
struct EvpKdfDeleter { void operator()(evp_kdf_st* p) const noexcept; };
struct EvpCipherCtxDeleter { void operator()(evp_cipher_ctx_st* p) const noexcept; };

using EvpMdCtxPtr = std::unique_ptr<evp_md_ctx_st, EvpMdCtxDeleter>;
using EvpKdfCtxPtr = std::unique_ptr<evp_kdf_ctx_st, EvpKdfCtxDeleter>;
using EvpKdfPtr = std::unique_ptr<evp_kdf_st, EvpKdfDeleter>;
using EvpCipherCtxPtr = std::unique_ptr<evp_cipher_ctx_st, EvpCipherCtxDeleter>;

// Empties the calling thread's OpenSSL error queue; its texts joined by "; ".
std::string drainErrorQueue();

} // namespace detail

namespace encoding {

inline constexpr char kUpper[] = "0123456789ABCDEF";
inline constexpr char kDigits[] = "0123456789abcdef";

std::string toHex(ByteView bytes, bool upper = false);
// Digits are read in pairs from the start; a final odd digit is ignored and a
// pair with a non-hex character gives no value.
std::optional<Bytes> fromHex(std::string_view text);
// "0x01,0xab," for the bytes 01 AB (a comma follows every byte).
std::string toHexForC(ByteView bytes);
std::string b64(ByteView bytes);
// No value for an empty text, else what B64Decode yields (possibly nothing).
std::optional<Bytes> unb64(std::string_view text);
// Swaps the two 4-bit halves of every byte.
std::string nibbleSwap(std::string_view text);
std::string ivgEnc(std::string_view text);
std::optional<std::string> ivgDec(std::string_view text);

} // namespace encoding

Bytes digest(Hash hash, ByteView bytes);
std::array<std::uint8_t, 20> sha1(ByteView bytes);
std::string hexSha1(ByteView bytes, bool upper = false);

namespace kdf {

struct Pbkdf2Params {
    std::uint32_t iterations;
    std::size_t keyLength;
};

// HKDF over SHA-256; an empty salt or info is left out of the derivation's
// parameters (an absent salt is 32 zero bytes by the HKDF rule).
SecureBuffer hkdf(ByteView ikm, ByteView salt, ByteView info, std::size_t length);
SecureBuffer pbkdf2(std::string_view password, ByteView salt, Pbkdf2Params params);
Bytes randomSalt(std::size_t length);

} // namespace kdf

} // namespace orv::crypto

// Standard base64 (RFC 4648 alphabet, "=" padding, no line breaks).
std::string B64Encode(const std::string& bytes);
// Decodes up to the first "=" or the first character outside the alphabet;
// never fails (a lone trailing character gives nothing).
std::string B64Decode(const std::string& text);
