// The flat secret and cipher functions. The legacy AES-256-CBC forms, the
// file-sharing cipher and the file digest are checked against the openssl
// command; the base64 wire forms against Python's `cryptography` package.
#include "crypto.h"
#include "crypto_test_secrets.h"
#include "opaque.h"
#include "secret_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

using namespace orv::crypto;
using namespace std::string_literals;
using orv::test::hex;
using orv::test::oracle;
using orv::test::run;
using orv::test::TempFile;
using orv::test::unhex;

namespace {

// Returns the 32 raw digest bytes, which may include zeros. Going through the openssl command
// keeps the expected values independent of the library under test.
std::string sha256(const std::string& bytes)
{
    return run("openssl dgst -sha256 -binary", bytes);
}

// Key and IV of the legacy schedule for a pass phrase, computed with the
// openssl command: key = SHA-256(P), IV = first half of SHA-256(key, P).
struct LegacyKey {
    // 64 hex digits for the key and 32 for the IV, the form that openssl's -K and -iv options
    // take.
    std::string keyHex;
    std::string ivHex;
};

LegacyKey legacyKeyFor(const std::string& passphrase)
{
    const std::string d1 = sha256(passphrase);
    // No salt enters the schedule, so a pass phrase has one fixed key and IV, and the tests can
    // work them out without looking at the ciphertext. The second half of this digest is not used.
    const std::string d2 = sha256(d1 + passphrase);
    return {hex(d1), hex(d2.substr(0, 16))};
}

// The pass phrase derived from an agent key: SHA-256 over the key (zeroed
// from its first zero byte) and a 16-byte counter suffix, read up to its first
// zero byte. 0x5C is the suffix offset this library and its peers share.
std::string agentPassphrase(std::string agentKey)
{
    // The bytes after the zero lose their value but still count towards the length, which sets
    // where the counter suffix starts. For the 20-byte key "agent\0after the zero" the suffix runs
    // from 20 + 0x5C = 0x70 to 35 + 0x5C = 0x7F.
    const auto zero = agentKey.find('\0');
    if (zero != std::string::npos)
        std::fill(agentKey.begin() + static_cast<long>(zero), agentKey.end(), '\0');
    const std::size_t base = agentKey.size();
    for (std::size_t i = base; i < base + 16; ++i)
        agentKey += static_cast<char>((i + 0x5C) & 0xFF);
    // A digest without a zero byte is kept whole, all 32 bytes, because find then returns npos.
    const std::string h = sha256(agentKey);
    return h.substr(0, h.find('\0'));
}

// direction is "-e" or "-d". With the key and IV given outright, openssl writes no salt header, so
// its output can be compared with the bare ciphertext of the library.
std::string opensslCbc(const char* direction, const LegacyKey& key, const std::string& input)
{
    return run("openssl enc -aes-256-cbc " + std::string(direction) + " -K " + key.keyHex + " -iv " + key.ivHex,
               input);
}

// Sets up the secret store before each test that uses it. Tests declared with plain TEST do
// without this step.
class Opaque : public testing::Test {
protected:
    void SetUp() override { OPAQUE_InitSecrets(); }
};

using Cipher = void (*)(const std::string&, const std::string&, std::string&);

// The shared signature, with the result coming back through the last argument, lets one loop put
// encoders and decoders through the same checks.
struct GatedCipher {
    const char* name;
    Cipher call;
};

const GatedCipher kGatedCiphers[] = {
    {"OPAQUE_encodeB64_AES", OPAQUE_encodeB64_AES},
    {"OPAQUE_decodeB64", OPAQUE_decodeB64},
    {"OPAQUE_encode_AES256_B64", OPAQUE_encode_AES256_B64},
    {"OPAQUE_decode_AES256_B64", OPAQUE_decode_AES256_B64},
    {"OPAQUE_encode_AES256_HEX", OPAQUE_encode_AES256_HEX},
    {"OPAQUE_decode_AES256_HEX", OPAQUE_decode_AES256_HEX},
};

} // namespace

