/*
 * Gives the tests an application object, an event-loop wait, a record of the log and a private
 * home folder. While a LogCapture lives, the message handler appends each message to one shared
 * list under one mutex, and lines(), count() and clear() work on that list whichever object they
 * are called on. A TestHome must be made before the code under test reads the variables it sets:
 * it changes them for the whole process and does not put them back.
 */
#include "TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QThread>

namespace calvane_test {

namespace {

struct Captured
{
    QMutex mutex;
    QStringList lines;
    // Number of live LogCapture objects; the first installs the handler and the last puts the
    // previous one back.
    int users = 0;
    QtMessageHandler previous = nullptr;
};

Captured& captured()
{
    static Captured c;
    return c;
}

char letter(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg: return 'D';
    case QtInfoMsg: return 'I';
    case QtWarningMsg: return 'W';
    case QtCriticalMsg: return 'C';
    case QtFatalMsg: return 'F';
    }
    return '?';
}

void handler(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    Captured& c = captured();
    // QMutex is not recursive, so nothing may log while this lock is held.
    QMutexLocker lock(&c.mutex);
    c.lines.append(QStringLiteral("%1 %2 %3")
                       .arg(QString::fromUtf8(context.category ? context.category : ""))
                       .arg(QLatin1Char(letter(type)))
                       .arg(text));
}

} // namespace

QCoreApplication* coreApp()
{
    if (!QCoreApplication::instance()) {
        // QCoreApplication keeps references to argc and argv, so they must outlive this call.
        static int argc = 1;
        static char name[] = "calvane_test";
        static char* argv[] = {name, nullptr};
        new QCoreApplication(argc, argv);
    }
    return QCoreApplication::instance();
}

bool waitUntil(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        // Checked once more after the time is up, so a condition met in the last event round still
        // counts.
        if (timer.elapsed() > timeoutMs)
            return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return true;
}

LogCapture::LogCapture()
{
    Captured& c = captured();
    QMutexLocker lock(&c.mutex);
    // A nested capture clears nothing and also sees the lines gathered before it.
    if (c.users++ == 0) {
        c.lines.clear();
        c.previous = qInstallMessageHandler(handler);
    }
}

LogCapture::~LogCapture()
{
    Captured& c = captured();
    QMutexLocker lock(&c.mutex);
    if (--c.users == 0)
        qInstallMessageHandler(c.previous);
}

QStringList LogCapture::lines() const
{
    Captured& c = captured();
    QMutexLocker lock(&c.mutex);
    return c.lines;
}

int LogCapture::count(const QString& fragment) const
{
    int n = 0;
    for (const QString& line : lines())
        n += line.contains(fragment) ? 1 : 0;
    return n;
}

void LogCapture::clear()
{
    Captured& c = captured();
    QMutexLocker lock(&c.mutex);
    c.lines.clear();
}

TestHome::TestHome()
{
    const QString root = m_dir.path();
    for (const char* sub : {"data", "config", "run", "cache"})
        QDir(root).mkpath(QString::fromLatin1(sub));
    // The XDG base directory rules want a runtime folder that only its owner can enter.
    QFile::setPermissions(root + QStringLiteral("/run"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("HOME", root.toUtf8());
    qputenv("XDG_DATA_HOME", (root + QStringLiteral("/data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", (root + QStringLiteral("/config")).toUtf8());
    qputenv("XDG_CACHE_HOME", (root + QStringLiteral("/cache")).toUtf8());
    qputenv("XDG_RUNTIME_DIR", (root + QStringLiteral("/run")).toUtf8());
}

QString TestHome::dataFolder() const
{
    return m_dir.path() + QStringLiteral("/data/Orvanta/Calvane");
}

QString TestHome::configFolder() const
{
    return m_dir.path() + QStringLiteral("/config");
}

QString TestHome::runtimeFolder() const
{
    return m_dir.path() + QStringLiteral("/run");
}

} // namespace calvane_test
