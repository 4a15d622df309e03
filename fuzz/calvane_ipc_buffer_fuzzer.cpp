// Bytes from another local process, as the launcher's IPC server receives
// them: cut into records, decode each. Must never crash, hang or allocate
// without bound, however the bytes are split.

#include "Event.h"

#include <QGuiApplication>
#include <QLoggingCategory>
#include <QtEndian>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // As in the launcher, a GUI application exists: variants of GUI types
    // (images, fonts) can be read.
    static const bool ready = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "calvane_ipc_buffer_fuzzer";
        static char* argv[] = {name, nullptr};
        new QGuiApplication(argc, argv);
        QLoggingCategory::setFilterRules(QStringLiteral("*=false"));
        return true;
    }();
    (void)ready;

    // The first byte chooses where the stream is cut in two reads.
    const size_t cut = size > 0 ? data[0] % (size + 1) : 0;
    QByteArray buffer(reinterpret_cast<const char*>(data), qsizetype(cut));
    QList<QByteArray> records = Jv::splitIpcBuffer(buffer);
    buffer.append(reinterpret_cast<const char*>(data) + cut, qsizetype(size - cut));
    records += Jv::splitIpcBuffer(buffer);

    for (const QByteArray& record : records) {
        const auto event = Jv::Event::decode(record);
        // A record cut by the splitter encodes back to the same bytes' type.
        if (quint16(event->type()) != quint16(qFromBigEndian<qint32>(record.constData())))
            __builtin_trap();
    }
    return 0;
}