// Holds only while nothing in the process has set up the secret store. The Opaque fixture does so,
// hence this test has to run before the tests built on it.
TEST(OpaqueGate, BeforeInitialisation)
{
    REQUIRE_UNINITIALISED();
    for (const GatedCipher& c : kGatedCiphers) {
        std::string out = "stale";
        // Empty input is answered before the store is looked at: no exception, and the old output
        // is cleared.
        EXPECT_NO_THROW(c.call("key", "", out)) << c.name;
        EXPECT_EQ(out, "") << c.name;
        out = "stale";
        try {
            c.call("key", "0011", out);
            ADD_FAILURE() << c.name << " ran before initialisation";
        } catch (const Exception& e) {
            EXPECT_STREQ(e.what(), "CRITICAL ERROR: password mechanism not ready") << c.name;
        }
        // The output must be emptied even when the call throws, or a caller that catches the
        // exception could take the old text for a result.
        EXPECT_EQ(out, "") << c.name;
    }
    // The push forms follow the same rule: text needs the store, empty input does not.
    EXPECT_THROW(OPAQUE_encode_Push_HEX("x"), Exception);
    EXPECT_EQ(OPAQUE_decode_Push_HEX(""), "");
    EXPECT_TRUE(OPAQUE_IsDecodeEmptyB64("key", ""));

    // The legacy cipher itself needs no store: an empty pass phrase then
    // stands for an empty agent key.
    const std::string ciphertext = EVP_Encrypt_AES256("no store yet", "");
    // With an empty agent key only the counter suffix is hashed, the 16 bytes 0x5C to 0x6B.
    const LegacyKey key = legacyKeyFor(agentPassphrase(""));
    EXPECT_EQ(opensslCbc("-d", key, ciphertext), "no store yet");
    EXPECT_EQ(EVP_Decrypt_AES256(ciphertext, ""), "no store yet");
}

// Each direction is paired with openssl, not with its own counterpart, since an error made alike
// in encoding and decoding would cancel out in a round trip.
TEST_F(Opaque, LegacyHexFormInteroperatesWithOpenssl)
{
    const std::string passphrase = "cm pass phrase";
    const LegacyKey key = legacyKeyFor(passphrase);
    // The lengths 1, 15, 16, 17 and 100 lie on both sides of the 16-byte block edge.
    const std::string texts[] = {"a", std::string(15, 'x'), std::string(16, 'y'), "zero \0 bytes kept"s,
                                 std::string(100, '\xee')};
    for (const std::string& text : texts) {
        std::string hexText;
        OPAQUE_encode_AES256_HEX(passphrase, text, hexText);
        // 15 bytes fill one block, 32 hex digits. 16 bytes need a whole extra block of padding, so
        // 64 digits, and 100 bytes give (6 + 1) * 32 = 224.
        EXPECT_EQ(hexText.size(), (text.size() / 16 + 1) * 32) << "PKCS#7 adds one to sixteen bytes";
        EXPECT_EQ(opensslCbc("-d", key, unhex(hexText)), text) << "openssl opens ours";

        std::string plain;
        OPAQUE_decode_AES256_HEX(passphrase, hex(opensslCbc("-e", key, text)), plain);
        EXPECT_EQ(plain, text) << "we open openssl's";
    }

    std::string hexText;
    OPAQUE_encode_AES256_HEX(passphrase, "shortened", hexText);
    struct Case {
        std::string input;
        const char* proves;
    };
    // "shortened" fits one block, 32 hex digits. Cutting two leaves 15 bytes, which is not a whole
    // block. Adding one gives 33 digits, of which the first 32 still form the block.
    const Case broken[] = {
        {hexText.substr(0, hexText.size() - 2), "one byte short"},
        {hexText + "0", "an odd final digit is dropped, the rest deciphers"},
        {"zz" + hexText.substr(2), "a non-hex pair empties the ciphertext"},
    };
    std::string plain;
    OPAQUE_decode_AES256_HEX(passphrase, broken[0].input, plain);
    EXPECT_EQ(plain, "") << broken[0].proves;
    OPAQUE_decode_AES256_HEX(passphrase, broken[1].input, plain);
    EXPECT_EQ(plain, "shortened") << broken[1].proves;
    // plain still holds "shortened" from the case before, so this also shows that a failed decode
    // clears its output.
    OPAQUE_decode_AES256_HEX(passphrase, broken[2].input, plain);
    EXPECT_EQ(plain, "") << broken[2].proves;
    OPAQUE_decode_AES256_HEX("other pass phrase", hexText, plain);
    // CBC has no tag. A wrong key mostly shows up as bad padding, but garbage can end in valid
    // padding by chance, so only the difference from the text is asserted.
    EXPECT_NE(plain, "shortened");
}

