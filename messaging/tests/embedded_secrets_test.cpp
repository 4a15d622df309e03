// The secrets this build sealed from its settings (jvmp_secrets) open under
// its master password. The values themselves stay unknown to the tests.
#include "opaque.h"
#include "secret_store.h"

#include <gtest/gtest.h>

using namespace orv::crypto;

TEST(EmbeddedSecrets, TheBuildsEnvelopesOpen)
{
    testing::internal::CaptureStdout();
    const SecretStore& store = initSecretStore();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "an envelope did not open";
    EXPECT_FALSE(store.masterPassword().empty());
    EXPECT_FALSE(store.sslClientKeyPassword().empty());
    EXPECT_FALSE(store.sqlcipherPassword().empty());
    EXPECT_FALSE(store.cmPassword().empty());
    EXPECT_FALSE(store.pushKey().empty());
}
