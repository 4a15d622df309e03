/*
 * Pins down the byte format of events sent between processes and the cutting of a received byte
 * stream into records. Encoded events are compared with the output of a separate Python writer,
 * and that output is decoded again, so writer and reader are both held to the same format. The
 * splitIpcBuffer() tests pass a buffer by reference: whole records are returned and removed, an
 * unfinished one stays for the next read, and a corrupt or oversized rest is dropped with a log
 * message.
 */
#include "Event.h"

#include "TestSupport.h"

#include <QDataStream>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <functional>

#include <gtest/gtest.h>

using calvane_test::LogCapture;
using Jv::Event;

namespace {

// The record as Python's independent writer makes it.
QByteArray pythonRecord(const QJsonObject& description)
{
    // Passes the description to the script as compact JSON and reads the record back as hex text,
    // which keeps binary data out of the pipe; fromHex() skips a line end. ORV_SOURCE_DIR must be
    // set for the script to be found, while ORV_PYTHON is optional. A failed run is reported here
    // but doesn't stop the calling test.
    QProcess python;
    const QString script = qEnvironmentVariable("ORV_SOURCE_DIR") + QStringLiteral("/launcher/tests/qdatastream_writer.py");
    python.start(qEnvironmentVariable("ORV_PYTHON", QStringLiteral("/usr/bin/python3")),
                 {script, QString::fromUtf8(QJsonDocument(description).toJson(QJsonDocument::Compact))});
    EXPECT_TRUE(python.waitForFinished(10000));
    EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    return QByteArray::fromHex(python.readAllStandardOutput());
}

// Pairs a value with its type name, such as ["qlonglong", 1234], because JSON alone can't tell an
// int from a qlonglong or a double.
QJsonArray item(const char* kind, const QJsonValue& value)
{
    return QJsonArray{QString::fromLatin1(kind), value};
}

QByteArray record(quint16 type, const QVariantList& payload)
{
    return Event::encode(Event(type, payload));
}

struct WireCase
{
    const char* what;
    quint16 type;
    QVariantList payload;
    QJsonArray pythonPayload;
    // The heartbeat's 38 bytes are 4 for the type, 4 for the payload count, 17 for the text "conf"
    // (type id 4, null flag 1, length 4, UTF-16 data 8) and 13 for the number (4 + 1 + 8). An
    // empty payload leaves just the first 8.
    qsizetype size; // -1: not checked
};

} // namespace

TEST(EventWire, AgreesWithAnIndependentDataStreamWriter)
{
    const std::vector<WireCase> cases = {
        {"heartbeat of conf with pid 1234", Event::Heartbeat, {QStringLiteral("conf"), qlonglong(1234)},
         {item("QString", "conf"), item("qlonglong", 1234)}, 38},
        {"started, one text", Event::Started, {QStringLiteral("chat")}, {item("QString", "chat")}, -1},
        {"none, empty payload", Event::None, {}, {}, 8},
        {"duplicate start with non-ASCII words", Event::Duplicated,
         {QStringLiteral("/opt/Calvane"), QStringLiteral("conférence ☃"), QString()},
         {item("QString", "/opt/Calvane"), item("QString", QStringLiteral("conférence ☃")),
          item("QString", QJsonValue::Null)}, -1},
        {"plug-in values of several kinds", Event::AvatarReply,
         {true, 7, 3.25, QByteArray("\x00\xff", 2), QVariantList{QStringLiteral("a"), qlonglong(-1)}},
         {item("bool", true), item("int", 7), item("double", 3.25), item("QByteArray", "00ff"),
          item("QVariantList", QJsonArray{item("QString", "a"), item("qlonglong", -1)})}, -1},
    };
    for (const WireCase& c : cases) {
        SCOPED_TRACE(c.what);
        const QByteArray ours = record(c.type, c.payload);
        const QByteArray theirs = pythonRecord({{"type", c.type}, {"payload", c.pythonPayload}});
        // Compared as hex text so that a mismatch prints readable bytes.
        EXPECT_EQ(ours.toHex().toStdString(), theirs.toHex().toStdString());
        if (c.size >= 0) {
            EXPECT_EQ(ours.size(), c.size);
        }

        // Decodes the Python bytes, not our own, so an error made alike in encode() and decode()
        // can't cancel itself out.
        const auto decoded = Event::decode(theirs);
        EXPECT_EQ(quint16(decoded->type()), c.type);
        EXPECT_EQ(decoded->payload(), c.payload);
    }
}

