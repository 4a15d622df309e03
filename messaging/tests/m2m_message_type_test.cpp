/*
 * Checks the table of message names, its bounded lookup and the shared default texts. Ids index
 * the table directly, so a name's position is part of its meaning. One default is a process-wide
 * setting that can be replaced while running.
 */
#include "m2m_message_type.h"

#include <gtest/gtest.h>

#include <set>

namespace {

TEST(M2MMessageType, TableNamesEveryId)
{
    using namespace M2MMessageType;
    // The ids run from 0 to 141, and id 0 has an empty name.
    ASSERT_EQ(MessageNames.size(), 142u);
    EXPECT_EQ(MessageNames[0], "");
    EXPECT_EQ(MessageNames[1], "MSGT_M2M_AUTH_REQ_1");
    EXPECT_EQ(MessageNames[42], "MSGT_M2M_AUTH_REQ_4");
    EXPECT_EQ(MessageNames[45], "MSGT_M2M_CONF_REPLY_4");
    EXPECT_EQ(MessageNames[141], "MSGT_M2M_WATERMARK");
    EXPECT_EQ(MessageNames[MSGT_M2M_51], "MSGT_M2M_51");
    // A set drops duplicates, so an equal size proves that no two ids share a name.
    EXPECT_EQ(std::set<std::string>(MessageNames.begin(), MessageNames.end()).size(), 142u);
}

TEST(M2MMessageType, LookupIsBoundedForEveryTypeByte)
{
    EXPECT_EQ(M2MMessageType::MessageName(126), "MSGT_M2M_FSTORAGE_CONFIG");
    // A type byte can exceed the table, so ids outside it give an empty name instead of reading
    // past the end.
    for (int id : {142, 200, 255, -1})
        EXPECT_EQ(M2MMessageType::MessageName(id), "") << id;
}

TEST(M2MMessageType, SharedDefaults)
{
    EXPECT_EQ(M2MMessageGenerics::DEFAULT_STR, "");
    EXPECT_EQ(M2MMessageGenerics::DEFAULT_COOKIE, "");
    EXPECT_EQ(M2MMessageH323GW::H323GW_DEFAULT_REMOTE_PART, "");
    EXPECT_EQ(M2mMessageAddgwReq::GW_DEFAULT_CALLMODE, "T=1,N=1,M=10");
    EXPECT_EQ(M2mMessageAddgwReq::GATEWAY_TEMPLATE_DEFAULT_GATEWAY_NAME, "gateway_");
    const std::string host = M2MMessageFstorage::DEFAULT_ADDRESS;
    EXPECT_EQ(M2MMessageFstorage::FSTORAGE_CONFIG_DEFAULT_URL_CMD, "https://" + host + "/Storage");
    EXPECT_EQ(M2MMessageFstorage::FSTORAGE_CONFIG_DEFAULT_URL_DOWNLOAD, "https://" + host);
}

TEST(M2MMessageType, DefaultCallStringIsASetting)
{
    auto& setting = M2mMessageAddgwReq::GW_DEFAULT_CALLSTRING;
    // The text is copied before the change, so that the shared setting can be put back at the end
    // for later tests in this process.
    const std::string built_in = setting;
    EXPECT_EQ(built_in.rfind("192.0.2.", 0), 0u);
    setting.set("198.51.100.7");
    EXPECT_EQ(std::string(setting), "198.51.100.7");
    setting.set(built_in);
}

}  // namespace
