// The socket wrapper and the library's recursive lock.
#include "wsp_socket.h"

#include "conference_server.h"
#include "tls_config.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

TEST(WspSocket, PlainSocketHasNoTlsStream)
{
    asio::io_context io;
    // A null TLS configuration selects a plain socket, which exists at once but is not yet open.
    TwspSocket socket(io, nullptr);
    EXPECT_FALSE(socket.GetSocket().is_open()) << "created closed";
    try {
        socket.GetSSL();
        // Reached only when the call above did not throw.
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "No SSL to return in GetSSL");
    }
    // A default-constructed wrapper holds no socket at all, so even GetSocket throws, unlike the
    // closed socket above.
    TwspSocket empty;
    try {
        empty.GetSocket();
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "No sockets to return in GetSocket");
    }
}

TEST(WspSocket, OptionsNeedAnOpenSocketAndReadBack)
{
    asio::io_context io;
    TwspSocket socket(io, nullptr);
    EXPECT_THROW(socket.SetOption(), std::system_error);
    EXPECT_THROW(socket.Cancel(), std::system_error);
    std::error_code error;
    socket.Cancel(error);
    EXPECT_TRUE(error) << "the error-code form reports instead of throwing";

    // Opening creates the descriptor without connecting, which is enough for options to be set and
    // read back.
    socket.GetSocket().open(asio::ip::tcp::v4());
    socket.SetOption();
    asio::socket_base::keep_alive keepAlive;
    asio::ip::tcp::no_delay noDelay;
    socket.GetSocket().get_option(keepAlive);
    socket.GetSocket().get_option(noDelay);
    EXPECT_TRUE(keepAlive.value());
    EXPECT_TRUE(noDelay.value());
}

TEST(WspSocket, RefreshRetiresOneGenerationAndRebindsTheVerifyRecord)
{
    asio::io_context io;
    TTLSConfig config = orv::network::initTlsConfig(ConferenceServer::TlsFixtures() + "/certs");
    config.keyPassword = ConferenceServer::kFixturePassword;
    TwspSocket socket(io, &config);
    // An ASSERT is needed because GetSSL throws when there is no stream.
    ASSERT_TRUE(socket.HasSocket()) << socket.TlsErrorText;
    SSL* first = socket.GetSSL().native_handle();
    // A stale failure is planted so that the check after Refresh proves it was cleared.
    socket.VerifyError = {20, "unable to get local issuer certificate"};
    socket.Refresh();
    SSL* second = socket.GetSSL().native_handle();
    // Comparing the pointers means something only while the first SSL is still allocated, since a
    // freed address could be handed out again.
    EXPECT_NE(first, second);
    EXPECT_EQ(socket.VerifyError.code, 0) << "cleared for the new stream";
    // The new SSL must carry the address of this wrapper's own record in its ex-data slot, because
    // ex-data set on the old SSL does not follow.
    EXPECT_EQ(SSL_get_ex_data(second, wspTips::GetSSLErrorExDataIndex()), &socket.VerifyError);
    socket.Refresh();
    EXPECT_NE(socket.GetSSL().native_handle(), second);
}

TEST(WspSocket, TlsContextFailureLeavesNoSocket)
{
    asio::io_context io;
    TTLSConfig config = orv::network::initTlsConfig("/nonexistent/");
    // The constructor does not throw on a bad certificate path; the failure is kept in the TLS
    // error fields.
    TwspSocket socket(io, &config);
    EXPECT_FALSE(socket.HasSocket());
    EXPECT_EQ(socket.TlsErrorCode, -3) << socket.TlsErrorText;
    EXPECT_THROW(socket.GetSocket(), std::runtime_error);
    EXPECT_THROW(socket.GetSSL(), std::runtime_error);
}

TEST(WspSocket, LockIsRecursiveAndExcludesOtherThreads)
{
    LibHTCriticalSection section;
    std::atomic<bool> entered{false};
    // Declared outside the locked scope so that it can be joined after the outer lock is gone;
    // joining inside would deadlock.
    std::thread other;
    {
        Lock outer(section);
        {
            // The same thread locks a second time, which would hang on a non-recursive lock.
            // Leaving this scope undoes one level only.
            Lock inner(section);
            other = std::thread([&] {
                Lock lock(section);
                entered = true;
            });
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // A thread that starts late cannot make this fail, because it cannot enter before the
        // outer lock is released.
        EXPECT_FALSE(entered) << "still held once";
    }
    other.join();
    EXPECT_TRUE(entered);
}
