// Byte-to-text encodings: hexadecimal, Base64, URL-safe Base64, plain copies
// and a quoted-printable style escape.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The byte arrays the decoders return are allocated with new[] and owned by
// the caller (delete[]); their length comes back through `length`.
struct encode_utility {
    static std::string toHex(const unsigned char* bytes, std::size_t length);
    static std::string toBase64(const unsigned char* bytes, std::size_t length);
    static std::string toBase64Url(const unsigned char* bytes, std::size_t length);
    static std::string toAscii(const unsigned char* bytes, std::size_t length);

    static unsigned char* fromHex(const std::string& text, std::size_t& length);
    static unsigned char* fromBase64(const std::string& text, std::size_t& length);
    static unsigned char* fromBase64Url(const std::string& text, std::size_t& length);
    static unsigned char* fromAscii(const std::string& text, std::size_t& length);

    static std::string toQPrint(const std::string& text);

    // The value of one hexadecimal digit (either case); -1 for any other
    // character.
    static int hexDigit(unsigned char c);

    // The same encodings from bytes held in a string to a string, for the
    // body codec.
    static std::string hex_encode(std::string_view bytes);
    static std::string hex_decode(std::string_view text);
    static std::string base64_encode(std::string_view bytes);
    static std::string base64_decode(std::string_view text);
};
