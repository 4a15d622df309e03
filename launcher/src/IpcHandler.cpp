/*
 * Listens on one local socket for this instance and writes to the sockets of the others. Incoming
 * bytes gather in a buffer per connection until Jv::splitIpcBuffer() yields records, which go out
 * as dataReceived(). An outgoing socket is made on the first send() to an identifier and reused
 * after that; init() is needed only for receiving. The sockets depend on the event loop of the
 * thread that owns this object.
 */
#include "IpcHandler.h"

#include "Event.h"
#include "LogCategories.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>

namespace {
constexpr int kConnectTimeoutMs = 500;
}

const QMap<quint8, QString>& peerNames()
{
    static const QMap<quint8, QString> names = {{1, QStringLiteral("chat")}, {2, QStringLiteral("conf")}};
    return names;
}

quint8 peerId(const QString& name)
{
    return peerNames().key(name, 0);
}

IPCHandler::IPCHandler(QObject* parent)
    : QObject(parent)
    , m_server(new QLocalServer(this))
{
    // Takes effect only when listen() creates the socket, so it is set before init() can run.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
}

IPCHandler::~IPCHandler()
{
    shutdown();
}

QString IPCHandler::serverPath(const QString& identifier) const
{
    return QDir(m_socketFolder).filePath(QStringLiteral("calvane-%1.socket").arg(identifier));
}

bool IPCHandler::init(const QString& identifier)
{
    m_identifier = identifier;
    if (m_server->isListening()) {
        qCWarning(lcCoreIpc) << "already initialized.";
        return false;
    }
    // init() may be called again after a failed listen(); the unique connection keeps the slot
    // from running twice per client.
    connect(m_server, &QLocalServer::newConnection, this, &IPCHandler::handleIncomingConnection,
            Qt::UniqueConnection);

    const QString path = serverPath(identifier);
    bool listening = m_server->listen(path);
    if (!listening && m_server->serverError() == QAbstractSocket::AddressInUseError) {
        qCWarning(lcCoreIpc) << "Address in Use, maybe old one crashed";
        QLocalServer::removeServer(path);
        listening = m_server->listen(path);
    }
    if (!listening) {
        qCWarning(lcCoreIpc) << "Failed to start IPC on" << identifier << " - " << m_server->errorString()
                             << "identifier:" << identifier;
        return false;
    }
    qCInfo(lcCoreIpc) << "IPC initialized with identifier:" << identifier;
    return true;
}

void IPCHandler::handleIncomingConnection()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::readyRead, this, &IPCHandler::readData);
        // The key is the socket's address, which a later connection may reuse, so the entry must
        // not outlive the socket.
        connect(socket, &QLocalSocket::disconnected, this, [this, socket] {
            // A record cut short by the disconnection is discarded with the buffer.
            m_receiveBuffers.remove(socket);
        });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    }
}

void IPCHandler::readData()
{
    auto* socket = qobject_cast<QLocalSocket*>(sender());
    if (!socket) {
        qCWarning(lcCoreIpc) << "null socket";
        return;
    }
    // A record may arrive in pieces, so the buffer lives on between calls; the first read of a
    // connection creates it empty.
    QByteArray& buffer = m_receiveBuffers[socket];
    buffer.append(socket->readAll());
    const QList<QByteArray> records = Jv::splitIpcBuffer(buffer);
    for (const QByteArray& record : records)
        emit dataReceived(record);
}

void IPCHandler::handleConnectionLoss()
{
}

bool IPCHandler::send(const QString& identifier, const QByteArray& bytes)
{
    if (!m_outgoingSockets.contains(identifier))
        m_outgoingSockets.insert(identifier, new QLocalSocket(this));

    QLocalSocket* socket = m_outgoingSockets.value(identifier);
    if (!socket) {
        qCWarning(lcCoreIpc) << "Null socket for identifier" << identifier << "identifier:" << identifier;
        return false;
    }
    if (socket->state() != QLocalSocket::ConnectedState) {
        // Drops a half-open or closing connection first, since connectToServer() needs an
        // unconnected socket. The wait then blocks the caller for up to 500 ms.
        socket->abort();
        socket->connectToServer(serverPath(identifier), QIODevice::ReadWrite);
        if (!socket->waitForConnected(kConnectTimeoutMs)) {
            qCWarning(lcCoreIpc) << "Failed to connect to IPC" << identifier << ": " << socket->errorString()
                                 << "identifier:" << identifier;
            return false;
        }
    }
    // write() only queues the bytes: true means they were accepted for sending, not that the peer
    // has read them.
    if (socket->write(bytes) < 0) {
        qCWarning(lcCoreIpc) << "Failed to write to IPC" << identifier << ": " << socket->errorString()
                             << "identifier:" << identifier;
        return false;
    }
    return true;
}

void IPCHandler::shutdown()
{
    if (m_server->isListening())
        m_server->close();
    for (QLocalSocket* socket : std::as_const(m_outgoingSockets)) {
        socket->disconnectFromServer();
        socket->deleteLater();
    }
    m_outgoingSockets.clear();
    m_receiveBuffers.clear();
    qCInfo(lcCoreIpc) << "IPC shutdown.";
}
