// The secret store and its one-time initialisation from the embedded
// envelopes (the test build seals crypto_test_secrets.conf into them).
#include "aead_cipher.h"
#include "crypto_test_secrets.h"
#include "embedded_secrets.h"
#include "opaque.h"
#include "secret_store.h"

#include <gtest/gtest.h>
#include <openssl/provider.h>

using namespace orv::crypto;
using orv::test::hex;
using orv::test::oracle;
using orv::test::testSecrets;
using orv::test::unhex;

TEST(SecretStore, SecretsBeforeInitialisationThrow)
{
    // Calls such as initSecretStore and installSecretStore leave a store behind that secrets()
    // then returns, so the throw can be seen only while this process has none.
    REQUIRE_UNINITIALISED();
    try {
        secrets();
        // FAIL() returns from the test rather than throwing, so the handler below sees nothing but
        // an error raised by secrets() itself.
        FAIL() << "secrets() without a store must throw";
    } catch (const CryptoError& e) {
        EXPECT_EQ(e.code(), ErrorCode::NotInitialized);
        EXPECT_STREQ(e.what(), "[crypto:NotInitialized] SecretStore not initialized "
                               "(call OPAQUE_InitSecrets / initSecretStore first)");
    }
}

TEST(SecretStore, InitialisationOpensTheEmbeddedEnvelopes)
{
    const auto expected = testSecrets();
    SecretStore& store = initSecretStore();
    // Only the length of this marker is checked here. What matters elsewhere is whether it is
    // empty: FailedInitialisationIsRetried expects it empty as long as no store exists.
    EXPECT_EQ(Secrets_open.size(), 43U);
    EXPECT_EQ(OPAQUE_CreateTalkPWD(), expected.at("master_password"));
    // The legacy globals and the store's accessors are compared with the same expected values, so
    // a secret that reaches one view but not the other fails the test.
    EXPECT_EQ(Master_Password_Key, expected.at("master_password"));
    EXPECT_EQ(Ssl_Cli_Ctx_Passwd, expected.at("ssl_client_key_password"));
    EXPECT_EQ(SQLcipher_Password_Key, expected.at("sqlcipher_password"));
    EXPECT_EQ(CM_Password_Key, expected.at("cm_password"));
    EXPECT_EQ(Push_Password_Key, expected.at("push_key"));

    EXPECT_EQ(store.masterPassword().str(), expected.at("master_password"));
    EXPECT_EQ(store.sslClientKeyPassword().str(), expected.at("ssl_client_key_password"));
    EXPECT_EQ(store.sqlcipherPassword().str(), expected.at("sqlcipher_password"));
    EXPECT_EQ(store.cmPassword().str(), expected.at("cm_password"));
    EXPECT_EQ(store.pushKey().str(), expected.at("push_key"));
    // The agent key is not among the secrets that initialisation fills; it stays empty until
    // setAgentKey is called.
    EXPECT_TRUE(store.agentKey().empty());
    // The expected side is a filled optional, so an unwrapping that gives no value fails just as a
    // wrong key does.
    EXPECT_EQ(detail::unwrapEmbeddedPushKey(), std::optional<std::string>(expected.at("push_key")));

    // Later initialisations change nothing.
    store.setAgentKey(asBytes("agent"));
    // The agent key set above is the probe: an initialisation that built a new store would lose
    // "agent" as well as change the address.
    OPAQUE_InitSecrets();
    EXPECT_EQ(&initSecretStore(), &store);
    EXPECT_EQ(secrets().agentKey().str(), "agent");
}

TEST(SecretStore, EmbeddedEnvelopesOpenInPython)
{
    const auto expected = testSecrets();
    const detail::EmbeddedSecrets& embedded = detail::embeddedSecrets();
    // This array and the next run in parallel: answers[i] is the opened envelopes[i] and is
    // compared under names[i]. An entry added to one needs its partner at the same index in the
    // other.
    const char* envelopes[] = {embedded.sslClientKeyPassword, embedded.sqlcipherPassword, embedded.cmPassword,
                               embedded.pushKey};
    const char* names[] = {"ssl_client_key_password", "sqlcipher_password", "cm_password", "push_key"};
    // The envelopes go to the oracle as one batch and the answers are matched by position.
    // Password, envelope and answer travel as hex because raw bytes need not be valid JSON text;
    // the embedded Base64 is therefore decoded first.
    nlohmann::json requests = nlohmann::json::array();
    for (const char* envelope : envelopes)
        requests.push_back({{"op", "open"}, {"scheme", "secret-wrap"},
                            {"password", hex(expected.at("master_password"))},
                            {"envelope", hex(B64Decode(envelope))}});
    const nlohmann::json answers = oracle(requests);
    for (std::size_t i = 0; i < std::size(names); ++i)
        EXPECT_EQ(answers[i], hex(expected.at(names[i]))) << names[i];
}

