/*
 * Turns bytes into hex, base64, URL-safe base64 and a quoted-printable style text, and reads the
 * first three back. The functions on strings do the conversions; those taking or returning a
 * pointer and a length wrap them, and the returning ones hand their result out through copy_out.
 * Decoders report no error: unreadable hex digits count as 0, and base64 ends where OpenSSL stops
 * reading. Base64 is encoded by hand but decoded through an OpenSSL BIO chain. No state is kept
 * between calls.
 */
#include "encode_utility.h"

#include <openssl/bio.h>
#include <openssl/evp.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr char kBase64Digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Frees every BIO linked behind the one held, so owning the head of a chain is enough.
struct bio_deleter {
    void operator()(BIO* bio) const { BIO_free_all(bio); }
};
using bio_ptr = std::unique_ptr<BIO, bio_deleter>;

bool is_space(unsigned char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// One pair of characters read as an unsigned hexadecimal number the way the
// C library reads one: leading white space skipped, an optional sign, then
// digits up to the first other character; no digits give 0.  The low 8 bits
// are the byte.
unsigned char hex_pair_value(const char* pair)
{
    std::size_t i = 0;
    while (i < 2 && is_space(static_cast<unsigned char>(pair[i])))
        ++i;
    bool negative = false;
    if (i < 2 && (pair[i] == '+' || pair[i] == '-')) {
        negative = pair[i] == '-';
        ++i;
    }
    unsigned value = 0;
    bool any = false;
    for (; i < 2; ++i) {
        const int digit = encode_utility::hexDigit(static_cast<unsigned char>(pair[i]));
        // The digits before the bad character still count: "4g" gives 4, while "g4" gives 0.
        if (digit < 0)
            break;
        value = value * 16 + static_cast<unsigned>(digit);
        any = true;
    }
    if (!any)
        return 0;
    // A minus sign wraps modulo 256, so "-1" becomes 255.
    return static_cast<unsigned char>(negative ? 0u - value : value);
}

// The caller owns the returned array and must release it with delete[]. Empty bytes give null and
// length 0, so a decoder's caller cannot tell empty input from input that decoded to nothing.
unsigned char* copy_out(const std::string& bytes, std::size_t& length)
{
    length = bytes.size();
    if (bytes.empty())
        return nullptr;
    auto* out = new unsigned char[bytes.size()];
    std::memcpy(out, bytes.data(), bytes.size());
    return out;
}

}  // namespace

std::string encode_utility::hex_encode(std::string_view bytes)
{
    std::string out;
    out.resize(bytes.size() * 2);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        out[2 * i] = kHexDigits[b >> 4];
        out[2 * i + 1] = kHexDigits[b & 0x0F];
    }
    return out;
}

std::string encode_utility::hex_decode(std::string_view text)
{
    std::string out;
    out.resize(text.size() / 2);
    // The bound needs both characters of a pair, so an odd last character is dropped: "abc"
    // decodes to the single byte 0xab.
    for (std::size_t i = 0; 2 * i + 1 < text.size(); ++i)
        out[i] = static_cast<char>(hex_pair_value(text.data() + 2 * i));
    return out;
}

std::string encode_utility::base64_encode(std::string_view bytes)
{
    std::string text;
    // Each started group of three bytes takes four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
    text.reserve((bytes.size() + 2) / 3 * 4);
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t group = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | in[i + 2];
        text += kBase64Digits[(group >> 18) & 0x3F];
        text += kBase64Digits[(group >> 12) & 0x3F];
        text += kBase64Digits[(group >> 6) & 0x3F];
        text += kBase64Digits[group & 0x3F];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        // One or two bytes remain, and the missing low bits stay zero. The single byte "M" (0x4D)
        // yields the indexes 19 and 16, then two pads: "TQ==".
        std::uint32_t group = std::uint32_t{in[i]} << 16;
        if (rest == 2)
            group |= std::uint32_t{in[i + 1]} << 8;
        text += kBase64Digits[(group >> 18) & 0x3F];
        text += kBase64Digits[(group >> 12) & 0x3F];
        text += rest == 2 ? kBase64Digits[(group >> 6) & 0x3F] : '=';
        text += '=';
    }
    return text;
}