TEST_F(Opaque, LegacyBase64FormAndPassPhraseEndsAtZero)
{
    const LegacyKey key = legacyKeyFor("pass");
    std::string b64;
    // The key above is made from "pass" alone, so openssl can open this only if everything from
    // the zero byte on was ignored.
    OPAQUE_encode_AES256_B64("pass\0ignored"s, "text", b64);
    EXPECT_EQ(opensslCbc("-d", key, B64Decode(b64)), "text");
    std::string plain;
    OPAQUE_decode_AES256_B64("pass", b64, plain);
    EXPECT_EQ(plain, "text");
}

TEST_F(Opaque, EmptyKeySelectsTheAgentKey)
{
    const std::string agentKey = "agent\0after the zero"s;
    Set_SSL_Agent_Unique_Key(agentKey);
    // The store keeps the key whole, with the zero byte and what follows. The cut at the zero
    // belongs to the derivation of the pass phrase.
    EXPECT_EQ(secrets().agentKey().str(), agentKey);

    const LegacyKey key = legacyKeyFor(agentPassphrase(agentKey));
    std::string hexText;
    OPAQUE_encode_AES256_HEX("", "under the agent key", hexText);
    EXPECT_EQ(opensslCbc("-d", key, unhex(hexText)), "under the agent key");

    std::string plain;
    OPAQUE_decode_AES256_HEX("", hexText, plain);
    EXPECT_EQ(plain, "under the agent key");
    // An empty pass phrase means the agent key held at the time of the call, so replacing it
    // between two calls changes what the same hex text deciphers to.
    Set_SSL_Agent_Unique_Key("another agent");
    OPAQUE_decode_AES256_HEX("", hexText, plain);
    EXPECT_NE(plain, "under the agent key") << "only the same agent key opens it";
}

// These functions take no key argument: they run the legacy schedule over the push key that the
// test secrets also hold.
TEST_F(Opaque, PushFormsUseThePushKey)
{
    const std::string pushKey = orv::test::testSecrets().at("push_key");
    const std::string hexText = OPAQUE_encode_Push_HEX("notification");
    EXPECT_EQ(opensslCbc("-d", legacyKeyFor(pushKey), unhex(hexText)), "notification");
    EXPECT_EQ(OPAQUE_decode_Push_HEX(hexText), "notification");
}

