/*
 * Writes Qt log messages to daily files through a process-wide message handler. install() checks
 * the configuration, builds the sinks and puts messageHandler() in place; each message is then
 * filtered, formatted and appended per sink, and may be passed on to the handler that was there
 * before. openForToday() switches files when the date changes and removes expired ones. The shared
 * state is guarded by one mutex, which the private steps expect their caller to hold.
 */
#include "FileLogger.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMutex>
#include <QRegularExpression>
#include <QTextStream>
#include <QThread>

#include <vector>

namespace {

// Everything of the logger lives under this one non-recursive mutex; nothing
// done while holding it may log.
struct LoggerState
{
    QMutex mutex;
    bool installed = false;
    LoggerConfig config;
    std::vector<std::unique_ptr<LogSink>> sinks;
    // The handler that install() replaced; uninstall() puts it back.
    QtMessageHandler previous = nullptr;
    FileLogger::DateSource today = &QDate::currentDate;
};

LoggerState& state()
{
    static LoggerState s;
    return s;
}

QString typeLetter(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg: return QStringLiteral("D");
    case QtWarningMsg: return QStringLiteral("W");
    case QtCriticalMsg: return QStringLiteral("C");
    case QtFatalMsg: return QStringLiteral("F");
    case QtInfoMsg: return QStringLiteral("I");
    }
    return QStringLiteral("?");
}

// Removes files dated before the cut-off. With 7 retention days on 10 March the cut-off is 3
// March: the file of 3 March stays, that of 2 March goes. The base name is escaped and the pattern
// anchored, so files of other sinks in the same folder are not matched.
void deleteExpiredFiles(const LogSink& sink, const QDate& today)
{
    const QDate cutOff = today.addDays(-sink.config.retentionDays);
    const QRegularExpression name(QStringLiteral("^%1_(\\d{4})-(\\d{2})-(\\d{2})\\.log$")
                                      .arg(QRegularExpression::escape(sink.config.baseName)));
    QDir dir(sink.config.directory);
    const QStringList files = dir.entryList(QDir::Files, QDir::Unsorted);
    for (const QString& file : files) {
        const QRegularExpressionMatch m = name.match(file);
        if (!m.hasMatch())
            continue;
        const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
        if (date.isValid() && date < cutOff)
            dir.remove(file);
    }
}

} // namespace

// Higher levels silence more: 0 and 1 let everything through, 2 drops debug, 3 also info, 4 and 5
// leave critical, and from 6 critical is off too. Fatal messages have no rule here.
void setLogFilterLevel(quint8 level)
{
    auto flag = [](bool on) { return on ? QStringLiteral("true") : QStringLiteral("false"); };
    QLoggingCategory::setFilterRules(QStringLiteral("orv.*.debug=%1\norv.*.info=%2\norv.*.warning=%3\n"
                                                    "orv.*.critical=%4\n")
                                         .arg(flag(level < 2), flag(level < 3), flag(level < 4), flag(level < 6)));
}

QString FileLogger::fileName(const QString& baseName, const QDate& date)
{
    return QStringLiteral("%1_%2.log").arg(baseName, date.toString(QStringLiteral("yyyy-MM-dd")));
}

