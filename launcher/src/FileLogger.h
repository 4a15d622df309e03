#pragma once

#include <QDate>
#include <QFile>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <memory>

// One file sink of the logger.
struct LogSinkConfig
{
    QString directory;
    QString baseName = QStringLiteral("log");
    QString pattern;        // empty: Qt's global message pattern
    QString categoryFilter; // non-empty: only categories containing it (case-insensitive)
    qint32 retentionDays = 0;
    bool enabled = true;
};

struct LoggerConfig
{
    QList<LogSinkConfig> sinks;
    bool forwardToPrevious = false;
    bool forwardWhenNotWritten = false;
    bool disabled = false;
};

struct LogSink
{
    LogSinkConfig config;
    QFile file;
    QDate fileDate;
};

// Sets the rules of the "orv.*" categories: debug below 2, info below 3,
// warning below 4, critical below 6.
void setLogFilterLevel(quint8 level);

// A process-wide Qt message handler that writes every message to daily files,
// one per sink, and passes it on to the handler it replaced.
class FileLogger
{
public:
    static bool install(const LoggerConfig& config);
    static void uninstall();
    static bool isInstalled();

    static void messageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message);

    // "<baseName>_<yyyy-MM-dd>.log"
    static QString fileName(const QString& baseName, const QDate& date);
    static bool openForToday(LogSink& sink);
    static QString expandConditionals(const QString& text, const QString& tag, bool keep);
    static QString expandPattern(const QString& pattern, QtMsgType type, const QMessageLogContext& context,
                                 const QString& message);

    // The local date that names the files; replaceable so that tests can move
    // across midnight. Null restores the clock.
    using DateSource = QDate (*)();
    static void setDateSource(DateSource source);
};