TEST(EventWire, TypeAbove65535KeepsItsLow16Bits)
{
    // The type takes 32 bits in the record but 16 in a QEvent: 65536 + 1002 = 66538 comes back as
    // 1002.
    const QByteArray bytes = pythonRecord({{"type", 65536 + 1002}, {"payload", QJsonArray{}}});
    EXPECT_EQ(quint16(Event::decode(bytes)->type()), 1002);
}

TEST(EventRecord, CloneAndHelpers)
{
    // Split in two so that payloadText() must join the values, with nothing between them: "co" and
    // "nf" give "conf".
    const Event event(Event::Finished, {QStringLiteral("co"), QStringLiteral("nf")});
    // The caller owns the clone.
    std::unique_ptr<Event> copy(event.clone());
    EXPECT_EQ(copy->type(), event.type());
    EXPECT_EQ(copy->payload(), event.payload());
    EXPECT_EQ(Event::payloadText(copy.get()), QStringLiteral("conf"));

    // Types of the handled range, and a plain QEvent of that range, which has no payload.
    QEvent plain(QEvent::Type(1002));
    EXPECT_TRUE(Event::isHandledType(&plain));
    EXPECT_TRUE(Event::payload(&plain).isEmpty());
    EXPECT_FALSE(Event::isHandledType(nullptr));
    // One type below and one above the handled range; 1002, checked before, lies inside.
    for (quint16 type : {quint16(1000), quint16(4002)}) {
        QEvent outside{QEvent::Type(type)};
        EXPECT_FALSE(Event::isHandledType(&outside)) << type;
    }
    // Changes with every event type that is added or removed.
    EXPECT_EQ(Event::typeNames().size(), 19);
    EXPECT_EQ(Event::typeName(Event::HeartbeatRequest), QStringLiteral("HeartbeatRequest"));
    EXPECT_EQ(Event::typeName(4001), QStringLiteral("None"));
    EXPECT_TRUE(Event::typeName(1000).isEmpty());
}

TEST(SplitIpcBuffer, CutsWholeRecordsHoweverTheBytesArrive)
{
    // Different types and payload lengths, so that a cut at a wrong place can't yield the expected
    // list.
    const QList<QByteArray> records = {
        record(Event::Started, {QStringLiteral("conf")}),
        record(Event::Heartbeat, {QStringLiteral("conf"), qlonglong(4242)}),
        record(Event::Duplicated, {QStringLiteral("/usr/bin/Calvane"), QStringLiteral("-c"), QStringLiteral("x")}),
    };
    const QByteArray stream = records.join();

    {
        SCOPED_TRACE("empty buffer");
        QByteArray buffer;
        EXPECT_TRUE(Jv::splitIpcBuffer(buffer).isEmpty());
        EXPECT_TRUE(buffer.isEmpty());
    }
    {
        SCOPED_TRACE("all records in one read");
        QByteArray buffer = stream;
        EXPECT_EQ(Jv::splitIpcBuffer(buffer), records);
        EXPECT_TRUE(buffer.isEmpty());
    }
    {
        SCOPED_TRACE("one byte per read");
        QByteArray buffer;
        QList<QByteArray> got;
        // A call returns nothing until the last byte of a record is in, so the results have to be
        // collected across calls. The buffer is never cleared here; splitIpcBuffer() must take out
        // what it returned.
        for (char byte : stream) {
            buffer.append(byte);
            got += Jv::splitIpcBuffer(buffer);
        }
        EXPECT_EQ(got, records);
        EXPECT_TRUE(buffer.isEmpty());
    }
    {
        SCOPED_TRACE("two and a half records, then the rest");
        // Ends in the middle of the third record. The first call must return two records and leave
        // exactly that half, or the bytes appended next would not complete it.
        const qsizetype half = records[0].size() + records[1].size() + records[2].size() / 2;
        QByteArray buffer = stream.left(half);
        EXPECT_EQ(Jv::splitIpcBuffer(buffer), records.mid(0, 2));
        EXPECT_EQ(buffer, records[2].left(records[2].size() / 2));
        buffer += stream.mid(half);
        EXPECT_EQ(Jv::splitIpcBuffer(buffer), records.mid(2));
        EXPECT_TRUE(buffer.isEmpty());
    }
}

