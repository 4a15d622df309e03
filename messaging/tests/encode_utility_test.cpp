/*
 * Pins the hex, base64, base64url and quoted-printable conversions of encode_utility to exact
 * texts. Encoders take a pointer and a length and return a string; decoders take a text, return an
 * array and report its size through a reference. The helper decoded() turns that pair into a
 * string, so one table can check both directions.
 */
#include "encode_utility.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// Runs one decoder and takes ownership of the bytes it returns.
template <class Decoder>
std::string decoded(Decoder decoder, const std::string& text)
{
    // A start value no row produces exposes a decoder that leaves the length unset.
    std::size_t length = 12345;
    std::unique_ptr<unsigned char[]> bytes(decoder(text, length));
    // The pointer may be null when the length is 0, so it is not handed to std::string then.
    return length == 0 ? std::string() : std::string(reinterpret_cast<const char*>(bytes.get()), length);
}

std::string repeat(const std::string& piece, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

const unsigned char* u(const std::string& s)
{
    // The pointer lives only as long as the string, so pass a named string, not a temporary kept
    // for later.
    return reinterpret_cast<const unsigned char*>(s.data());
}

TEST(EncodeUtility, EncodingsBothWays)
{
    // The last row is 33 groups of "zzz", each "enp6", plus one "z", which gives "eg==": 136
    // characters, long enough to reveal inserted line breaks.
    struct Row {
        std::string bytes;
        std::string hex;
        std::string base64;
        std::string base64url;
    } rows[] = {
        {std::string("\x00\xAB", 2), "00ab", "AKs=", "AKs"},
        {"abc", "616263", "YWJj", "YWJj"},
        {"abcd", "61626364", "YWJjZA==", "YWJjZA"},  // six characters: "==" is put back
        {"\xFB\xFF", "fbff", "+/8=", "-_8"},
        {"", "", "", ""},
        {std::string(100, 'z'), repeat("7a", 100), repeat("enp6", 33) + "eg==", repeat("enp6", 33) + "eg"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.hex);
        const std::size_t n = row.bytes.size();
        EXPECT_EQ(encode_utility::toHex(u(row.bytes), n), row.hex);
        EXPECT_EQ(encode_utility::toBase64(u(row.bytes), n), row.base64);  // one line, no breaks
        EXPECT_EQ(encode_utility::toBase64Url(u(row.bytes), n), row.base64url);
        EXPECT_EQ(decoded(encode_utility::fromHex, row.hex), row.bytes);
        EXPECT_EQ(decoded(encode_utility::fromBase64, row.base64), row.bytes);
        EXPECT_EQ(decoded(encode_utility::fromBase64Url, row.base64url), row.bytes);
    }
}

TEST(EncodeUtility, HexReadingEdgeCases)
{
    struct Row {
        const char* text;
        std::string bytes;
    } rows[] = {
        {"0A1", "\x0A"},        // a last odd character is ignored
        {"zz", std::string(1, '\0')},
        {"AB", "\xAB"},         // either case
        {"a ", "\x0A"},         // second character not a digit: the first alone
        {" f", "\x0F"},         // leading white space skipped
    };
    for (const Row& row : rows)
        EXPECT_EQ(decoded(encode_utility::fromHex, row.text), row.bytes) << row.text;
}

TEST(EncodeUtility, EmptyBase64GivesNullAndZero)
{
    // Starts at 5 to show that the decoder itself writes the 0.
    std::size_t length = 5;
    EXPECT_EQ(encode_utility::fromBase64("", length), nullptr);
    EXPECT_EQ(length, 0u);
}

TEST(EncodeUtility, QuotedPrintableStyle)
{
    EXPECT_EQ(encode_utility::toQPrint("a b=c"), "a_b=3dc");
    // A literal underscore must be escaped as =5f, because a plain one stands for a space.
    EXPECT_EQ(encode_utility::toQPrint("\t_\xE9"), "=09=5f=e9");
}

}  // namespace
