// Primitives and encodings of the cryptography toolbox, checked against
// tables of known answers and against Python's `cryptography` package.
#include "crypto.h"
#include "crypto_test_support.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <optional>

using namespace orv::crypto;
using namespace std::string_literals;
using orv::test::hex;
using orv::test::oracle;
using orv::test::unhex;

namespace {

// The length comes from the view, so zero bytes survive if the caller passes a std::string with an
// explicit length; a bare literal would stop at the first one.
Bytes bytesOf(std::string_view text)
{
    return Bytes(text.begin(), text.end());
}

std::string allByteValues()
{
    // Holds 0 to 255 in order, zero included, so a round trip over it exercises each byte value.
    std::string all;
    for (int i = 0; i < 256; ++i)
        all += static_cast<char>(i);
    return all;
}

} // namespace

TEST(CryptoEncoding, HexBothCasesAndCForm)
{
    EXPECT_EQ(encoding::toHex(bytesOf(std::string("\x00\xff", 2))), "00ff");
    EXPECT_EQ(encoding::toHex(bytesOf(std::string("\x00\xff", 2)), true), "00FF");
    EXPECT_EQ(encoding::toHex({}), "");
    // The C form puts a comma after the last byte as well.
    EXPECT_EQ(encoding::toHexForC(bytesOf("\x01\xab")), "0x01,0xab,");
    EXPECT_EQ(encoding::toHexForC({}), "");
}

TEST(CryptoEncoding, FromHexTable)
{
    // Three results must be kept apart: decoded bytes, an empty value, and no value at all. Only
    // whole pairs are examined, so "aaz" yields one byte while "zz" yields no value.
    struct Case {
        const char* text;
        std::optional<std::string> bytes;
        const char* proves;
    };
    const Case cases[] = {
        {"", std::string(), "empty text gives an empty value"},
        {"a", std::string(), "a single digit gives an empty value"},
        {"abc", std::string("\xab"), "a final odd digit is ignored"},
        {"00fFAb", std::string("\x00\xff\xab", 3), "both cases decode"},
        {"zz", std::nullopt, "a non-hex pair gives no value"},
        {"0g", std::nullopt, "one bad digit of a pair is enough"},
        {"00 1", std::nullopt, "a blank is not a digit"},
        {"aaz", std::string("\xaa"), "an ignored odd character is not checked"},
    };
    for (const Case& c : cases) {
        const auto got = encoding::fromHex(c.text);
        // Must be an assertion: the comparison below dereferences both optionals.
        ASSERT_EQ(got.has_value(), c.bytes.has_value()) << c.proves;
        if (got) {
            EXPECT_EQ(asString(*got), *c.bytes) << c.proves;
        }
    }
    // Encodes in upper case, so the decoder is checked on both letter cases across the full byte
    // range.
    const std::string all = allByteValues();
    EXPECT_EQ(asString(*encoding::fromHex(encoding::toHex(asBytes(all), true))), all);
}

// Swapping exchanges the two halves of a byte: "A" is 0x41 and becomes 0x14. The ivg form is the
// hex of the swapped bytes, so "Az", 41 7a, becomes 14a7. Decoding treats bad input as fromHex
// does: a single digit gives an empty text, a non-hex pair no value.
TEST(CryptoEncoding, NibbleSwapAndIvg)
{
    EXPECT_EQ(encoding::nibbleSwap("A"), "\x14");
    EXPECT_EQ(encoding::nibbleSwap(std::string("\x00\xf1", 2)), std::string("\x00\x1f", 2));
    EXPECT_EQ(encoding::ivgEnc("A"), "14");
    EXPECT_EQ(encoding::ivgEnc("Az"), "14a7");
    EXPECT_EQ(encoding::ivgDec("14a7"), std::optional<std::string>("Az"));
    EXPECT_EQ(encoding::ivgDec("1"), std::optional<std::string>(""));
    EXPECT_EQ(encoding::ivgDec("xy"), std::nullopt);
    const std::string all = allByteValues();
    EXPECT_EQ(encoding::ivgDec(encoding::ivgEnc(all)), all);
}

// Each row is checked in both directions. One byte left over gives two padding signs, two bytes
// give one, and a full group of three gives none.
TEST(CryptoEncoding, Base64EncodeTable)
{
    struct Case {
        std::string bytes;
        const char* text;
    };
    const Case cases[] = {
        {"", ""},
        {"a", "YQ=="},
        {"ab", "YWI="},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string("\x00\x00\x00", 3), "AAAA"},
        {std::string("\xfb\xff", 2), "+/8="},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(B64Encode(c.bytes), c.text);
        EXPECT_EQ(B64Decode(c.text), c.bytes);
    }
}

