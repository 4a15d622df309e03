/*
 * Pins the values of shared constants, so that a changed text, a shifted entry or a table of
 * another length fails here. Table sizes are asserted before entries are read, because a failed
 * ASSERT leaves the test before an index can run past the end. Some checks compare constants with
 * each other, so related texts have to be changed together.
 */
#include "jvmp_constants.h"

#include <gtest/gtest.h>

#include <iterator>

namespace {

TEST(Constants, ConnectionEndReasons)
{
    ASSERT_EQ(std::size(DisconnectingByString), 13u);
    EXPECT_EQ(DisconnectingByString[0], "DISCONNECTING_BY_USER/OK");
    EXPECT_EQ(DisconnectingByString[11], "DISCONNECTING_BY_NETWORK_CHANGE/OK");
    EXPECT_EQ(DisconnectingByString[12], "DISCONNECTING_BY_UNKNOWN");
    // Only the entries at 0 and 11 end in "/OK". The size test comes first, as the subtraction
    // would wrap for a shorter text.
    int ending_ok = 0;
    for (const std::string& reason : DisconnectingByString)
        ending_ok += reason.size() > 3 && reason.compare(reason.size() - 3, 3, "/OK") == 0;
    EXPECT_EQ(ending_ok, 2);
}

TEST(Constants, TlsSuitesAndCipherLists)
{
    ASSERT_EQ(std::size(FTLS_ALG_str), 10u);
    EXPECT_EQ(FTLS_ALG_str[3], "DHE-RSA-AES256-SHA256");
    EXPECT_EQ(FTLS_ALG_str[4], "AES256-GCM-SHA384");
    EXPECT_EQ(FTLS_ALG_str[9], TLS_ALG_11);
    EXPECT_EQ(TLS_CONFIG_DEFAULT_TLS_ALG, "DHE-RSA-AES256-GCM-SHA384");
    EXPECT_EQ(TLS_CONFIG_DEFAULT_CIPHER_NAME, TLS_ALG_2);

    // The client list is the file-sharing list without "!SHA:", five characters with the colon. If
    // that entry were missing, erase would throw.
    std::string without_sha = TLS_CONFIG_FILESHARING_CIPHERS;
    without_sha.erase(without_sha.find("!SHA:"), 5);
    EXPECT_EQ(TLS_CONFIG_CLIENT_CIPHERS, without_sha);
    EXPECT_EQ(TLS_CONFIG_CLIENT_CIPHERS, wspConst::TLS_CONFIG_CLIENT_CIPHERS);
}

TEST(Constants, BannersAndPaths)
{
    // Pointers spare copies of the strings; each banner has the same width of 73.
    for (const std::string* banner : {&LOG_WARNING_OUTER, &LOG_ERROR_OUTER, &LOG_CRITICAL_OUTER, &LOG_EXCEPT_OUTER})
        EXPECT_EQ(banner->size(), 73u);
    EXPECT_EQ(LOG_EXCEPT_OUTER, std::string(73, 'E'));
    EXPECT_EQ(CRLF, "\r\n");
    EXPECT_EQ(TLS_DEFAULT_CA_REPO, "certificate/ca_repository");
    EXPECT_EQ(TLS_DEFAULT_CLI_KEY, std::string("certificate/") + TLS_DEFAULT_CLI_KEY_NAME);
    EXPECT_EQ(COND_DEFAULT_WEBLINK.rfind("https://", 0), 0u);
    EXPECT_EQ(COND_DEFAULT_WEBLINK.substr(COND_DEFAULT_WEBLINK.size() - 6), "/login");
    EXPECT_EQ(FGW_TYPE_str[2], "Gateway media streaming");
    EXPECT_EQ(FUser_stream_role_str[1], "Allow this user to accept/decline webinar");
}

}  // namespace