TEST(SplitIpcBuffer, DropsACorruptBufferAfterTheGoodRecords)
{
    const QByteArray good = record(Event::Started, {QStringLiteral("conf")});
    QByteArray bad;
    {
        QDataStream out(&bad, QIODevice::WriteOnly);
        // Type, payload count, then one value with type id, null flag and length: 4 + 4 + 4 + 1 +
        // 4 = 17 bytes. The type id 0x7ffffff0 belongs to no known type, so waiting for more bytes
        // would not help.
        out << qint32(Event::Test) << quint32(1) << quint32(0x7ffffff0) << qint8(0) << quint32(0);
    }
    QByteArray buffer = good + bad;
    LogCapture log;
    EXPECT_EQ(Jv::splitIpcBuffer(buffer), QList<QByteArray>{good});
    EXPECT_TRUE(buffer.isEmpty());
    // The size in the message counts what was left after the good record was cut off, so 17 bytes
    // and not the whole buffer.
    EXPECT_TRUE(log.contains(QStringLiteral("orv.core.ipc W Dropping a corrupt IPC buffer of %1 bytes").arg(bad.size())))
        << log.lines().join('\n').toStdString();
}

TEST(SplitIpcBuffer, KeepsAnIncompleteRecordUpToOneMebibyte)
{
    // A record whose byte-array value announces more bytes than have come.
    auto incomplete = [](qsizetype total) {
        QByteArray bytes;
        QDataStream out(&bytes, QIODevice::WriteOnly);
        // Announces 4 MiB, well above the pending limit, so the record is still incomplete at both
        // sizes tested below and size alone decides.
        out << qint32(Event::AvatarReply) << quint32(1) << quint32(QMetaType::QByteArray) << qint8(0)
            << quint32(4 * 1024 * 1024);
        // Fills up to exactly the wanted total: after the 17 header bytes, 1048576 needs 1048559
        // more.
        bytes.append(total - bytes.size(), 'x');
        return bytes;
    };
    LogCapture log;

    // The limit itself is still allowed; the buffer must stay whole and nothing may be logged.
    QByteArray atLimit = incomplete(Jv::kMaxPendingIpcBytes);
    EXPECT_TRUE(Jv::splitIpcBuffer(atLimit).isEmpty());
    EXPECT_EQ(atLimit.size(), Jv::kMaxPendingIpcBytes);
    EXPECT_FALSE(log.contains(QStringLiteral("Dropping")));

    // One byte more and the whole buffer goes. The message names the limit, not the size reached.
    QByteArray overLimit = incomplete(Jv::kMaxPendingIpcBytes + 1);
    EXPECT_TRUE(Jv::splitIpcBuffer(overLimit).isEmpty());
    EXPECT_TRUE(overLimit.isEmpty());
    EXPECT_TRUE(log.contains(QStringLiteral("orv.core.ipc W Dropping an incomplete IPC event larger than 1048576 bytes")));
}

