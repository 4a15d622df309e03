#pragma once

#include <QByteArray>
#include <QEvent>
#include <QList>
#include <QMap>
#include <QString>
#include <QVariant>

#include <memory>

namespace Jv {

// The launcher's one event record: a Qt event whose type is a Jv::Event::Type
// value, carrying a list of variants. It is posted to the application, handed
// to the plug-in's dispatcher and sent between the two instances.
//
// Wire form on the local sockets (QDataStream, default version, big-endian),
// records back to back with no length prefix:
//
//   +------------------+------------------+----------------------------------+
//   | type: qint32     | count: quint32   | count x QVariant (data-stream)   |
//   +------------------+------------------+----------------------------------+
class Event : public QEvent
{
    Q_GADGET

public:
    enum Type : quint16 {
        Test = 1001,
        Show = 1002,
        Restart = 1003,
        Stop = 1004,
        Stopped = 1005,
        IntraTest = 2001,
        Start = 2002,
        Finished = 2003,
        InterTest = 3001,
        Started = 3002,
        Initialized = 3003,
        StartFailed = 3004,
        HeartbeatRequest = 3005,
        Heartbeat = 3006,
        RunningConf = 3007,
        Duplicated = 3008,
        AvatarRequest = 3009,
        AvatarReply = 3010,
        None = 4001,
    };
    Q_ENUM(Type)

    static constexpr quint16 kFirstHandledType = 1001;
    static constexpr quint16 kLastHandledType = 4001;

    Event(quint16 type, QVariantList payload);
    ~Event() override;

    Event* clone() const override;

    // Reachable through the meta-object by plug-ins, which cannot name this class.
    Q_INVOKABLE QVariantList payload() const { return m_payload; }
    Q_INVOKABLE QString payloadText() const;
    Q_INVOKABLE quint16 eventType() const { return quint16(type()); }

    // Helpers on any event: a QEvent that is not a Jv::Event has an empty payload.
    static bool isHandledType(const QEvent* event);
    static QString typeName(quint16 type);
    static QVariantList payload(const QEvent* event);
    static QString payloadText(const QEvent* event);

    static const QMap<quint16, QString>& typeNames();

    static QByteArray encode(const Event& event);
    // Only for records cut by splitIpcBuffer().
    static std::unique_ptr<Event> decode(const QByteArray& record);

protected:
    Event(const Event& other);

private:
    QVariantList m_payload;
};

// The largest incomplete remainder a receive buffer keeps while it waits for
// the rest of a record.
inline constexpr qsizetype kMaxPendingIpcBytes = 1024 * 1024;

// Cuts the complete records off the front of a receive buffer. The incomplete
// rest stays in the buffer; a corrupt or oversized rest is dropped.
QList<QByteArray> splitIpcBuffer(QByteArray& buffer);

} // namespace Jv
