// Bytes as text: standard Base64 and hexadecimal, with decoders that refuse
// malformed text instead of guessing.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

enum class ORV_DecodeResult {
    Ok,
    BadLength,     // Base64: not a multiple of four; hex: an odd number of digits
    BadCharacter,  // outside the alphabet
    BadPadding,    // Base64: "=" other than in the last one or two places
};

// "ok", or what was wrong with the text.
const char* ORV_DecodeResultText(ORV_DecodeResult result);

// Base64 of RFC 4648 (alphabet with "+" and "/", "=" padding) on one line.
std::string ORV_Base64Encode(const void* data, std::size_t size);
inline std::string ORV_Base64Encode(std::string_view bytes) { return ORV_Base64Encode(bytes.data(), bytes.size()); }

// The bytes of a Base64 text; ASCII white space between characters is
// skipped. out is replaced only when the result is Ok.
ORV_DecodeResult ORV_Base64Decode(std::string_view text, std::vector<unsigned char>& out);

// Two lower-case digits per byte.
std::string ORV_HexEncode(const void* data, std::size_t size);

// The value of one hexadecimal digit (either case), -1 for any other character.
int ORV_HexDigitValue(char c);

// The bytes of a hexadecimal text (digits of either case, two per byte). out
// is replaced only when the result is Ok.
ORV_DecodeResult ORV_HexDecode(std::string_view text, std::vector<unsigned char>& out);
