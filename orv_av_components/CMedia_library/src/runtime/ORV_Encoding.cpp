/*
 * Converts bytes to Base64 and hexadecimal text and back. Base64 goes through OpenSSL's block
 * functions piece by piece, after the decoder has stripped white space and checked the alphabet
 * and padding itself; hexadecimal is done by hand, digit by digit. Both decoders build their
 * result in a local vector and move it to the caller's at the very end, so a failure leaves the
 * caller's data as it was.
 */
#include "ORV_Encoding.h"

#include <openssl/evp.h>

#include <algorithm>

namespace {

// OpenSSL's block coders take an int length: long inputs go in pieces that
// keep whole Base64 groups (3 bytes, 4 characters).
constexpr std::size_t kEncodePiece = 3 * (1u << 20);
constexpr std::size_t kDecodePiece = 4 * (1u << 20);

bool isBase64Symbol(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

const char* ORV_DecodeResultText(ORV_DecodeResult result) {
    switch (result) {
    case ORV_DecodeResult::Ok: return "ok";
    case ORV_DecodeResult::BadLength: return "the text has an incomplete group";
    case ORV_DecodeResult::BadCharacter: return "the text holds a character outside the alphabet";
    case ORV_DecodeResult::BadPadding: return "the text holds misplaced padding";
    }
    return "unknown";
}

std::string ORV_Base64Encode(const void* data, std::size_t size) {
    const auto* in = static_cast<const unsigned char*>(data);
    // Each started group of 3 bytes takes 4 characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
    std::string text((size + 2) / 3 * 4, '\0');
    std::size_t written = 0;
    for (std::size_t done = 0; done < size; done += kEncodePiece) {
        // Every piece but the last is a multiple of 3 bytes, so "=" cannot appear in the middle of
        // the text.
        const std::size_t n = std::min(kEncodePiece, size - done);
        // EVP_EncodeBlock writes a terminating zero after the group text.
        std::vector<unsigned char> piece((n + 2) / 3 * 4 + 1);
        // The returned length leaves out the terminating zero, which stays behind in piece.
        const int got = EVP_EncodeBlock(piece.data(), in + done, static_cast<int>(n));
        text.replace(written, static_cast<std::size_t>(got), reinterpret_cast<const char*>(piece.data()),
                     static_cast<std::size_t>(got));
        written += static_cast<std::size_t>(got);
    }
    return text;
}

ORV_DecodeResult ORV_Base64Decode(std::string_view text, std::vector<unsigned char>& out) {
    std::string symbols;
    symbols.reserve(text.size());
    std::size_t padding = 0;
    for (const char c : text) {
        if (isSpace(c))
            continue;
        if (c == '=') {
            ++padding;
        } else if (!isBase64Symbol(c)) {
            return ORV_DecodeResult::BadCharacter;
        } else if (padding) {
            return ORV_DecodeResult::BadPadding;  // data after "="
        }
        // "=" is kept as well, since the length check and the block decoder both need whole groups
        // of four.
        symbols += c;
    }
    if (symbols.size() % 4 != 0)
        return ORV_DecodeResult::BadLength;
    // With whole groups, nothing after the first "=" and at most two of them, the padding lies in
    // the last group. The final subtraction therefore cannot go below zero.
    if (padding > 2)
        return ORV_DecodeResult::BadPadding;

    std::vector<unsigned char> bytes(symbols.size() / 4 * 3);
    std::size_t written = 0;
    for (std::size_t done = 0; done < symbols.size(); done += kDecodePiece) {
        const std::size_t n = std::min(kDecodePiece, symbols.size() - done);
        // Padding counts as zero bits here: its bytes are cut off below.
        const int got = EVP_DecodeBlock(bytes.data() + written,
                                        reinterpret_cast<const unsigned char*>(symbols.data() + done),
                                        static_cast<int>(n));
        if (got < 0)
            return ORV_DecodeResult::BadCharacter;
        written += static_cast<std::size_t>(got);
    }
    // The decoder yields 3 bytes per group, padded or not: "TQ==" gives 3 bytes, and taking off 2
    // for the padding leaves the single byte "M". Empty text gives an empty result and Ok.
    bytes.resize(written - padding);
    out = std::move(bytes);
    return ORV_DecodeResult::Ok;
}

std::string ORV_HexEncode(const void* data, std::size_t size) {
    static constexpr char kDigits[] = "0123456789abcdef";
    const auto* in = static_cast<const unsigned char*>(data);
    std::string text(2 * size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        // High half first: 0x4F becomes "4f".
        text[2 * i] = kDigits[in[i] >> 4];
        text[2 * i + 1] = kDigits[in[i] & 0x0F];
    }
    return text;
}

int ORV_HexDigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

ORV_DecodeResult ORV_HexDecode(std::string_view text, std::vector<unsigned char>& out) {
    if (text.size() % 2 != 0)
        return ORV_DecodeResult::BadLength;
    std::vector<unsigned char> bytes(text.size() / 2);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const int high = ORV_HexDigitValue(text[2 * i]);
        const int low = ORV_HexDigitValue(text[2 * i + 1]);
        // White space is not skipped here, unlike in Base64; it counts as a bad character.
        if (high < 0 || low < 0)
            return ORV_DecodeResult::BadCharacter;
        bytes[i] = static_cast<unsigned char>(high << 4 | low);
    }
    out = std::move(bytes);
    return ORV_DecodeResult::Ok;
}
