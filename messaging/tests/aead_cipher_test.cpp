// The "OE" envelope and its key schedules, checked both ways against an
// independent implementation (Python's `cryptography` package).
#include "aead_cipher.h"
#include "crypto_test_support.h"

#include <gtest/gtest.h>

using namespace orv::crypto;
using namespace std::string_literals;
using orv::test::hex;
using orv::test::oracle;
using orv::test::unhex;

namespace {

// Derives the key by hand with HKDF, an empty salt and 32 bytes of output, so that a test can use
// the cipher object directly and pass additional data.
AeadCipher cipherUnder(std::string_view password, std::string_view info)
{
    return AeadCipher(kdf::hkdf(asBytes(password), {}, asBytes(info), 32));
}

// Takes the bytes by value, so the caller's envelope stays intact for the next case; at() throws
// if the index lies outside it.
Bytes flipped(Bytes bytes, std::size_t index)
{
    bytes.at(index) ^= 0x01;
    return bytes;
}

} // namespace

TEST(AeadCipher, EnvelopeLayout)
{
    const AeadCipher cipher(SecureBuffer(Bytes(32, 7)));
    const Bytes empty = cipher.encrypt({});
    // An empty plaintext leaves only the overhead: 3 header bytes, a 12-byte IV and a 16-byte tag,
    // 31 in all.
    ASSERT_EQ(empty.size(), 31U);
    EXPECT_EQ(asString(ByteView(empty).first(3)), "OE\x01");
    EXPECT_EQ(cipher.decrypt(empty), std::optional<Bytes>(Bytes{})) << "an empty plaintext is a value";

    const Bytes a = cipher.encrypt(asBytes("hello"));
    const Bytes b = cipher.encrypt(asBytes("hello"));
    // GCM adds no padding, so five bytes of text give an envelope of 36 bytes.
    EXPECT_EQ(a.size(), 5U + 31U);
    EXPECT_NE(a, b) << "every envelope has a fresh IV";
    EXPECT_EQ(asString(*cipher.decrypt(a)), "hello");
    EXPECT_EQ(asString(*cipher.decrypt(b)), "hello");
    EXPECT_TRUE(isAesGcmEnvelope(a));
    // The magic and version are intact here; 30 bytes is one short of the smallest envelope.
    EXPECT_FALSE(isAesGcmEnvelope(ByteView(a).first(30)));
}

// 16 bytes is a valid AES-128 key and must still be refused; 31 and 33 sit on either side of the
// accepted length. The message text is compared exactly, so rewording it breaks this test.
TEST(AeadCipher, KeyMustHold32Bytes)
{
    for (std::size_t size : {0, 16, 31, 33}) {
        try {
            AeadCipher cipher{SecureBuffer(Bytes(size, 1))};
            FAIL() << size << "-byte key accepted";
        } catch (const CryptoError& e) {
            EXPECT_EQ(e.code(), ErrorCode::BadKeyLength);
            EXPECT_STREQ(e.what(), "[crypto:BadKeyLength] AES-256-GCM requires a 32-byte key");
        }
    }
}