TEST(SecretStore, FailedInitialisationIsRetried)
{
    // With a store already present, initialisation would have nothing to derive, and the throw
    // expected below would not come.
    REQUIRE_UNINITIALISED();
    // With only the null provider loaded, OpenSSL has no HKDF: the first
    // initialisation fails inside its key derivation.
    OSSL_PROVIDER* nullProvider = OSSL_PROVIDER_load(nullptr, "null");
    // Loading any provider explicitly also stops OpenSSL from falling back to its default one,
    // which is what takes HKDF away.
    ASSERT_NE(nullProvider, nullptr);
    EXPECT_THROW(OPAQUE_InitSecrets(), CryptoError);
    EXPECT_TRUE(Secrets_open.empty()) << "no marker without a store";
    EXPECT_THROW(secrets(), CryptoError);
    std::string out;
    EXPECT_THROW(OPAQUE_decode_AES256_HEX("", "00", out), Exception)
        << "the legacy functions still see the secrets as not ready";

    // With the default provider loaded the same initialisation has to succeed, which shows that a
    // failed attempt does not use up the one-time set-up.
    OSSL_PROVIDER* defaultProvider = OSSL_PROVIDER_load(nullptr, "default");
    ASSERT_NE(defaultProvider, nullptr);
    SecretStore& store = initSecretStore();
    EXPECT_EQ(store.cmPassword().str(), testSecrets().at("cm_password"));
    EXPECT_EQ(Secrets_open.size(), 43U);
    OSSL_PROVIDER_unload(defaultProvider);
    OSSL_PROVIDER_unload(nullProvider);
}

TEST(SecretStore, InstallReplacesTheStore)
{
    // The reference belongs to the store of this install. It is not used once the next install has
    // replaced that store, and callers should fetch secrets() anew in the same way.
    SecretStore& first = installSecretStore(asBytes("m1"), asBytes("t1"), asBytes("s1"), asBytes("c1"), asBytes("p1"));
    EXPECT_EQ(&secrets(), &first);
    SecretStore& second = installSecretStore(asBytes("m2"), asBytes("t2"), asBytes("s2"), asBytes("c2"), {});
    EXPECT_EQ(&secrets(), &second);
    EXPECT_EQ(second.masterPassword().str(), "m2");
    EXPECT_EQ(second.cmPassword().str(), "c2");
    EXPECT_TRUE(second.pushKey().empty());
    EXPECT_TRUE(second.agentKey().empty());

    second.overrideSslClientKeyPassword(asBytes("t3"));
    // The explicit length of 3 keeps the zero byte and the "b" after it; built from the bare
    // literal, the string would end after "a" and the test would not show that keys may hold zero
    // bytes.
    second.setAgentKey(asBytes(std::string("a\0b", 3)));
    EXPECT_EQ(second.sslClientKeyPassword().str(), "t3");
    EXPECT_EQ(second.agentKey().str(), std::string("a\0b", 3));
}

TEST(SecretStore, MdmClientKeyPassword)
{
    SecretStore& store = installSecretStore(asBytes("mdm master"), asBytes("original"), {}, {}, {});
    // Envelopes of the wire scheme under the master password, made by Python.
    const nlohmann::json answers = oracle({
        {{"op", "seal"}, {"scheme", "wire"}, {"password", hex("mdm master")}, {"plaintext", hex("from mdm")}},
        {{"op", "seal"}, {"scheme", "wire"}, {"password", hex("mdm master")}, {"plaintext", ""}},
        {{"op", "seal"}, {"scheme", "wire"}, {"password", hex("other master")}, {"plaintext", hex("x")}},
    });
    // The oracle answers in hex, while applyMdmClientKeyPassword takes Base64 text, so each
    // envelope is converted before use.
    const std::string good = B64Encode(unhex(answers[0].get<std::string>()));
    const std::string emptyText = B64Encode(unhex(answers[1].get<std::string>()));
    const std::string otherMaster = B64Encode(unhex(answers[2].get<std::string>()));

    struct Case {
        std::string text;
        const char* proves;
    };
    const Case refused[] = {
        {"", "an empty text"},
        {"bm90IGFuIGVudmVsb3Bl", "base64 of something that is not an envelope"},
        {emptyText, "an envelope of an empty text"},
        {otherMaster, "an envelope under another password"},
    };
    // The refusals run before the good envelope, because that one overwrites "original", the value
    // each refusal has to leave in place.
    for (const Case& c : refused) {
        EXPECT_FALSE(store.applyMdmClientKeyPassword(c.text)) << c.proves;
        EXPECT_EQ(store.sslClientKeyPassword().str(), "original") << c.proves;
    }
    EXPECT_TRUE(store.applyMdmClientKeyPassword(good));
    EXPECT_EQ(store.sslClientKeyPassword().str(), "from mdm");
}

TEST(SecretStore, TalkPwdKekProviderGivesTheMasterPassword)
{
    const TalkPwdKekProvider provider;
    const KekProvider& kek = provider;
    // This test sets up no store: the provider has to give the fixture's master password by
    // itself, as bytes.
    const std::string master = testSecrets().at("master_password");
    EXPECT_EQ(kek.masterKey(), Bytes(master.begin(), master.end()));
}
