#include "Event.h"

#include "LogCategories.h"

#include <QDataStream>
#include <QIODevice>
#include <QtEndian>

#include <new>

namespace Jv {

namespace {

// The smallest data-stream form of one QVariant: type id and null flag.
constexpr qint64 kMinVariantBytes = 5;

const QMap<quint16, QString> kTypeNames = {
    {Event::Test, QStringLiteral("Test")},
    {Event::Show, QStringLiteral("Show")},
    {Event::Restart, QStringLiteral("Restart")},
    {Event::Stop, QStringLiteral("Stop")},
    {Event::Stopped, QStringLiteral("Stopped")},
    {Event::IntraTest, QStringLiteral("IntraTest")},
    {Event::Start, QStringLiteral("Start")},
    {Event::Finished, QStringLiteral("Finished")},
    {Event::InterTest, QStringLiteral("InterTest")},
    {Event::Started, QStringLiteral("Started")},
    {Event::Initialized, QStringLiteral("Initialized")},
    {Event::StartFailed, QStringLiteral("StartFailed")},
    {Event::HeartbeatRequest, QStringLiteral("HeartbeatRequest")},
    {Event::Heartbeat, QStringLiteral("Heartbeat")},
    {Event::RunningConf, QStringLiteral("RunningConf")},
    {Event::Duplicated, QStringLiteral("Duplicated")},
    {Event::AvatarRequest, QStringLiteral("AvatarRequest")},
    {Event::AvatarReply, QStringLiteral("AvatarReply")},
    {Event::None, QStringLiteral("None")},
};

// Qt reads a variant of an unknown built-in type id as an invalid variant and
// goes on as if nothing happened, misreading everything after it; such an id
// marks the data as corrupt. Id 0 (an invalid variant) and the user-type
// marker, which Qt checks itself, pass.
bool isReadableVariantType(QDataStream& in)
{
    const QByteArray head = in.device()->peek(4);
    if (head.size() < 4)
        return true; // the read itself runs past the end
    const quint32 id = qFromBigEndian<quint32>(head.constData());
    return id == QMetaType::UnknownType || id == QMetaType::User || QMetaType(int(id)).isValid();
}

// Reads one record's type and payload. The element count is checked against
// the bytes left before anything is allocated for it: Qt's own list reader
// reserves whatever count the bytes claim, and a corrupt count would ask for
// gigabytes. A count that the remaining bytes cannot hold reads as "not
// complete yet".
void readRecord(QDataStream& in, qint32& type, QVariantList& payload)
{
    quint32 count = 0;
    in >> type >> count;
    if (in.status() != QDataStream::Ok)
        return;
    const qint64 left = in.device()->bytesAvailable();
    if (qint64(count) * kMinVariantBytes > left) {
        in.setStatus(QDataStream::ReadPastEnd);
        return;
    }
    payload.reserve(count);
    for (quint32 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
        if (!isReadableVariantType(in)) {
            in.setStatus(QDataStream::ReadCorruptData);
            return;
        }
        QVariant value;
        in >> value;
        payload.append(std::move(value));
    }
}

} // namespace

Event::Event(quint16 type, QVariantList payload)
    : QEvent(QEvent::Type(type))
    , m_payload(std::move(payload))
{
}

Event::Event(const Event& other) = default;

Event::~Event() = default;

Event* Event::clone() const
{
    // A fresh event: the flags are those of a newly made one.
    return new Event(quint16(type()), m_payload);
}

QString Event::payloadText() const
{
    QString text;
    for (const QVariant& value : m_payload)
        text += value.toString();
    return text;
}

bool Event::isHandledType(const QEvent* event)
{
    if (!event)
        return false;
    const auto type = quint16(event->type());
    return type >= kFirstHandledType && type <= kLastHandledType;
}

QString Event::typeName(quint16 type)
{
    return kTypeNames.value(type);
}

QVariantList Event::payload(const QEvent* event)
{
    const auto* jvEvent = dynamic_cast<const Event*>(event);
    return jvEvent ? jvEvent->m_payload : QVariantList();
}

QString Event::payloadText(const QEvent* event)
{
    const auto* jvEvent = dynamic_cast<const Event*>(event);
    return jvEvent ? jvEvent->payloadText() : QString();
}

const QMap<quint16, QString>& Event::typeNames()
{
    return kTypeNames;
}

QByteArray Event::encode(const Event& event)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << qint32(quint16(event.type())) << event.m_payload;
    return bytes;
}

std::unique_ptr<Event> Event::decode(const QByteArray& record)
{
    QDataStream in(record);
    qint32 type = 0;
    QVariantList payload;
    readRecord(in, type, payload);
    return std::make_unique<Event>(quint16(type), std::move(payload));
}

QList<QByteArray> splitIpcBuffer(QByteArray& buffer)
{
    QList<QByteArray> records;
    QDataStream in(buffer);
    qint64 recordStart = 0;

    while (!in.atEnd()) {
        in.startTransaction();
        qint32 type = 0;
        QVariantList payload;
        try {
            readRecord(in, type, payload);
        } catch (const std::bad_alloc&) {
            // A nested container claiming more elements than memory can hold.
            in.setStatus(QDataStream::ReadCorruptData);
        }
        if (in.commitTransaction()) {
            const qint64 end = in.device()->pos();
            records.append(buffer.mid(recordStart, end - recordStart));
            recordStart = end;
            continue;
        }
        if (in.status() == QDataStream::ReadPastEnd)
            break;
        qCWarning(lcCoreIpc) << "Dropping a corrupt IPC buffer of" << (buffer.size() - recordStart)
                             << "bytes";
        buffer.clear();
        return records;
    }

    buffer.remove(0, recordStart);
    if (buffer.size() > kMaxPendingIpcBytes) {
        qCWarning(lcCoreIpc) << "Dropping an incomplete IPC event larger than" << kMaxPendingIpcBytes
                             << "bytes";
        buffer.clear();
    }
    return records;
}

} // namespace Jv
