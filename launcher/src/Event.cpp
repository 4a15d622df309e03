#include "Event.h"

#include "LogCategories.h"

#include <QDataStream>
#include <QIODevice>

namespace Jv {

namespace {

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

// Reading the values of a record.
//
// Qt's own readers of lists and maps reserve room for whatever element count
// the bytes claim and recurse without limit, and Qt reads an unknown type id as
// an invalid variant and goes on misreading what follows. So the containers are
// read here, with every count checked against the bytes left and the nesting
// bounded, and only types whose readers take no count from the bytes are left
// to Qt (images are read through the image reader, whose allocations are
// limited); any other type id marks the data as corrupt. QFont, for one, reads
// its families as a list with an unchecked count.

constexpr int kMaxNesting = 32;

// Data-stream sizes of the smallest element: a variant (type id and null
// flag), a text (its length), a map entry (a text key and a variant).
constexpr qint64 kMinVariantBytes = 5;
constexpr qint64 kMinTextBytes = 4;
constexpr qint64 kMinEntryBytes = kMinTextBytes + kMinVariantBytes;

bool isPlainType(quint32 id)
{
    switch (id) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::QChar:
    case QMetaType::QString:
    case QMetaType::QByteArray:
    case QMetaType::QDate:
    case QMetaType::QTime:
    case QMetaType::QDateTime:
    case QMetaType::QUrl:
    case QMetaType::QLocale:
    case QMetaType::QRect:
    case QMetaType::QRectF:
    case QMetaType::QSize:
    case QMetaType::QSizeF:
    case QMetaType::QLine:
    case QMetaType::QLineF:
    case QMetaType::QPoint:
    case QMetaType::QPointF:
    case QMetaType::QUuid:
    case QMetaType::Long:
    case QMetaType::Short:
    case QMetaType::Char:
    case QMetaType::ULong:
    case QMetaType::UShort:
    case QMetaType::UChar:
    case QMetaType::Float:
    case QMetaType::SChar:
    case QMetaType::QJsonValue:
    case QMetaType::QJsonObject:
    case QMetaType::QJsonArray:
    case QMetaType::QJsonDocument:
    case QMetaType::QPixmap:
    case QMetaType::QColor:
    case QMetaType::QImage:
    case QMetaType::QTransform:
    case QMetaType::QMatrix4x4:
    case QMetaType::QVector2D:
    case QMetaType::QVector3D:
    case QMetaType::QVector4D:
    case QMetaType::QQuaternion:
        return true;
    default:
        return false;
    }
}

// Reads an element count; false (and "not complete yet") when the bytes left
// cannot hold that many elements of at least `minBytes` each.
bool readCount(QDataStream& in, quint32& count, qint64 minBytes)
{
    in >> count;
    if (in.status() != QDataStream::Ok)
        return false;
    if (qint64(count) * minBytes > in.device()->bytesAvailable()) {
        in.setStatus(QDataStream::ReadPastEnd);
        return false;
    }
    return true;
}

QVariant readVariant(QDataStream& in, int depth);

QVariantList readVariantList(QDataStream& in, int depth)
{
    QVariantList list;
    quint32 count = 0;
    if (!readCount(in, count, kMinVariantBytes))
        return list;
    list.reserve(count);
    for (quint32 i = 0; i < count && in.status() == QDataStream::Ok; ++i)
        list.append(readVariant(in, depth));
    return list;
}

template<typename Text>
QList<Text> readTextList(QDataStream& in)
{
    QList<Text> list;
    quint32 count = 0;
    if (!readCount(in, count, kMinTextBytes))
        return list;
    list.reserve(count);
    for (quint32 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
        Text text;
        in >> text;
        list.append(std::move(text));
    }
    return list;
}

template<typename Map>
Map readVariantMap(QDataStream& in, int depth)
{
    Map map;
    quint32 count = 0;
    if (!readCount(in, count, kMinEntryBytes))
        return map;
    for (quint32 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
        QString key;
        in >> key;
        QVariant value = readVariant(in, depth);
        map.insert(key, std::move(value));
    }
    return map;
}

QVariant readVariant(QDataStream& in, int depth)
{
    quint32 id = 0;
    qint8 isNull = 0;
    in >> id >> isNull;
    if (in.status() != QDataStream::Ok)
        return QVariant();
    if (depth >= kMaxNesting) {
        in.setStatus(QDataStream::ReadCorruptData);
        return QVariant();
    }
    switch (id) {
    case QMetaType::UnknownType:
        return QVariant();
    case QMetaType::QVariantList:
        return readVariantList(in, depth + 1);
    case QMetaType::QStringList:
        return QStringList(readTextList<QString>(in));
    case QMetaType::QByteArrayList:
        return QVariant::fromValue(readTextList<QByteArray>(in));
    case QMetaType::QVariantMap:
        return readVariantMap<QVariantMap>(in, depth + 1);
    case QMetaType::QVariantHash:
        return readVariantMap<QVariantHash>(in, depth + 1);
    default:
        break;
    }
    if (!isPlainType(id)) {
        in.setStatus(QDataStream::ReadCorruptData);
        return QVariant();
    }
    const QMetaType type{int(id)};
    QVariant value(type);
    if (!type.load(in, value.data()) && in.status() == QDataStream::Ok)
        in.setStatus(QDataStream::ReadCorruptData);
    return value;
}

// Reads one record's type and payload.
void readRecord(QDataStream& in, qint32& type, QVariantList& payload)
{
    in >> type;
    if (in.status() == QDataStream::Ok)
        payload = readVariantList(in, 0);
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
        readRecord(in, type, payload);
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
