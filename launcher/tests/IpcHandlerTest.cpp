/*
 * Sends encoded records between IPCHandler objects over local sockets in a temporary folder and
 * checks what the receiving side emits through dataReceived. The receiver must first call init
 * with a name; a sender then reaches it by that name through the same folder. Where the cutting of
 * the byte stream matters, a raw QLocalSocket takes the sender's place. The tests also cover the
 * socket file itself, its permissions, and a receiver that goes away and returns.
 */
#include "Event.h"
#include "IpcHandler.h"

#include "TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using calvane_test::LogCapture;
using calvane_test::waitUntil;

namespace {

// Gives the bytes of one event as they travel on the socket, so that tests can join, cut and
// compare them.
QByteArray record(quint16 type, const QVariantList& payload)
{
    return Jv::Event::encode(Jv::Event(type, payload));
}

// Gives each test a fresh server and sender that share one folder, away from any sockets of a
// running launcher. Tests call init themselves, because some need to prepare the folder first.
class IpcHandlerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        calvane_test::coreApp();
        ASSERT_TRUE(m_folder.isValid());
        m_server = std::make_unique<IPCHandler>();
        m_server->setSocketFolder(m_folder.path());
        m_sender.setSocketFolder(m_folder.path());
    }

    // A raw client, to control how the bytes are cut.
    std::unique_ptr<QLocalSocket> connectRaw()
    {
        // The server must have been initialized as "chat" before this. A failed connection is
        // noted with EXPECT, since gtest's ASSERT macros cannot be used in a function that returns
        // a value.
        auto socket = std::make_unique<QLocalSocket>();
        socket->connectToServer(m_server->serverPath(QStringLiteral("chat")));
        EXPECT_TRUE(socket->waitForConnected(1000));
        return socket;
    }

    // Declared first and so destroyed last, after both handlers that keep their sockets in it.
    QTemporaryDir m_folder;
    std::unique_ptr<IPCHandler> m_server;
    IPCHandler m_sender;
};

TEST_F(IpcHandlerTest, RecordsArriveOneByOneInOrder)
{
    ASSERT_TRUE(m_server->init(QStringLiteral("chat")));
    QSignalSpy received(m_server.get(), &IPCHandler::dataReceived);

    const QByteArray first = record(Jv::Event::Started, {QStringLiteral("conf")});
    const QByteArray second = record(Jv::Event::Heartbeat, {QStringLiteral("conf"), qlonglong(77)});
    // Two records written in one burst.
    ASSERT_TRUE(m_sender.send(QStringLiteral("chat"), first + second));
    // A stream socket keeps no message borders, so the receiver itself has to split the burst into
    // two records.
    ASSERT_TRUE(waitUntil([&] { return received.size() == 2; }));
    EXPECT_EQ(received.at(0).at(0).toByteArray(), first);
    EXPECT_EQ(received.at(1).at(0).toByteArray(), second);

    // One record in two writes: emitted once, after its last byte.
    auto raw = connectRaw();
    raw->write(first.left(5));
    raw->flush();
    // The pause lets the server read the five bytes on their own; otherwise both writes could
    // arrive as one.
    waitUntil([] { return false; }, 100);
    EXPECT_EQ(received.size(), 2);
    raw->write(first.mid(5));
    raw->flush();
    ASSERT_TRUE(waitUntil([&] { return received.size() == 3; }));
    EXPECT_EQ(received.at(2).at(0).toByteArray(), first);
}

TEST_F(IpcHandlerTest, RecordCutShortByTheDisconnectionIsDiscarded)
{
    ASSERT_TRUE(m_server->init(QStringLiteral("chat")));
    QSignalSpy received(m_server.get(), &IPCHandler::dataReceived);
    const QByteArray whole = record(Jv::Event::Duplicated, {QStringLiteral("/bin/Calvane"), QStringLiteral("chat")});
    {
        auto raw = connectRaw();
        raw->write(whole.left(whole.size() - 1));
        raw->flush();
        waitUntil([] { return false; }, 100);
        raw->disconnectFromServer();
    }
    // Gives the server time to handle the disconnection before the next client comes.
    waitUntil([] { return false; }, 100);
    // The rest of the record on a new connection does not complete the old one.
    auto raw = connectRaw();
    // All bytes of the record have now arrived, but over two connections. A buffer shared between
    // connections would complete the record here and emit it.
    raw->write(whole.right(1));
    raw->flush();
    waitUntil([] { return false; }, 100);
    EXPECT_EQ(received.size(), 0);
}

TEST_F(IpcHandlerTest, ServerIsPrivateAndTakesOverAStaleSocket)
{
    const QString path = m_server->serverPath(QStringLiteral("chat"));
    EXPECT_EQ(QFileInfo(path).path(), m_folder.path());
    {
        QFile stale(path);
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    }
    // The stale file is replaced by the new socket (the private socket is made
    // aside and moved into place, so the name is never in use).
    LogCapture log;
    ASSERT_TRUE(m_server->init(QStringLiteral("chat")));
    EXPECT_TRUE(log.contains(QStringLiteral("orv.core.ipc I IPC initialized with identifier: \"chat\"")));
    // isFile is true for regular files, so a socket gives false. A missing path would too, which
    // is why a connection is made next.
    EXPECT_FALSE(QFileInfo(path).isFile());
    auto raw = connectRaw();
    EXPECT_EQ(raw->state(), QLocalSocket::ConnectedState);

    // Only the owner may connect.
    const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther
        | QFile::WriteOther | QFile::ExeOther;
    // Masks out the owner's bits; a single group or other bit left over makes the value differ
    // from empty.
    EXPECT_EQ(QFileInfo(path).permissions() & others, QFile::Permissions());

    EXPECT_FALSE(m_server->init(QStringLiteral("chat")));
    EXPECT_TRUE(log.contains(QStringLiteral("orv.core.ipc W already initialized.")));
}

TEST_F(IpcHandlerTest, SendReconnectsAfterTheReceiverRestarts)
{
    ASSERT_TRUE(m_server->init(QStringLiteral("conf")));
    // Puts the sender in contact with this server, so that what it may still hold of that
    // connection is out of date after the reset.
    ASSERT_TRUE(m_sender.send(QStringLiteral("conf"), record(Jv::Event::Test, {})));

    m_server.reset();
    waitUntil([] { return false; }, 50);
    LogCapture log;
    EXPECT_FALSE(m_sender.send(QStringLiteral("conf"), record(Jv::Event::Test, {})));
    EXPECT_TRUE(log.contains(QStringLiteral("orv.core.ipc W Failed to connect to IPC \"conf\"")))
        << log.lines().join('\n').toStdString();

    m_server = std::make_unique<IPCHandler>();
    m_server->setSocketFolder(m_folder.path());
    ASSERT_TRUE(m_server->init(QStringLiteral("conf")));
    QSignalSpy received(m_server.get(), &IPCHandler::dataReceived);
    // The same sender object must recover from the failed send without being set up again.
    EXPECT_TRUE(m_sender.send(QStringLiteral("conf"), record(Jv::Event::Stop, {})));
    EXPECT_TRUE(waitUntil([&] { return received.size() == 1; }));
}

} // namespace