// Call with the mutex held, since it reads the date source and changes the sink. After a failed
// open the file stays closed, so the next message tries again.
bool FileLogger::openForToday(LogSink& sink)
{
    const QDate today = state().today();
    if (today == sink.fileDate && sink.file.isOpen())
        return true;

    sink.file.close();
    sink.file.setFileName(QDir(sink.config.directory).filePath(fileName(sink.config.baseName, today)));
    if (!sink.file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
        return false;

    sink.fileDate = today;
    // Reached just after a file is opened, so the folder is not scanned for each message. Zero or
    // negative retention keeps all files.
    if (sink.config.retentionDays > 0)
        deleteExpiredFiles(sink, today);
    return true;
}

// Resolves each block from the tag to the next endif, keeping or dropping its inner text. With
// keep set, "a%{if-debug}b%{endif}c" becomes "abc", otherwise "ac". A tag without an endif is left
// as it stands.
QString FileLogger::expandConditionals(const QString& text, const QString& tag, bool keep)
{
    static const QString endTag = QStringLiteral("%{endif}");
    QString result = text;
    qsizetype from = 0;
    for (;;) {
        const qsizetype start = result.indexOf(tag, from);
        if (start < 0)
            break;
        const qsizetype end = result.indexOf(endTag, start + tag.size());
        if (end < 0)
            break;
        const QString inner = keep ? result.mid(start + tag.size(), end - start - tag.size()) : QString();
        result.replace(start, end + endTag.size() - start, inner);
        // Continues behind the inserted text, so it is not scanned again.
        from = start + inner.size();
    }
    return result;
}

QString FileLogger::expandPattern(const QString& pattern, QtMsgType type, const QMessageLogContext& context,
                                  const QString& message)
{
    static const QRegularExpression timeWithFormat(QStringLiteral("%\\{time\\s+([^\\}]+)\\}"));

    QString line = pattern;
    line.replace(QLatin1String("%{category}"), QString::fromUtf8(context.category ? context.category : ""));
    line.replace(QLatin1String("%{function}"), QString::fromUtf8(context.function ? context.function : ""));
    line.replace(QLatin1String("%{file}"), QString::fromUtf8(context.file ? context.file : ""));
    line.replace(QLatin1String("%{line}"), QString::number(context.line));
    line.replace(QLatin1String("%{threadid}"),
                 QString::number(quintptr(QThread::currentThreadId())));
    line.replace(QLatin1String("%{type}"), typeLetter(type));

    // Handles the form with a format, such as %{time HH:mm}. The pattern demands white space after
    // "time", so the plain %{time} is left for the replacement after the loop.
    for (qsizetype from = 0;;) {
        const QRegularExpressionMatch m = timeWithFormat.match(line, from);
        if (!m.hasMatch())
            break;
        const QString stamp = QDateTime::currentDateTime().toString(m.captured(1).trimmed());
        line.replace(m.capturedStart(), m.capturedLength(), stamp);
        from = m.capturedStart() + stamp.size();
    }
    line.replace(QLatin1String("%{time}"), QDateTime::currentDateTime().toString(Qt::ISODateWithMs));

    line = expandConditionals(line, QStringLiteral("%{if-debug}"), type == QtDebugMsg);
    line = expandConditionals(line, QStringLiteral("%{if-info}"), type == QtInfoMsg);
    line = expandConditionals(line, QStringLiteral("%{if-warning}"), type == QtWarningMsg);
    line = expandConditionals(line, QStringLiteral("%{if-critical}"), type == QtCriticalMsg);
    line = expandConditionals(line, QStringLiteral("%{if-fatal}"), type == QtFatalMsg);

    // The message goes in last, so that tags inside it stay as they were written.
    line.replace(QLatin1String("%{message}"), message);
    return line;
}

bool FileLogger::install(const LoggerConfig& config)
{
    LoggerState& s = state();
    {
        QMutexLocker lock(&s.mutex);
        if (s.installed || config.disabled || config.sinks.isEmpty())
            return false;
        // Every sink is checked before any state changes, so one unusable folder leaves the logger
        // uninstalled.
        for (const LogSinkConfig& sink : config.sinks) {
            if (sink.directory.isEmpty() || sink.baseName.isEmpty() || !QDir().mkpath(sink.directory))
                return false;
        }
        s.config = config;
        s.sinks.clear();
        for (const LogSinkConfig& sinkConfig : config.sinks) {
            auto sink = std::make_unique<LogSink>();
            sink->config = sinkConfig;
            s.sinks.push_back(std::move(sink));
        }
        s.previous = qInstallMessageHandler(&FileLogger::messageHandler);
        s.installed = true;
    }
    QMutexLocker lock(&s.mutex);
    for (auto& sink : s.sinks) {
        // A sink with a category filter gets its file with the first matching message, so no empty
        // file appears for a silent category.
        if (sink->config.enabled && sink->config.categoryFilter.isEmpty())
            openForToday(*sink);
    }
    return true;
}

void FileLogger::uninstall()
{
    LoggerState& s = state();
    QMutexLocker lock(&s.mutex);
    if (s.installed) {
        qInstallMessageHandler(s.previous);
        s.previous = nullptr;
        s.installed = false;
    }
    for (auto& sink : s.sinks)
        sink->file.close();
    s.sinks.clear();
}

void FileLogger::setDateSource(DateSource source)
{
    LoggerState& s = state();
    QMutexLocker lock(&s.mutex);
    // Null restores the system date. An open file is switched at the next message written to its
    // sink.
    s.today = source ? source : &QDate::currentDate;
}

bool FileLogger::isInstalled()
{
    LoggerState& s = state();
    QMutexLocker lock(&s.mutex);
    return s.installed;
}

void FileLogger::messageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    LoggerState& s = state();
    QtMessageHandler previous = nullptr;
    bool passOn = false;
    {
        QMutexLocker lock(&s.mutex);
        // A thread may have entered the handler while uninstall() held the mutex; the sinks are
        // gone by then.
        if (!s.installed)
            return;
        const QString category = QString::fromUtf8(context.category ? context.category : "");
        bool written = false;
        for (auto& sink : s.sinks) {
            if (!sink->config.enabled)
                continue;
            if (!sink->config.categoryFilter.isEmpty()
                && !category.contains(sink->config.categoryFilter, Qt::CaseInsensitive))
                continue;
            // An empty pattern falls back to Qt's own message pattern.
            const QString line = sink->config.pattern.isEmpty()
                ? qFormatLogMessage(type, context, message)
                : expandPattern(sink->config.pattern, type, context, message);
            if (openForToday(*sink)) {
                QTextStream out(&sink->file);
                out.setEncoding(QStringConverter::Utf8);
                out << line << '\n';
                // Both flushes are needed: the first empties the stream into the file object, the
                // second hands its buffer to the system. The line is then out before Qt aborts on
                // a fatal message.
                out.flush();
                sink->file.flush();
                written = true;
            }
        }
        // Written is true once any sink took the message, so forwardWhenNotWritten applies when
        // all sinks were disabled, filtered it out or failed to open.
        passOn = s.config.forwardToPrevious || (s.config.forwardWhenNotWritten && !written);
        previous = s.previous;
    }
    // Called after the lock is released: a previous handler that logs would re-enter this one and
    // deadlock on the non-recursive mutex.
    if (passOn && previous)
        previous(type, context, message);
}