TEST_F(Opaque, WireBase64FormsInteroperateWithPython)
{
    std::string ours;
    OPAQUE_encodeB64_AES("shared", "for the peer", ours);
    // The answers come back in the order of the requests. Keys, texts and envelopes travel as hex
    // because JSON strings cannot carry arbitrary bytes.
    const nlohmann::json answers = oracle({
        {{"op", "open"}, {"scheme", "wire"}, {"password", hex("shared")}, {"envelope", hex(B64Decode(ours))}},
        {{"op", "seal"}, {"scheme", "wire"}, {"password", hex("shared")}, {"plaintext", hex("from the peer")}},
        {{"op", "seal"}, {"scheme", "wire"}, {"password", hex("shared")}, {"plaintext", ""}},
    });
    EXPECT_EQ(answers[0], hex("for the peer"));

    const std::string theirs = B64Encode(unhex(answers[1].get<std::string>()));
    std::string plain;
    OPAQUE_decodeB64("shared", theirs, plain);
    EXPECT_EQ(plain, "from the peer");
    EXPECT_FALSE(OPAQUE_IsDecodeEmptyB64("shared", theirs));
    // True means that decoding yielded no text, whatever the cause: a wrong password here, a
    // sealed empty text in the next check.
    EXPECT_TRUE(OPAQUE_IsDecodeEmptyB64("other", theirs));
    EXPECT_TRUE(OPAQUE_IsDecodeEmptyB64("shared", B64Encode(unhex(answers[2].get<std::string>()))));

    std::string flipped = unhex(answers[1].get<std::string>());
    // plain holds "from the peer" at this point, so the check below also proves that a failed
    // decode clears it.
    flipped.back() ^= 1;
    OPAQUE_decodeB64("shared", B64Encode(flipped), plain);
    EXPECT_EQ(plain, "") << "a flipped tag gives no text";
}

TEST_F(Opaque, SaltedForm)
{
    // Input made only of blanks counts as empty in both directions, while blanks around other text
    // are kept.
    EXPECT_EQ(SSL_Crypto_Encode(" \t\r\n ", "key"), "");
    EXPECT_EQ(SSL_Crypto_Decode("  ", "key"), "");

    const std::string salted = SSL_Crypto_Encode(" a ", "key");
    EXPECT_NE(salted, SSL_Crypto_Encode(" a ", "key")) << "random salt";
    EXPECT_EQ(SSL_Crypto_Decode(salted, "key"), " a ") << "the blanks are enciphered too";
    EXPECT_EQ(SSL_Crypto_Decode(salted + "\r\n", "key"), " a ") << "a line end after the text is harmless";

    // By hand with openssl: drop 8 bytes, decipher, drop 4 bytes.
    const std::string inner = opensslCbc("-d", legacyKeyFor("key"), B64Decode(salted).substr(8));
    EXPECT_EQ(inner.substr(4), " a ");
    // "AAAA" decodes to 3 bytes, fewer than the 8 that come before the ciphertext.
    EXPECT_EQ(SSL_Crypto_Decode("AAAA", "key"), "") << "too short to hold a ciphertext";
}

