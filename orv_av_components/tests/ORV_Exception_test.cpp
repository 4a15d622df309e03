/*
 * Checks the fields an ORV exception carries and the texts built from them. Exceptions are
 * constructed directly or raised through ORV_THROW, then read through the base type. Three
 * formatters arrange the same fields in different layouts.
 */
#include "ORV_Exception.h"

#include <gtest/gtest.h>

TEST(ORV_Exception, SubclassCaughtAsBaseKeepsModuleAndReadsInSessionForm)
{
    try {
        throw exc_ORVNetwork("net/CNetwork.cpp", 53, "Multicast unsupported.");
    } catch (const ORV_BaseException& e) {
        EXPECT_EQ(e.code, 0);
        EXPECT_EQ(e.module, "ORVNetwork");
        EXPECT_EQ(ORV_FormatSessionError(e),
                  "Exception : ORVNetwork\nMulticast unsupported.\nnet/CNetwork.cpp\n53\n");
        // rfind with position 0 returns 0 only when the text starts with the given prefix; the
        // second argument replaces the default "Exception : ".
        EXPECT_EQ(ORV_FormatSessionError(e, "[500] Exception : ").rfind("[500] Exception : ORVNetwork\n", 0),
                  0u);
        return;
    }
    FAIL() << "not caught as ORV_BaseException";
}

TEST(ORV_Exception, CodeOfMinusOnePrintsAsAllOnesInToolForm)
{
    const exc_ORVTunnelStackBuffer e("CTunnel.cpp", 7, "Stack buffer full", -1);
    EXPECT_EQ(ORV_FormatToolError(e), "Stack buffer full\nORVTunnelStackBuffer\nCTunnel.cpp(7)\n0xFFFFFFFF");
    EXPECT_EQ(ORV_FormatTunnelError(e), "Exception : Stack buffer full\nFile : CTunnel.cpp\nLine : 7\n");
}

TEST(ORV_Exception, BaseHasDefaultModuleAndEmptyMessage)
{
    const ORV_BaseException e("a.cpp", 1);
    EXPECT_EQ(e.module, "ORV_Exception");
    EXPECT_TRUE(e.message.empty());
    EXPECT_EQ(e.code, 0);
}

TEST(ORV_Exception, RaisingFileIsNamedFromTheSourceRoot)
{
    try {
        ORV_THROW(exc_SessionTool, "Source file open error.");
    } catch (const ORV_BaseException& e) {
        EXPECT_EQ(e.file, "orv_av_components/tests/ORV_Exception_test.cpp");
    }
    // Leading "../" steps are dropped, so the name starts at the source root.
    const exc_ORVNetwork up("../../orv_av_components/CNetwork_library/src/x.cpp", 9, "");
    EXPECT_EQ(up.file, "orv_av_components/CNetwork_library/src/x.cpp");
}

TEST(ORV_Exception, CopyKeepsAllFields)
{
    const exc_CORV_JVConnection original("c.cpp", 12, "Defining connection type.", -2);
    // Copying into the base type cuts off the subclass part; the module name survives because it
    // is stored as a base field.
    const ORV_BaseException copy(original);
    EXPECT_EQ(copy.line, 12u);
    EXPECT_EQ(copy.code, -2);
    EXPECT_EQ(copy.file, "c.cpp");
    EXPECT_EQ(copy.module, "CORV_JVConnection");
    EXPECT_EQ(copy.message, "Defining connection type.");
}

TEST(ORV_Exception, ToolFormIsBoundedTo1023Characters)
{
    const std::string longText(5000, 'x');
    const exc_SessionTool e("s.cpp", 3, longText.c_str());
    // The 5000-character message is cut so that the whole text fits the limit.
    EXPECT_EQ(ORV_FormatToolError(e).size(), 1023u);
}