std::string encode_utility::base64_decode(std::string_view text)
{
    // BIO_new_mem_buf takes its length as an int, so a longer text is refused before the cast
    // below.
    if (text.empty() || text.size() > INT_MAX)
        return {};
    BIO* b64 = BIO_new(BIO_f_base64());
    if (b64 == nullptr)
        return {};
    bio_ptr chain(b64);
    // The memory BIO reads the caller's characters in place without copying them; text outlives
    // the chain, which ends with this function.
    BIO* mem = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
    if (mem == nullptr)
        return {};
    // From here chain frees mem as well; on the early return above it frees b64 alone.
    BIO_push(b64, mem);
    // Without this flag the filter expects base64 broken into lines ended by newlines; the encoder
    // above writes one unbroken line.
    BIO_set_flags(b64, BIO_FLAGS_BASE64_NO_NL);

    std::string out;
    char piece[256];
    for (;;) {
        const int got = BIO_read(b64, piece, sizeof piece);
        // End of data and a decoding error both end the loop, and the bytes read so far are kept.
        if (got <= 0)
            break;
        out.append(piece, static_cast<std::size_t>(got));
    }
    return out;
}

std::string encode_utility::toHex(const unsigned char* bytes, std::size_t length)
{
    // With length 0 the pointer is never used, so it may be null.
    if (length == 0)
        return {};
    return hex_encode(std::string_view(reinterpret_cast<const char*>(bytes), length));
}

std::string encode_utility::toBase64(const unsigned char* bytes, std::size_t length)
{
    if (length == 0)
        return {};
    return base64_encode(std::string_view(reinterpret_cast<const char*>(bytes), length));
}

// Translates the standard alphabet and drops the padding, so "TQ==" becomes "TQ"; fromBase64Url
// restores both.
std::string encode_utility::toBase64Url(const unsigned char* bytes, std::size_t length)
{
    std::string text = toBase64(bytes, length);
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '+')
            out.push_back('-');
        else if (c == '/')
            out.push_back('_');
        else if (c != '=')
            out.push_back(c);
    }
    return out;
}

std::string encode_utility::toAscii(const unsigned char* bytes, std::size_t length)
{
    if (length == 0)
        return {};
    return std::string(reinterpret_cast<const char*>(bytes), length);
}

int encode_utility::hexDigit(unsigned char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

unsigned char* encode_utility::fromHex(const std::string& text, std::size_t& length)
{
    return copy_out(hex_decode(text), length);
}

unsigned char* encode_utility::fromBase64(const std::string& text, std::size_t& length)
{
    return copy_out(base64_decode(text), length);
}

unsigned char* encode_utility::fromBase64Url(const std::string& text, std::size_t& length)
{
    std::string padded = text;
    for (char& c : padded) {
        if (c == '-')
            c = '+';
        else if (c == '_')
            c = '/';
    }
    // The decoder works on groups of four characters, so the dropped padding is put back: "TQ"
    // becomes "TQ==".
    while (padded.size() % 4 != 0)
        padded.push_back('=');
    return fromBase64(padded, length);
}

unsigned char* encode_utility::fromAscii(const std::string& text, std::size_t& length)
{
    return copy_out(text, length);
}

std::string encode_utility::toQPrint(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (b == ' ') {
            // A blank becomes an underscore, which is why a real underscore has to be escaped
            // below: "a_b c" gives "a=5fb_c".
            out.push_back('_');
        } else if (b >= 32 && b <= 126 && b != '=' && b != '_') {
            out.push_back(c);
        } else {
            out.push_back('=');
            out.push_back(kHexDigits[b >> 4]);
            out.push_back(kHexDigits[b & 0x0F]);
        }
    }
    return out;
}