TEST(AeadCipher, TamperedEnvelopesGiveNoValue)
{
    const AeadCipher cipher(SecureBuffer(Bytes(32, 9)));
    const Bytes aad = {'c', 't', 'x'};
    const Bytes envelope = cipher.encrypt(asBytes("the secret"), aad);
    // The untouched envelope must open first; otherwise the refusals below could come from a
    // broken set-up and prove nothing.
    ASSERT_TRUE(cipher.decrypt(envelope, aad));

    struct Case {
        Bytes input;
        Bytes aad;
        const char* proves;
    };
    // The ten-byte text makes a 41-byte envelope: header at 0 to 2, IV at 3 to 14, ciphertext at
    // 15 to 24 and tag at 25 to 40. Index 5 therefore falls in the IV and 16 in the ciphertext.
    // Dropping the last byte leaves 40, still above the minimum of 31, so that case does not rest
    // on the length alone.
    const Case cases[] = {
        {Bytes(envelope.begin(), envelope.begin() + 30), aad, "30 bytes is too short"},
        {flipped(envelope, 0), aad, "first magic byte"},
        {flipped(envelope, 1), aad, "second magic byte"},
        {flipped(envelope, 2), aad, "version byte"},
        {flipped(envelope, 5), aad, "IV bit"},
        {flipped(envelope, 16), aad, "ciphertext bit"},
        {flipped(envelope, envelope.size() - 1), aad, "tag bit"},
        {Bytes(envelope.begin(), envelope.end() - 1), aad, "truncated tag"},
        {envelope, {'c', 't', 'y'}, "other additional data"},
        {envelope, {}, "additional data left out"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cipher.decrypt(c.input, c.aad), std::nullopt) << c.proves;
    EXPECT_EQ(AeadCipher(SecureBuffer(Bytes(32, 8))).decrypt(envelope, aad), std::nullopt) << "other key";
}

TEST(AeadCipher, WireSchemeInteroperatesWithPython)
{
    const std::string password = "shared password";
    // The s suffix keeps the text after the embedded zero byte; a plain literal converted to
    // std::string would end there.
    const std::string texts[] = {"", "x", "a longer text with \0 zero bytes"s, std::string(1000, 'q')};

    nlohmann::json requests = nlohmann::json::array();
    for (const std::string& text : texts) {
        // Ours, opened by Python; Python's, opened by us.
        requests.push_back({{"op", "open"}, {"scheme", "wire"}, {"password", hex(password)},
                            {"envelope", hex(detail::wireEncrypt(password, text))}});
        requests.push_back({{"op", "seal"}, {"scheme", "wire"}, {"password", hex(password)},
                            {"plaintext", hex(text)}});
    }
    // Both refusal cases start from one good envelope: the first changes a bit in its last byte,
    // which belongs to the tag, and the second keeps it whole but names another password.
    const std::string ours = detail::wireEncrypt(password, "tag check");
    std::string badTag = ours;
    badTag.back() ^= 0x40;
    requests.push_back({{"op", "open"}, {"scheme", "wire"}, {"password", hex(password)},
                        {"envelope", hex(badTag)}});
    requests.push_back({{"op", "open"}, {"scheme", "wire"}, {"password", hex("other")},
                        {"envelope", hex(ours)}});
    // All requests go to Python in one call, and the answers are read back by position.
    const nlohmann::json answers = oracle(requests);

    // The reads below must follow the order of the pushes: an open and a seal answer for each of
    // the four texts, at 0 to 7, then the two refusals at 8 and 9.
    std::size_t i = 0;
    for (const std::string& text : texts) {
        EXPECT_EQ(answers[i++], hex(text)) << "Python opens ours";
        const std::string theirs = unhex(answers[i++].get<std::string>());
        EXPECT_EQ(detail::wireDecrypt(password, theirs), std::optional<std::string>(text)) << "we open Python's";
        EXPECT_EQ(detail::wireDecrypt("other", theirs), std::nullopt);
    }
    EXPECT_TRUE(answers[i++].is_null()) << "Python refuses a flipped tag";
    EXPECT_TRUE(answers[i++].is_null()) << "Python refuses another password";
    EXPECT_EQ(detail::wireDecrypt(password, badTag), std::nullopt);
}

TEST(AeadCipher, AdditionalDataInteroperatesWithPython)
{
    const std::string password = "aad password";
    // Python derives its own key from the password, so the answers match only if the info text,
    // the empty salt and the key length agree on both sides.
    const AeadCipher cipher = cipherUnder(password, detail::kWireInfo);
    const Bytes ours = cipher.encrypt(asBytes("bound text"), asBytes("context"));
    const nlohmann::json answers = oracle({
        {{"op", "open"}, {"scheme", "wire"}, {"password", hex(password)}, {"envelope", hex(asString(ours))},
         {"aad", hex("context")}},
        {{"op", "open"}, {"scheme", "wire"}, {"password", hex(password)}, {"envelope", hex(asString(ours))},
         {"aad", hex("other context")}},
        {{"op", "seal"}, {"scheme", "wire"}, {"password", hex(password)}, {"plaintext", hex("theirs")},
         {"aad", hex("context")}},
    });
    EXPECT_EQ(answers[0], hex("bound text"));
    // The additional data is not stored in the envelope; it only enters the tag, so the reader
    // must supply the same bytes.
    EXPECT_TRUE(answers[1].is_null());
    const std::string theirsText = unhex(answers[2].get<std::string>());
    const Bytes theirs(theirsText.begin(), theirsText.end());
    EXPECT_EQ(asString(*cipher.decrypt(theirs, asBytes("context"))), "theirs");
    EXPECT_EQ(cipher.decrypt(theirs, asBytes("other")), std::nullopt);
    // Leaving the additional data out counts as a mismatch too.
    EXPECT_EQ(cipher.decrypt(theirs), std::nullopt);
}

TEST(AeadCipher, SecretWrappingInteroperatesWithPython)
{
    const std::string master = "a master password";
    // The wrapped secret is Base64 text, while the oracle takes raw envelope bytes as hex, so it
    // is decoded before each request and Python's answer is encoded again before unwrapping.
    const std::string wrapped = detail::wrapSecret(master, "tls key password");
    const nlohmann::json answers = oracle({
        {{"op", "open"}, {"scheme", "secret-wrap"}, {"password", hex(master)},
         {"envelope", hex(B64Decode(wrapped))}},
        {{"op", "open"}, {"scheme", "wire"}, {"password", hex(master)}, {"envelope", hex(B64Decode(wrapped))}},
        {{"op", "seal"}, {"scheme", "secret-wrap"}, {"password", hex(master)}, {"plaintext", hex("db password")}},
    });
    EXPECT_EQ(answers[0], hex("tls key password"));
    // Same password and same envelope, opened under the other scheme: the refusal shows that a
    // wrapped secret cannot be read as wire text.
    EXPECT_TRUE(answers[1].is_null()) << "the two schemes use different keys";
    const std::string theirs = B64Encode(unhex(answers[2].get<std::string>()));
    EXPECT_EQ(detail::unwrapEmbeddedSecret(master, theirs), std::optional<std::string>("db password"));
    EXPECT_EQ(detail::unwrapEmbeddedSecret("another master", theirs), std::nullopt);
    EXPECT_EQ(detail::unwrapEmbeddedSecret(master, ""), std::nullopt);
    // Text that does not hold an envelope gives no value instead of an exception, just like a
    // wrong master password.
    EXPECT_EQ(detail::unwrapEmbeddedSecret(master, "not an envelope"), std::nullopt);
}

// HKDF accepts input of zero length, so an empty password still yields a full key. A single space
// must give a different one, which shows that passwords are not trimmed.
TEST(AeadCipher, EmptyPasswordIsAValidSharedPassword)
{
    const std::string envelope = detail::wireEncrypt("", "text");
    EXPECT_EQ(detail::wireDecrypt("", envelope), std::optional<std::string>("text"));
    EXPECT_EQ(detail::wireDecrypt(" ", envelope), std::nullopt);
}