TEST(OpaqueFileSharing, InteroperatesWithOpenssl)
{
    std::string keyIv;
    // The first 32 bytes are the key and the last 16 the IV. Byte 0 is zero, so code that treated
    // the buffer as a C string would fail here.
    for (int i = 0; i < 48; ++i)
        keyIv += static_cast<char>(i * 7);
    const auto* k = reinterpret_cast<const unsigned char*>(keyIv.data());
    const LegacyKey opensslKey{hex(keyIv.substr(0, 32)), hex(keyIv.substr(32))};
    const std::string data = std::string(16, 'P') + "file content \0 with zero"s;

    // length goes in as the input size and comes out as the result size: 40 bytes of data become
    // 48 of ciphertext. Decoding those 48 gives 24, the 40 bytes less the 16 dropped.
    long length = static_cast<long>(data.size());
    // The returned array belongs to the caller and is freed with delete[], which this unique_ptr
    // type does.
    std::unique_ptr<unsigned char[]> sealed(OPAQUE_encode_AES256_FileSharing(
        k, 48, reinterpret_cast<const unsigned char*>(data.data()), &length));
    ASSERT_TRUE(sealed);
    const std::string ciphertext(reinterpret_cast<const char*>(sealed.get()), static_cast<std::size_t>(length));
    EXPECT_EQ(opensslCbc("-d", opensslKey, ciphertext), data);

    const std::string theirs = opensslCbc("-e", opensslKey, data);
    length = static_cast<long>(theirs.size());
    std::unique_ptr<unsigned char[]> opened(OPAQUE_decode_AES256_FileSharing(
        k, 48, reinterpret_cast<const unsigned char*>(theirs.data()), &length));
    ASSERT_TRUE(opened);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(opened.get()), static_cast<std::size_t>(length)),
              data.substr(16))
        << "decoding drops the first 16 bytes";

    struct Case {
        int keyLength;
        std::string input;
        const char* proves;
    };
    // The second row is a well-formed ciphertext of 32 bytes, refused because nothing is left once
    // the first 16 plaintext bytes are dropped.
    const Case refused[] = {
        {47, ciphertext, "a 47-byte key"},
        {48, opensslCbc("-e", opensslKey, std::string(16, 'x')), "a 16-byte plaintext"},
        {48, ciphertext.substr(1), "a length that is not a block multiple"},
    };
    for (const Case& c : refused) {
        long n = static_cast<long>(c.input.size());
        EXPECT_EQ(OPAQUE_decode_AES256_FileSharing(k, c.keyLength,
                                                   reinterpret_cast<const unsigned char*>(c.input.data()), &n),
                  nullptr)
            << c.proves;
        // A refusal leaves the caller's length as it was, so the null pointer is the only sign of
        // failure.
        EXPECT_EQ(n, static_cast<long>(c.input.size())) << c.proves;
    }
    long negative = -1;
    // k serves as the data pointer too, so that only the length can be the reason for the refusal.
    EXPECT_EQ(OPAQUE_encode_AES256_FileSharing(k, 48, k, &negative), nullptr);
    EXPECT_EQ(OPAQUE_encode_AES256_FileSharing(k, 48, k, nullptr), nullptr);
}

