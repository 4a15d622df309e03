/*
 * Tests the message handler that writes log lines to dated files: retention, change of day,
 * refused configurations, pattern expansion, category filters and forwarding to the handler it
 * replaced. The logger is global to the process, so the fixture gives each test its own temporary
 * directory and uninstalls the logger afterwards. Tests that read a log file call uninstall()
 * first and then compare the file's text. A LogCapture made before install() stands in for the
 * previous handler.
 */
#include "FileLogger.h"

#include "LogCategories.h"
#include "TestSupport.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using calvane_test::LogCapture;

namespace {

// A file that can't be opened reads as an empty string, so the caller's comparison fails with a
// readable difference.
QString read(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

class FileLoggerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Level 2 hides debug messages and lets info through, which the filter level test relies
        // on.
        setLogFilterLevel(2);
        ASSERT_TRUE(m_dir.isValid());
    }
    // Runs after a failed ASSERT too, and before m_dir removes the files. Some tests have
    // uninstalled the logger already, so a second call must do no harm.
    void TearDown() override { FileLogger::uninstall(); }

    // An empty pattern makes the sink use the global Qt message pattern.
    LogSinkConfig sink(const QString& baseName, const QString& pattern = QString()) const
    {
        LogSinkConfig config;
        config.directory = m_dir.path();
        config.baseName = baseName;
        config.pattern = pattern;
        return config;
    }
    QString todayFile(const QString& baseName) const
    {
        return m_dir.filePath(FileLogger::fileName(baseName, QDate::currentDate()));
    }

    QTemporaryDir m_dir;
};

TEST_F(FileLoggerTest, KeepsSevenDaysOfTheSinksOwnFiles)
{
    const QDate today = QDate::currentDate();
    auto name = [](const char* base, const QDate& date) { return FileLogger::fileName(QLatin1String(base), date); };
    // Near misses that must survive: exactly seven days old, another sink's base name, month 13,
    // an unrelated name and a further suffix.
    const QStringList kept = {name("chat", today.addDays(-7)), name("conf", today.addDays(-30)),
                              QStringLiteral("chat_2026-13-01.log"), QStringLiteral("notes.txt"),
                              QStringLiteral("chat_2020-01-01.log.bak")};
    const QString expired = name("chat", today.addDays(-8));
    // Every file is created just now, so the expired one can be recognised by the date in its name
    // alone, not by its file time.
    for (const QString& file : kept + QStringList{expired}) {
        QFile f(m_dir.filePath(file));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    LogSinkConfig chat = sink(QStringLiteral("chat"));
    chat.retentionDays = 7;
    ASSERT_TRUE(FileLogger::install({{chat}, false, false, false}));

    EXPECT_FALSE(QFile::exists(m_dir.filePath(expired)));
    for (const QString& file : kept)
        EXPECT_TRUE(QFile::exists(m_dir.filePath(file))) << file.toStdString();
    // Today's file is there once install() returns, although this test logs nothing.
    EXPECT_TRUE(QFile::exists(todayFile(QStringLiteral("chat"))));
    EXPECT_EQ(FileLogger::fileName(QStringLiteral("chat"), QDate(2026, 12, 15)), QStringLiteral("chat_2026-12-15.log"));
}

// Outside the test so that a lambda without captures can read it, which lets the test move the
// date while the logger is installed.
QDate g_today;

TEST_F(FileLoggerTest, RotatesAtTheFirstMessageOfANewDay)
{
    g_today = QDate(2026, 12, 15);
    // Set before install(), which already needs the date for the file name and the clean-up.
    FileLogger::setDateSource([] { return g_today; });
    const QString eightDaysBefore = m_dir.filePath(QStringLiteral("chat_2026-12-08.log"));
    QFile(eightDaysBefore).open(QIODevice::WriteOnly);
    LogSinkConfig chat = sink(QStringLiteral("chat"), QStringLiteral("%{message}"));
    chat.retentionDays = 7;
    ASSERT_TRUE(FileLogger::install({{chat}, false, false, false}));
    EXPECT_TRUE(QFile::exists(eightDaysBefore)); // seven days old on the 15th

    qCWarning(lcCoreIpc) << "last of the day";
    // Changing the date does nothing by itself. The next message opens the new file and repeats
    // the clean-up, and the file of the 8th is then eight days old, one more than retentionDays
    // allows.
    g_today = QDate(2026, 12, 16);
    EXPECT_TRUE(QFile::exists(eightDaysBefore)); // nothing happens at midnight itself
    qCWarning(lcCoreIpc) << "first of the next";
    FileLogger::uninstall();
    // TearDown() doesn't reset the date source, so a later test would otherwise run with the fixed
    // date.
    FileLogger::setDateSource(nullptr);

    EXPECT_EQ(read(m_dir.filePath(QStringLiteral("chat_2026-12-15.log"))), QStringLiteral("last of the day\n"));
    EXPECT_EQ(read(m_dir.filePath(QStringLiteral("chat_2026-12-16.log"))), QStringLiteral("first of the next\n"));
    EXPECT_FALSE(QFile::exists(eightDaysBefore));
}

TEST_F(FileLoggerTest, RefusesBadConfigurationsAndASecondInstall)
{
    EXPECT_FALSE(FileLogger::install({{}, true, true, false}));
    // Differs from the accepted configuration below in the last flag alone.
    EXPECT_FALSE(FileLogger::install({{sink(QStringLiteral("a"))}, true, true, true}));
    // The empty base name of the second sink refuses the whole configuration. The check has to
    // come before any file is opened, since no file for the valid first sink may be left behind.
    EXPECT_FALSE(FileLogger::install({{sink(QStringLiteral("a")), sink(QString())}, true, true, false}));
    EXPECT_FALSE(FileLogger::isInstalled());
    EXPECT_FALSE(QFile::exists(todayFile(QStringLiteral("a"))));

    ASSERT_TRUE(FileLogger::install({{sink(QStringLiteral("a"))}, true, true, false}));
    EXPECT_TRUE(FileLogger::isInstalled());
    // The second call fails while a logger is installed, and must not create the new sink's file
    // either.
    EXPECT_FALSE(FileLogger::install({{sink(QStringLiteral("b"))}, true, true, false}));
    EXPECT_FALSE(QFile::exists(todayFile(QStringLiteral("b"))));
}

TEST_F(FileLoggerTest, ExpandsSinkPatterns)
{
    struct Case
    {
        const char* pattern;
        QtMsgType type;
        const char* message;
        const char* line;
    };
    const Case cases[] = {
        {"%{if-warning}W: %{endif}%{message}", QtWarningMsg, "careful", "W: careful"},
        {"%{if-warning}W: %{endif}%{message}", QtInfoMsg, "fine", "fine"},
        {"[%{type}] %{line}", QtWarningMsg, "x", "[W] 42"},
        {"%{category}|%{function}|%{file}", QtCriticalMsg, "x", "orv.core.ipc|f()|a.cpp"},
        {"%{if-debug}d%{endif}%{if-info}i%{endif}%{if-critical}c%{endif}", QtCriticalMsg, "x", "c"},
        // Tags inside the message stay as written.
        {"%{type}: %{message}", QtInfoMsg, "%{type} %{line} %{time} %{if-info}x%{endif}",
         "I: %{type} %{line} %{time} %{if-info}x%{endif}"},
    };
    // Fixed values for file, line, function and category, so the expected lines don't depend on
    // where the test stands in its source.
    const QMessageLogContext context("a.cpp", 42, "f()", "orv.core.ipc");
    for (const Case& c : cases) {
        EXPECT_EQ(FileLogger::expandPattern(QLatin1String(c.pattern), c.type, context, QString::fromUtf8(c.message)),
                  QLatin1String(c.line))
            << c.pattern;
    }
    // Without a format, %{time} gives date and time with milliseconds. The expression has no end
    // anchor, so whatever follows the milliseconds is accepted.
    const QString stamped = FileLogger::expandPattern(QStringLiteral("%{time yyyy}-%{time}"), QtInfoMsg, context, QString());
    EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(^\d{4}-\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3})")).match(stamped).hasMatch())
        << stamped.toStdString();
    // The closed block is cut because its condition is false; the second has no %{endif} and stays
    // as written.
    EXPECT_EQ(FileLogger::expandConditionals(QStringLiteral("a%{if-info}b%{endif}c%{if-info}d"), QStringLiteral("%{if-info}"), false),
              QStringLiteral("ac%{if-info}d"));
}

