// Initialisation from envelopes that do not open: each failure is logged by
// name only, leaves its secret empty, and initialisation goes on.
#include "opaque.h"
#include "secret_store.h"

#include <gtest/gtest.h>

using namespace orv::crypto;

TEST(SecretStoreDamaged, EnvelopesThatDoNotOpenAreLoggedAndLeftEmpty)
{
    testing::internal::CaptureStdout();
    SecretStore& store = initSecretStore();
    const std::string log = testing::internal::GetCapturedStdout();

    EXPECT_EQ(store.sslClientKeyPassword().str(), "fixture-tls-password");
    EXPECT_TRUE(store.sqlcipherPassword().empty());
    EXPECT_TRUE(store.cmPassword().empty());
    EXPECT_TRUE(store.pushKey().empty());
    EXPECT_TRUE(CM_Password_Key.empty());

    for (const char* name : {"SQLCIPHER_PASSWD", "CM_PASSWD", "PUSH_KEY"})
        EXPECT_NE(log.find(std::string("OPAQUE_InitSecrets: ") + name + " envelope does not authenticate"),
                  std::string::npos)
            << log;
    EXPECT_EQ(log.find("SSL_CLI_CTX_PASSWD"), std::string::npos) << log;
    for (const char* secret : {"fixture-master", "fixture-tls-password", "fixture-cm-password"})
        EXPECT_EQ(log.find(secret), std::string::npos) << "a secret reached the log";

    // A second initialisation neither logs again nor changes anything.
    testing::internal::CaptureStdout();
    OPAQUE_InitSecrets();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(&secrets(), &store);
    EXPECT_EQ(store.sslClientKeyPassword().str(), "fixture-tls-password");
}