TEST(SplitIpcBuffer, HugeCountsWaitAndHostileValuesAreDropped)
{
    auto bytes = [](const std::function<void(QDataStream&)>& write) {
        QByteArray data;
        QDataStream out(&data, QIODevice::WriteOnly);
        write(out);
        return data;
    };
    // 4294967280 elements. A reader that reserves room by this count would exhaust memory before
    // it noticed that no element follows.
    const quint32 huge = 0xfffffff0;
    struct Case
    {
        const char* what;
        QByteArray record;
        // Decides both checks in the loop: a corrupt record empties the buffer and is logged, an
        // incomplete one stays and is not.
        bool corrupt; // else: incomplete, kept
    };
    const QList<Case> cases = {
        // Qt's own readers would reserve room for four billion elements.
        {"payload count", bytes([&](QDataStream& o) { o << qint32(Event::Test) << huge; }), false},
        {"nested list count",
         bytes([&](QDataStream& o) { o << qint32(Event::Test) << quint32(1) << quint32(QMetaType::QVariantList) << qint8(0) << huge; }),
         false},
        {"string list count",
         bytes([&](QDataStream& o) { o << qint32(Event::Test) << quint32(1) << quint32(QMetaType::QByteArrayList) << qint8(0) << huge; }),
         false},
        {"map count",
         bytes([&](QDataStream& o) { o << qint32(Event::Test) << quint32(1) << quint32(QMetaType::QVariantMap) << qint8(0) << huge; }),
         false},
        // A type whose reader takes its element count from the bytes.
        {"polygon", bytes([&](QDataStream& o) { o << qint32(Event::Test) << quint32(1) << quint32(QMetaType::QPolygon) << qint8(0) << huge; }),
         true},
        {"font, whose reader trusts a list count",
         bytes([&](QDataStream& o) { o << qint32(Event::Test) << quint32(1) << quint32(QMetaType::QFont) << qint8(0) << huge; }),
         true},
        {"pointer type", bytes([&](QDataStream& o) { o << qint32(Event::Test) << quint32(1) << quint32(QMetaType::QObjectStar) << qint8(0); }),
         true},
        {"lists nested too deep", bytes([&](QDataStream& o) {
             // Forty lists, each holding the next, around a single int. The record is complete and
             // well formed, so its depth is the sole reason to refuse it.
             o << qint32(Event::Test) << quint32(1);
             for (int i = 0; i < 40; ++i)
                 o << quint32(QMetaType::QVariantList) << qint8(0) << quint32(1);
             o << quint32(QMetaType::Int) << qint8(0) << qint32(7);
         }),
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QByteArray buffer = c.record;
        // A new capture for each case, so that a message from one can't satisfy the check of the
        // next.
        LogCapture log;
        EXPECT_TRUE(Jv::splitIpcBuffer(buffer).isEmpty());
        EXPECT_EQ(buffer.isEmpty(), c.corrupt);
        EXPECT_EQ(log.contains(QStringLiteral("Dropping a corrupt IPC buffer")), c.corrupt);
    }

    // Containers within the limits travel as they are.
    const QVariantList nested = {QVariantList{QVariantList{1, QStringLiteral("x")}},
                                 QStringList{QStringLiteral("a"), QStringLiteral("b")},
                                 QVariantMap{{QStringLiteral("k"), QVariantHash{{QStringLiteral("h"), 2.5}}}},
                                 QVariant::fromValue(QByteArrayList{"p", "q"})};
    // The counterpart to the cases above: modest nesting of lists, maps, hashes and byte-array
    // lists must pass the same checks and decode to equal values.
    QByteArray buffer = record(Event::AvatarReply, nested);
    const QList<QByteArray> records = Jv::splitIpcBuffer(buffer);
    // Ends the test here if nothing was cut, since first() needs a non-empty list.
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(Event::decode(records.first())->payload(), nested);
}