// Decoding does not report errors: it returns what came before the first character it cannot use.
// A lone "Y" carries 6 bits, too few for a byte, while "YWI" carries 18 and gives two.
TEST(CryptoEncoding, Base64DecodeStopsQuietly)
{
    struct Case {
        const char* text;
        std::string bytes;
        const char* proves;
    };
    const Case cases[] = {
        {"YQ", "a", "padding may be missing"},
        {"Y", "", "a lone character gives nothing"},
        {"YWJj\nZGVm", "abc", "a line break ends the text"},
        {"YWJj ZGVm", "abc", "a blank ends the text"},
        {"YQ==YWJj", "a", "the first '=' ends the text"},
        {"YWI-", "ab", "a URL-safe character is outside the alphabet"},
        {"*YWJj", "", "a first foreign character gives nothing"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(B64Decode(c.text), c.bytes) << c.proves;

    // The optional form has no value only for empty text here. Text that stops at its first
    // character gives a present but empty value, so callers cannot use has_value to detect
    // malformed input.
    EXPECT_EQ(encoding::unb64(""), std::nullopt);
    EXPECT_EQ(encoding::unb64(" YQ=="), std::optional<Bytes>(Bytes{}));
    EXPECT_EQ(encoding::unb64("YWI="), std::optional<Bytes>(bytesOf("ab")));
    EXPECT_EQ(encoding::b64(bytesOf("ab")), "YWI=");
}

TEST(CryptoEncoding, Base64MatchesOpenssl)
{
    std::string data = allByteValues();
    // This makes 356 bytes, two more than a multiple of three, so the text ends in one padding
    // sign.
    data += data.substr(0, 100);  // a length that needs padding
    const std::string text = B64Encode(data);
    // The -A option keeps the text on one line. That matters for the comparison, and B64Decode
    // would stop at a line break.
    EXPECT_EQ(text, orv::test::run("openssl base64 -A", data));
    EXPECT_EQ(orv::test::run("openssl base64 -d -A", text), data);
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(B64Decode(text), data);
}

// Fixed answers tie each hash selector to its algorithm, which a round trip could not do. The
// empty input is included because it must give a digest, not an error.
TEST(CryptoDigest, KnownAnswers)
{
    EXPECT_EQ(encoding::toHex(digest(Hash::Sha1, asBytes("abc"))), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(encoding::toHex(digest(Hash::Sha256, asBytes("abc"))),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(encoding::toHex(digest(Hash::Sha384, asBytes("abc"))),
              "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed"
              "8086072ba1e7cc2358baeca134c825a7");
    EXPECT_EQ(encoding::toHex(digest(Hash::Sha256, {})),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(hexSha1(asBytes("abc"), true), "A9993E364706816ABA3E25717850C26C9CD0D89D");
    EXPECT_EQ(encoding::toHex(sha1(asBytes("abc"))), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST(CryptoError, NamesAndMessages)
{
    try {
        // The cast makes a value outside the hashes used above, to reach the branch for unknown
        // ones.
        digest(static_cast<Hash>(3), asBytes("abc"));
        FAIL() << "an unknown hash must throw";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "[crypto:UnsupportedAlgorithm] digest: unknown hash");
        // Tests the pointer form first, since the reference cast on the next line would throw on a
        // mismatch instead of failing the test neatly.
        ASSERT_NE(dynamic_cast<const CryptoError*>(&e), nullptr);
        EXPECT_EQ(dynamic_cast<const CryptoError&>(e).code(), ErrorCode::UnsupportedAlgorithm);
    }
    // A code without a name still gives a usable message, and an empty text keeps the blank after
    // the bracket.
    EXPECT_STREQ(CryptoError(static_cast<ErrorCode>(5), "x").what(), "[crypto:Unknown] x");
    EXPECT_STREQ(CryptoError(ErrorCode::NotInitialized, "").what(), "[crypto:NotInitialized] ");
    EXPECT_STREQ(CryptoError(ErrorCode::Internal, "y").what(), "[crypto:Internal] y");
}

TEST(CryptoError, DrainErrorQueueJoinsAndEmpties)
{
    // OpenSSL keeps this queue per thread, so errors left by earlier work would show up here and
    // spoil the count below.
    EXPECT_EQ(detail::drainErrorQueue(), "");
    ERR_raise(ERR_LIB_EVP, EVP_R_BAD_DECRYPT);
    ERR_raise(ERR_LIB_EVP, EVP_R_INVALID_KEY_LENGTH);
    const std::string text = detail::drainErrorQueue();
    const auto separator = text.find("; ");
    ASSERT_NE(separator, std::string::npos) << text;
    EXPECT_NE(text.find("bad decrypt"), std::string::npos) << text;
    // The error raised first must stand before the separator, so the oldest one leads the text.
    EXPECT_LT(text.find("bad decrypt"), separator) << "queue order";
    EXPECT_EQ(ERR_peek_error(), 0UL);
}

TEST(CryptoKdf, HkdfRfc5869FirstCase)
{
    const std::string ikm(22, '\x0b');
    const std::string salt = unhex("000102030405060708090a0b0c");
    const std::string info = unhex("f0f1f2f3f4f5f6f7f8f9");
    // At 42 bytes the output is longer than one 32-byte block, so the chaining between blocks is
    // covered too.
    const SecureBuffer okm = kdf::hkdf(asBytes(ikm), asBytes(salt), asBytes(info), 42);
    EXPECT_EQ(encoding::toHex(okm),
              "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
}

// Sends all requests to the Python side in one batch and compares by position. Inputs travel as
// hex because JSON strings cannot carry arbitrary bytes.
TEST(CryptoKdf, HkdfAndPbkdf2AgreeWithPython)
{
    struct HkdfCase {
        std::string ikm, salt, info;
        std::size_t length;
    };
    // The s suffix keeps zero bytes in a literal, which a plain one would cut off. At 100 bytes
    // the last row needs four blocks of 32, the fourth used in part.
    const HkdfCase hkdfCases[] = {
        {"password", "", "", 32},                      // neither salt nor info given
        {"password", "", "orv:wire:v1", 32},
        {"", "", "orv:secret-wrap:v1", 32},            // empty key material
        {"k", "salt", "", 16},
        {"\x00\x01\x00"s, "s", "i", 100},  // several blocks
    };
    struct Pbkdf2Case {
        std::string password, salt;
        std::uint32_t iterations;
        std::size_t length;
    };
    const Pbkdf2Case pbkdf2Cases[] = {
        {"password", "salt", 1, 32},
        {"password", "salt", 1000, 20},
        {"", "", 2, 32},                               // empty password and salt
        {"pass\0word"s, "sa\0lt"s, 4096, 64},
    };
    nlohmann::json requests = nlohmann::json::array();
    for (const auto& c : hkdfCases)
        requests.push_back({{"op", "hkdf"}, {"ikm", hex(c.ikm)}, {"salt", hex(c.salt)},
                            {"info", hex(c.info)}, {"length", c.length}});
    for (const auto& c : pbkdf2Cases)
        requests.push_back({{"op", "pbkdf2"}, {"password", hex(c.password)}, {"salt", hex(c.salt)},
                            {"iterations", c.iterations}, {"length", c.length}});
    const nlohmann::json answers = oracle(requests);

    // Runs on through both loops, so these must follow the order in which the requests were added.
    std::size_t i = 0;
    for (const auto& c : hkdfCases) {
        const SecureBuffer key = kdf::hkdf(asBytes(c.ikm), asBytes(c.salt), asBytes(c.info), c.length);
        EXPECT_EQ(encoding::toHex(key), answers[i++]) << "hkdf info " << c.info;
    }
    for (const auto& c : pbkdf2Cases) {
        const SecureBuffer key = kdf::pbkdf2(c.password, asBytes(c.salt), {c.iterations, c.length});
        EXPECT_EQ(key.size(), c.length);
        EXPECT_EQ(encoding::toHex(key), answers[i++]) << "pbkdf2 iterations " << c.iterations;
    }
}

TEST(CryptoKdf, RandomSalt)
{
    EXPECT_TRUE(kdf::randomSalt(0).empty());
    const Bytes a = kdf::randomSalt(16);
    const Bytes b = kdf::randomSalt(16);
    EXPECT_EQ(a.size(), 16U);
    // Two random 16-byte values coincide with a chance of 1 in 2^128, so equality points to a
    // generator that is not random.
    EXPECT_NE(a, b);
}

// Wiping overwrites the contents but keeps the size: six bytes remain, now zero. Code that wipes a
// buffer must not take its size as a sign of whether it still holds a secret.
TEST(CryptoSecureBuffer, WipeZeroesBytesInUse)
{
    SecureBuffer buffer(asBytes("secret"));
    buffer.wipe();
    EXPECT_EQ(buffer.size(), 6U);
    EXPECT_EQ(asString(buffer), std::string(6, '\0'));

    SecureBuffer target(asBytes("old"));
    // The new contents are longer than the old, so the assignment must take over the size along
    // with the bytes.
    target = SecureBuffer(asBytes("new value"));
    EXPECT_EQ(target.str(), "new value");
    // Copies must be deep; with shared storage, wiping the copy would destroy the original's
    // secret.
    SecureBuffer copy = target;
    copy.wipe();
    EXPECT_EQ(target.str(), "new value") << "a copy owns its own bytes";
}
