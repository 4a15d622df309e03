#pragma once

#include <QByteArray>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QString>

class QLocalServer;

// The instances a launcher can talk to, by peer id: 1 "chat", 2 "conf".
const QMap<quint8, QString>& peerNames();
// The id of an instance name; 0 when the table does not hold it.
quint8 peerId(const QString& name);

class QLocalSocket;

// The local server of one launcher instance and its outgoing sockets to the
// other instances. A connection carries Jv::Event records one way, from the
// connecting instance to the listening one.
//
// Instances are named "chat" and "conf". The sockets live in a per-user folder
// (setSocketFolder): a bare name would land in the machine-wide temporary
// folder, where another user could take or squat it.
class IPCHandler : public QObject
{
    Q_OBJECT

public:
    Q_INVOKABLE explicit IPCHandler(QObject* parent = nullptr);
    ~IPCHandler() override;

    // Folder that holds the server sockets of both instances; must be set
    // before init() and send().
    void setSocketFolder(const QString& folder) { m_socketFolder = folder; }
    QString socketFolder() const { return m_socketFolder; }
    QString serverPath(const QString& identifier) const;

    bool init(const QString& identifier);
    bool send(const QString& identifier, const QByteArray& bytes);

signals:
    // Once per complete record, with exactly that record's bytes.
    void dataReceived(QByteArray aData);

private slots:
    void handleIncomingConnection();
    void readData();
    void handleConnectionLoss();

private:
    void shutdown();

    QLocalServer* m_server;
    QMap<QString, QLocalSocket*> m_outgoingSockets;
    QHash<QLocalSocket*, QByteArray> m_receiveBuffers;
    QString m_identifier;
    QString m_socketFolder;
};