TEST_F(FileLoggerTest, FiltersByCategoryAndForwardsWhatNoSinkWrote)
{
    // Must exist before install(), or the logger would forward to some other handler.
    LogCapture previous; // the handler the logger replaces
    LogSinkConfig ipc = sink(QStringLiteral("ipc"), QStringLiteral("%{category} %{message}"));
    // Matches "orv.core.ipc" although the case differs.
    ipc.categoryFilter = QStringLiteral("IPC");
    ASSERT_TRUE(FileLogger::install({{ipc}, false, true, false}));
    EXPECT_FALSE(QFile::exists(todayFile(QStringLiteral("ipc")))); // opened at its first message

    qCWarning(lcCoreIpc) << "to the file";
    qCWarning(lcCoreLifecycle) << "to the previous handler";
    qCInfo(lcCoreProcess) << "also to the previous handler";
    FileLogger::uninstall();

    EXPECT_EQ(read(todayFile(QStringLiteral("ipc"))), QStringLiteral("orv.core.ipc to the file\n"));
    // The first message is absent because the sink wrote it. The extra parentheses keep the commas
    // of the list from splitting the macro's arguments.
    EXPECT_EQ(previous.lines(), (QStringList{QStringLiteral("orv.core.lifecycle W to the previous handler"),
                                             QStringLiteral("orv.core.process I also to the previous handler")}));
}

TEST_F(FileLoggerTest, WritesTheGlobalPatternAndHonoursTheFilterLevel)
{
    LogCapture previous;
    // Global to the process, hence the reset after uninstall().
    qSetMessagePattern(QStringLiteral("[%{time hh:mm:ss.zzz}] [%{category}] [%{type}] - %{message}"));
    ASSERT_TRUE(FileLogger::install({{sink(QStringLiteral("chat"))}, true, true, false}));
    qCDebug(lcCoreIpc) << "hidden";
    qCInfo(lcCoreIpc) << "Started heartbeat ping to" << QStringLiteral("conf");
    FileLogger::uninstall();
    qSetMessagePattern(QString());

    const QString text = read(todayFile(QStringLiteral("chat")));
    EXPECT_TRUE(QRegularExpression(QStringLiteral(
                    R"(^\[\d\d:\d\d:\d\d\.\d{3}\] \[orv\.core\.ipc\] \[info\] - Started heartbeat ping to "conf"\n$)"))
                    .match(text)
                    .hasMatch())
        << text.toStdString();
    // Here the first flag is true and the previous handler also gets a message that the sink
    // wrote; in the test above it is false and such a message stops at the file.
    EXPECT_EQ(previous.count(QStringLiteral("Started heartbeat ping")), 1);
    EXPECT_FALSE(previous.contains(QStringLiteral("hidden")));
}

} // namespace
