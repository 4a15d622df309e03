// Base64 and hexadecimal text: RFC 4648's vectors, refusals of malformed
// text, and Python's base64 module as an independent oracle.
#include "ORV_Encoding.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

// Building a string lets the tests compare decoded bytes by length and content, zero bytes
// included.
std::string asText(const std::vector<unsigned char>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Binary mode keeps line ends as written. A file that cannot be opened reads as an empty string,
// so for a non-empty input a missing result shows up as a mismatch.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(ORV_Encoding, Rfc4648Vectors) {
    // Columns are the plain text, its Base64 form and its lower-case hex form; each row is checked
    // in both directions.
    const char* vectors[][3] = {
        {"", "", ""},
        {"f", "Zg==", "66"},
        {"fo", "Zm8=", "666f"},
        {"foo", "Zm9v", "666f6f"},
        {"foob", "Zm9vYg==", "666f6f62"},
        {"fooba", "Zm9vYmE=", "666f6f6261"},
        {"foobar", "Zm9vYmFy", "666f6f626172"},
    };
    for (const auto& v : vectors) {
        const std::string bytes = v[0];
        EXPECT_EQ(ORV_Base64Encode(bytes), v[1]);
        EXPECT_EQ(ORV_HexEncode(bytes.data(), bytes.size()), v[2]);
        // The stale 'x' proves that decoding replaces the vector instead of appending to it. In
        // the first row, empty text has to clear it.
        std::vector<unsigned char> out{'x'};
        ASSERT_EQ(ORV_Base64Decode(v[1], out), ORV_DecodeResult::Ok) << v[1];
        EXPECT_EQ(asText(out), bytes);
        out = {'x'};
        ASSERT_EQ(ORV_HexDecode(v[2], out), ORV_DecodeResult::Ok) << v[2];
        EXPECT_EQ(asText(out), bytes);
    }
    // These values reach the zero byte, the top bit and both special Base64 characters. 00 7F 80
    // splits into the six-bit groups 0, 7, 62, 0, which is "AH+A"; FB FF gives 62, 63, 60 and one
    // pad, which is "+/8=".
    const unsigned char all[] = {0x00, 0x7F, 0x80, 0xFB, 0xFF};
    EXPECT_EQ(ORV_Base64Encode(all, sizeof all), "AH+A+/8=");
    EXPECT_EQ(ORV_HexEncode(all, sizeof all), "007f80fbff");
}

TEST(ORV_Encoding, Base64DecodingSkipsWhiteSpaceAndRefusesMalformedText) {
    // Blanks and line ends may stand anywhere, even between two pads. "Zm9v!" has five characters
    // yet reports BadCharacter, so a foreign character outranks a wrong length. Pads count toward
    // the length: "Zg=" is one short, while "Z===" has four characters and fails on the padding
    // itself.
    const struct {
        const char* text;
        ORV_DecodeResult result;
        const char* bytes;
    } cases[] = {
        {"Zm9v YmFy", ORV_DecodeResult::Ok, "foobar"},
        {" Zm9v\r\nYmE=\t", ORV_DecodeResult::Ok, "fooba"},
        {"Zg= =", ORV_DecodeResult::Ok, "f"},
        {"Zm9", ORV_DecodeResult::BadLength, ""},
        {"Zg", ORV_DecodeResult::BadLength, ""},
        {"Zg=", ORV_DecodeResult::BadLength, ""},
        {"Zm9v!", ORV_DecodeResult::BadCharacter, ""},
        {"Zm9-", ORV_DecodeResult::BadCharacter, ""},  // URL-safe alphabet
        {"Zm9_", ORV_DecodeResult::BadCharacter, ""},
        {"Zg==Zg==", ORV_DecodeResult::BadPadding, ""},
        {"Z===", ORV_DecodeResult::BadPadding, ""},
        {"====", ORV_DecodeResult::BadPadding, ""},
        {"=Zm9", ORV_DecodeResult::BadPadding, ""},
        {"Zm=v", ORV_DecodeResult::BadPadding, ""},
    };
    for (const auto& c : cases) {
        // The preset content must survive a refusal: a failed decode leaves the caller's vector as
        // it was.
        std::vector<unsigned char> out{'k', 'e', 'p', 't'};
        EXPECT_EQ(ORV_Base64Decode(c.text, out), c.result) << c.text;
        EXPECT_EQ(asText(out), c.result == ORV_DecodeResult::Ok ? c.bytes : "kept") << c.text;
    }
    std::vector<unsigned char> out;
    // The explicit length 5 keeps the zero byte in the view; without it the view would end at the
    // zero and the text would be a valid "foo".
    EXPECT_EQ(ORV_Base64Decode(std::string_view("Zm9v\0", 5), out), ORV_DecodeResult::BadCharacter)
        << "a zero byte inside the text";
    EXPECT_STREQ(ORV_DecodeResultText(ORV_DecodeResult::BadPadding), "the text holds misplaced padding");
}