TEST(OpaqueDigest, HashesAndHexHelpers)
{
    unsigned char sha1Bytes[20];
    // The hash functions write raw bytes into a caller's buffer, which must hold 20 bytes for this
    // one and 48 for the SHA-384 one.
    OPAQUE_HashString("abc", sha1Bytes);
    EXPECT_EQ(hex(std::string(reinterpret_cast<char*>(sha1Bytes), 20)), "a9993e364706816aba3e25717850c26c9cd0d89d");
    unsigned char sha384Bytes[48];
    OPAQUE_Hash384String("abc", sha384Bytes);
    EXPECT_EQ(hex(std::string(reinterpret_cast<char*>(sha384Bytes), 48)),
              hex(run("openssl dgst -sha384 -binary", "abc")));

    EXPECT_EQ(OPAQUE_createHexDigest("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    // The same SHA-1 digest as above, but in capitals, so the two forms do not compare equal as
    // strings.
    EXPECT_EQ(OPAQUE_hex_sha1("abc"), "A9993E364706816ABA3E25717850C26C9CD0D89D");
    EXPECT_EQ(OPAQUE_createHexDigest(""), "") << "not the digest of nothing";
    EXPECT_EQ(OPAQUE_hex_sha1(""), "");

    EXPECT_EQ(OPAQUE_encodeHex("\x01\xab"), "01ab");
    EXPECT_EQ(OPAQUE_decodeHex("01aB"), "\x01\xab");
    // One bad pair voids the whole result, including the valid "01" before it.
    EXPECT_EQ(OPAQUE_decodeHex("01zz"), "");
    EXPECT_EQ(OPAQUE_encodeHexForC("\x01\xab"), "0x01,0xab,");
    // The two hex digits of each byte trade places: "A" is 0x41 and becomes "14". The nibble form
    // below does the same on a raw byte, 0x14 to 0x41.
    EXPECT_EQ(OPAQUE_ivg_enc("A"), "14");
    EXPECT_EQ(OPAQUE_ivg_dec("14"), "A");
    EXPECT_EQ(OPAQUE_ivg_dec("xy"), "");
    EXPECT_EQ(OPAQUE_nibble_dec("\x14"), "A");
}

TEST(OpaqueDigest, FileDigestMatchesOpenssl)
{
    std::string content;
    for (int i = 0; i < 5000; ++i)  // several 1024-byte reads and a partial one
        content += static_cast<char>(i * 31 + 7);
    const TempFile file(content);
    std::string digestText;
    ASSERT_TRUE(ORV_MakeDigest(file.path().c_str(), digestText));
    EXPECT_EQ(digestText, run("openssl dgst -sha256 -binary " + file.path() + " | openssl base64 -A", ""));
    // 32 digest bytes in base64 take 11 groups of 4 characters, padding included.
    EXPECT_EQ(digestText.size(), 44U);

    const TempFile empty;
    ASSERT_TRUE(ORV_MakeDigest(empty.path().c_str(), digestText));
    // An empty file does have a digest, that of no bytes, unlike the empty string given to
    // OPAQUE_createHexDigest.
    EXPECT_EQ(digestText, "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=");

    digestText = "stale";
    EXPECT_FALSE(ORV_MakeDigest((file.path() + ".missing").c_str(), digestText));
    EXPECT_EQ(digestText, "");
    digestText = "stale";
    // Linux lets a folder be opened for reading and fails only at the read. An error there must
    // not pass for the end of the file, or the folder would get the digest of an empty one.
    EXPECT_FALSE(ORV_MakeDigest(std::filesystem::temp_directory_path().c_str(), digestText))
        << "a folder cannot be read, so it has no digest";
    EXPECT_EQ(digestText, "");
    EXPECT_FALSE(ORV_MakeDigest(nullptr, digestText));
}

TEST(OpaqueZenc, ScramblerSteps)
{
    using namespace orv::crypto::legacy;
    EXPECT_EQ(zencNibbleExc("a"), "a");
    // Byte j is paired with its mirror from the end. Even pairs trade high nibbles, so 12 34
    // becomes 32 14; odd pairs trade low nibbles, so AB CD becomes AD CB.
    EXPECT_EQ(zencNibbleExc("\x12\x34"), "\x32\x14") << "j = 0 is even: byte 0 = y, byte 1 = x";
    EXPECT_EQ(zencNibbleExc("\x12\xAB\xCD\x34"), "\x32\xAD\xCB\x14") << "j = 1 is odd: byte 1 = x, byte 2 = y";
    EXPECT_EQ(zencNibbleExc("\x12\x55\x34"), "\x32\x55\x14") << "the middle byte stays";
    // The lowest and highest bits of each byte trade places: 0x01 becomes 0x80, while 0x81 and
    // 0x7e, whose two end bits are equal, stay the same.
    EXPECT_EQ(zencBitExc("\x01\x80\x81\x7e"), "\x80\x01\x81\x7e");
    EXPECT_EQ(zencDecode("zz"), "");
    EXPECT_EQ(zencEncode(""), "");

    std::string all;
    for (int i = 0; i < 256; ++i)
        all += static_cast<char>(i);
    const std::string samples[] = {"", "a", "ab", "abc", "zero \0 byte"s, all};
    // Each of these steps undoes itself when applied twice.
    const std::function<std::string(const std::string&)> selfInverse[] = {zencNibbleExc, zencXor, zencBitExc};
    for (const std::string& t : samples) {
        EXPECT_EQ(zencDecode(zencEncode(t)), t);
        EXPECT_EQ(zencEncode(t).size(), 2 * t.size());
        EXPECT_EQ(zencMarcChainDecode(zencMarcChainEncode(t)), t);
        for (const auto& step : selfInverse)
            EXPECT_EQ(step(step(t)), t);
        EXPECT_EQ(OPAQUE_ZencDecode(OPAQUE_ZencEncode(t)), t);
        EXPECT_EQ(OPAQUE_ZencMarcChainDecode(OPAQUE_ZencMarcChainEncode(t)), t);
    }
    EXPECT_EQ(zencXor("a"), zencXor("a"));
    // A step that did nothing would pass the twice-applied check, so a real change is asserted
    // too.
    EXPECT_NE(zencXor("a"), "a");
}