TEST(ORV_Encoding, HexDecodingTakesEitherCaseAndRefusesMalformedText) {
    // Unlike Base64, hex text may hold no white space. The refused prefix and sign rows have an
    // even length, so the character itself must cause the refusal, not the length.
    const struct {
        const char* text;
        ORV_DecodeResult result;
        std::vector<unsigned char> bytes;
    } cases[] = {
        {"00ffA1b2", ORV_DecodeResult::Ok, {0x00, 0xFF, 0xA1, 0xB2}},
        {"abc", ORV_DecodeResult::BadLength, {}},
        {"0g", ORV_DecodeResult::BadCharacter, {}},
        {" 1", ORV_DecodeResult::BadCharacter, {}},
        {"0x12", ORV_DecodeResult::BadCharacter, {}},
        {"-1", ORV_DecodeResult::BadCharacter, {}},
    };
    for (const auto& c : cases) {
        std::vector<unsigned char> out{9};
        EXPECT_EQ(ORV_HexDecode(c.text, out), c.result) << c.text;
        EXPECT_EQ(out, c.result == ORV_DecodeResult::Ok ? c.bytes : std::vector<unsigned char>{9}) << c.text;
    }
    // Tries each byte value, including those that turn negative where char is signed. isxdigit
    // gets the int from 0 to 255, which is the range it is defined for.
    for (int c = 0; c < 256; ++c) {
        const bool digit = std::isxdigit(c) != 0;
        EXPECT_EQ(ORV_HexDigitValue(static_cast<char>(c)) >= 0, digit) << c;
    }
}

// Random bytes of many lengths, and one longer than the pieces the encoder
// hands to OpenSSL, against Python's base64 and hex.
TEST(ORV_Encoding, MatchesPythonOnRandomBytes) {
    const char* python = std::getenv("ORV_PYTHON");
    if (!python || !*python)
        FAIL() << "ORV_PYTHON is not set (CTest sets it)";
    // The process id in the name keeps test processes that run at the same time out of each
    // other's files.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("orv_encoding_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // A fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 random(7);
    std::vector<std::string> inputs;
    // Lengths 0 to 69 cover the three possible remainders modulo 3, and so no, one and two pads.
    // The long input added below has 3145733 bytes, remainder 2, and ends in one pad.
    for (size_t n = 0; n < 70; ++n)
        inputs.emplace_back(n, '\0');
    inputs.emplace_back(3 * (1u << 20) + 5, '\0');
    for (size_t i = 0; i < inputs.size(); ++i) {
        for (char& b : inputs[i])
            b = static_cast<char>(random());
        // The temporary stream is closed at the end of this statement, so the data is on file
        // before Python reads it.
        std::ofstream(dir / std::to_string(i), std::ios::binary) << inputs[i];
    }
    // For every file n: n.b64 and n.hex.
    const std::string command = std::string(python) +
                                " -c \"import base64,sys,pathlib\n"
                                "for p in pathlib.Path(sys.argv[1]).iterdir():\n"
                                "  d=p.read_bytes(); p.with_suffix('.b64').write_bytes(base64.b64encode(d));"
                                " p.with_suffix('.hex').write_text(d.hex())\" " +
                                dir.string();
    ASSERT_EQ(std::system(command.c_str()), 0);
    for (size_t i = 0; i < inputs.size(); ++i) {
        const std::string& bytes = inputs[i];
        const std::string base64 = readFile(dir / (std::to_string(i) + ".b64"));
        const std::string hex = readFile(dir / (std::to_string(i) + ".hex"));
        const size_t size = bytes.size();
        EXPECT_EQ(ORV_Base64Encode(bytes), base64) << size;
        EXPECT_EQ(ORV_HexEncode(bytes.data(), bytes.size()), hex) << size;
        std::vector<unsigned char> out;
        ASSERT_EQ(ORV_Base64Decode(base64, out), ORV_DecodeResult::Ok) << size;
        // Comparing inside EXPECT_TRUE makes a failure print the size instead of the raw bytes.
        EXPECT_TRUE(asText(out) == bytes) << size;
        // The vector still holds the Base64 result, so this decode must replace it as well.
        ASSERT_EQ(ORV_HexDecode(hex, out), ORV_DecodeResult::Ok) << size;
        EXPECT_TRUE(asText(out) == bytes) << size;
    }
    std::filesystem::remove_all(dir);
}
