// Calvane as a whole: real processes of the program with the test plug-in,
// under Xvfb (the CTest entry runs this program through xvfb-run).

#include "TestSupport.h"

#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>

#include <signal.h>

using calvane_test::TestHome;

namespace {

// CALVANE_PATH wins when it is set; otherwise the program is taken from bin under ORV_BINARY_DIR.
QString calvanePath()
{
    return qEnvironmentVariable("CALVANE_PATH", qEnvironmentVariable("ORV_BINARY_DIR") + QStringLiteral("/bin/Calvane"));
}

// A file that cannot be opened reads as empty. Callers that poll a log can therefore start before
// the program has created it.
QString readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Polls every 20 ms by sleeping, without running the event loop, which is enough for conditions
// that depend on files written by other processes. The condition is tested at least once, even
// with a timeout of 0, and once more when time is up.
bool waitFor(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return done();
        QThread::msleep(20);
    }
    return true;
}

// Starts real instances in a home folder of their own and follows them through two sets of log
// files: those of the test plug-in and those of the launcher. launch adds each process to
// m_processes, and TearDown ends what is still running, including instances that another instance
// started.
class ProgramTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        calvane_test::coreApp();
        m_home = std::make_unique<TestHome>();
        // environment passes this folder to the plug-in as CALVANE_TEST_LOG_DIR.
        QDir(m_home->path()).mkpath(QStringLiteral("plugin-log"));
    }

    void TearDown() override
    {
        // Instances the launcher started itself are no children of ours.
        static const QRegularExpression started(QStringLiteral("start pid=(\\d+) "));
        // The pids of instances started by the launcher are known only from the plug-in's log:
        // "start pid=4321 " yields 4321.
        for (const char* instance : {"chat", "conf"}) {
            for (auto it = started.globalMatch(pluginLog(instance)); it.hasNext();) {
                const pid_t pid = pid_t(it.next().captured(1).toLongLong());
                // Processes started by launch are left to the loop below, which ends them through
                // their QProcess.
                const bool ours = std::any_of(m_processes.cbegin(), m_processes.cend(),
                                              [pid](const auto& p) { return p->processId() == pid; });
                // The pid may have passed to an unrelated process since it was logged, so its
                // command line is checked. For a process that has ended this reads as empty and
                // nothing is signalled.
                const bool calvane = readFile(QStringLiteral("/proc/%1/cmdline").arg(pid)).contains(QStringLiteral("Calvane"));
                // A number that does not convert gives 0, and kill() with 0 would hit the test's
                // own process group.
                if (pid > 1 && !ours && calvane)
                    ::kill(pid, SIGKILL);
            }
        }
        for (auto& process : m_processes) {
            if (process->state() != QProcess::NotRunning) {
                ::kill(pid_t(process->processId()), SIGCONT);
                process->kill();
                // Waits for the end, so that the process has gone before the home folder it uses
                // is removed.
                process->waitForFinished(3000);
            }
        }
    }

    // Starts from the caller's environment and points all user folders into the test home, so that
    // settings of the real user neither leak in nor get changed. The extra values are applied last
    // and can set again what was removed, as the scale test does with QT_SCALE_FACTOR.
    QProcessEnvironment environment(const QMap<QString, QString>& extra) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("QT_SCALE_FACTOR"));
        env.remove(QStringLiteral("QT_QPA_PLATFORM")); // xcb, on the Xvfb display
        env.insert(QStringLiteral("HOME"), m_home->path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_home->path() + QStringLiteral("/data"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home->configFolder());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_home->runtimeFolder());
        env.insert(QStringLiteral("CALVANE_TEST_LOG_DIR"), pluginLogFolder());
        for (auto it = extra.cbegin(); it != extra.cend(); ++it)
            env.insert(it.key(), it.value());
        return env;
    }

    // Starts an instance and returns once it runs. The pointer stays owned by m_processes and is
    // valid until the fixture is destroyed, also when later launches make the vector grow, because
    // the vector moves the owning pointers and not the processes.
    QProcess* launch(const QStringList& arguments, const QMap<QString, QString>& extra = {},
                     const QString& program = calvanePath())
    {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(environment(extra));
        // Tests look for messages on standard error alone, so the two channels must not be merged.
        process->setProcessChannelMode(QProcess::SeparateChannels);
        process->start(program, arguments);
        EXPECT_TRUE(process->waitForStarted(5000)) << process->errorString().toStdString();
        m_processes.push_back(std::move(process));
        return m_processes.back().get();
    }

    QString pluginLogFolder() const { return m_home->path() + QStringLiteral("/plugin-log"); }
    QString pluginLog(const char* instance) const
    {
        return readFile(pluginLogFolder() + QLatin1Char('/') + QLatin1String(instance) + QStringLiteral(".log"));
    }
    QString logFolder() const { return m_home->dataFolder() + QStringLiteral("/log"); }
    // Reads today's log of an instance; the file name joins the instance, an underscore and the
    // current local date.
    QString launcherLog(const char* instance) const
    {
        return readFile(QStringLiteral("%1/%2_%3.log")
                            .arg(logFolder(), QLatin1String(instance),
                                 QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"))));
    }
    // What a finished instance wrote, for a failure message: a sanitizer's
    // report (which ends the program with 1) or the launcher's errors.
    std::string outputOf(QProcess* process, const char* instance) const
    {
        // Reading takes the output out of the QProcess, so a second call would find nothing more.
        // In the assertions this runs only on failure, as gtest evaluates streamed messages only
        // then.
        return "\n--- stderr ---\n" + process->readAllStandardError().toStdString() + "\n--- stdout ---\n"
            + process->readAllStandardOutput().toStdString() + "\n--- " + instance + " log ---\n"
            + launcherLog(instance).toStdString();
    }
    // Returns as soon as the fragment appears; the long default matters only on a slow start or a
    // failure.
    bool waitForPluginLog(const char* instance, const QString& fragment, int timeoutMs = 10000) const
    {
        return waitFor([&] { return pluginLog(instance).contains(fragment); }, timeoutMs);
    }
    bool waitForLauncherLog(const char* instance, const QString& fragment, int timeoutMs = 10000) const
    {
        return waitFor([&] { return launcherLog(instance).contains(fragment); }, timeoutMs);
    }

    std::unique_ptr<TestHome> m_home;
    std::vector<std::unique_ptr<QProcess>> m_processes;
};

TEST_F(ProgramTest, ChatThenConfThenADuplicateChat)
{
    QProcess* chat = launch({}, {{QStringLiteral("CALVANE_TEST_RECEIVE"), QStringLiteral("1001,1004")}});
    // The two types given in CALVANE_TEST_RECEIVE show up as receivers=2. Waiting for this line
    // makes sure that chat can take the event before conf sends it.
    ASSERT_TRUE(waitForPluginLog("chat", QStringLiteral("dispatcher installed=true receivers=2")))
        << pluginLog("chat").toStdString() << chat->readAllStandardError().toStdString();

    // conf announces itself, and its plug-in sends a Test event with a payload to chat.
    QProcess* conf = launch({QStringLiteral("conf")}, {{QStringLiteral("CALVANE_TEST_SEND"), QStringLiteral("1:1001:hello,world")}});
    ASSERT_TRUE(waitForPluginLog("conf", QStringLiteral("sent 1001 to 1: true"))) << pluginLog("conf").toStdString();
    EXPECT_TRUE(waitForPluginLog("chat", QStringLiteral("event 1001 helloworld"))) << pluginLog("chat").toStdString();
    EXPECT_TRUE(waitForLauncherLog("conf", QStringLiteral("Started heartbeat ping to \"chat\" with default interval")))
        << launcherLog("conf").toStdString();

    QElapsedTimer timer;
    timer.start();
    // A second chat has to hand over to the running one and leave: it exits normally with 0, and
    // the first one is asked to show itself.
    QProcess* duplicate = launch({QStringLiteral("chat")});
    ASSERT_TRUE(duplicate->waitForFinished(5000));
#ifdef CALVANE_SANITIZED
    // The sanitizers' runtimes slow the start-up several times over.
    EXPECT_LT(timer.elapsed(), 4500);
#else
    EXPECT_LT(timer.elapsed(), 1000);
#endif
    const QString duplicateErrors = QString::fromUtf8(duplicate->readAllStandardError());
    EXPECT_EQ(duplicate->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(duplicate->exitCode(), 0) << duplicateErrors.toStdString();
    EXPECT_TRUE(duplicateErrors.contains(QStringLiteral("Another instance running, exit")));
    EXPECT_TRUE(waitForPluginLog("chat", QStringLiteral("show requested"))) << pluginLog("chat").toStdString();
    // A single start line shows that the duplicate did not get as far as starting its plug-in.
    EXPECT_EQ(pluginLog("chat").count(QStringLiteral("start pid=")), 1);

    // One log file per instance and day, every line in the launcher's pattern.
    const QRegularExpression line(QStringLiteral(
        R"(^\[\d\d:\d\d:\d\d\.\d{3}\] \[orv\.(core|desktop)\.(lifecycle|ipc|process)\] \[(info|warning|critical)\] - .+$)"));
    for (const char* instance : {"chat", "conf"}) {
        const QString text = launcherLog(instance);
        ASSERT_FALSE(text.isEmpty()) << instance;
        for (const QString& entry : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            EXPECT_TRUE(line.match(entry).hasMatch()) << instance << ": " << entry.toStdString();
    }
    EXPECT_TRUE(launcherLog("chat").contains(QStringLiteral("[orv.desktop.lifecycle] [info] - Started.")));
    // Three processes ran but two files exist, so the duplicate opened none under another name.
    EXPECT_EQ(QDir(logFolder()).entryList(QDir::Files).size(), 2);

    chat->terminate();
    conf->terminate();
    EXPECT_TRUE(chat->waitForFinished(5000));
    EXPECT_TRUE(conf->waitForFinished(5000));
}

TEST_F(ProgramTest, ChatNoticesTheLostHeartbeatOfAStoppedConf)
{
    launch({});
    // chat must be up first, as conf sends its heartbeat there.
    ASSERT_TRUE(waitForPluginLog("chat", QStringLiteral("start pid=")));
    QProcess* conf = launch({QStringLiteral("conf")});
    ASSERT_TRUE(waitForLauncherLog("conf", QStringLiteral("Started heartbeat ping to \"chat\"")))
        << launcherLog("conf").toStdString();
    // The first heartbeat leaves conf 2 s after the ping started; chat watches from then on.
    QThread::msleep(2500);
    // An early loss message would satisfy the wait further down without conf having been stopped,
    // so its absence is checked first.
    ASSERT_FALSE(launcherLog("chat").contains(QStringLiteral("lost heartbeat")));

    // SIGSTOP freezes conf without ending it or closing its connections. Missing heartbeats are
    // then the sign by which chat can tell.
    ASSERT_EQ(::kill(pid_t(conf->processId()), SIGSTOP), 0);
    QElapsedTimer timer;
    timer.start();
    // A name is lost after twice the interval. With the launcher's 2000 ms that is 4000 ms after
    // the last heartbeat, which leaves a second to spare.
    EXPECT_TRUE(waitForLauncherLog("chat", QStringLiteral("HeartBeater: lost heartbeat from \"conf\""), 5000))
        << launcherLog("chat").toStdString();
    EXPECT_LE(timer.elapsed(), 5000);
    // The loss has to travel on from the heartbeat watch to the part that reports the application
    // as stopped.
    EXPECT_TRUE(waitForLauncherLog("chat", QStringLiteral("App stopped: \"conf\""), 1000));
    ::kill(pid_t(conf->processId()), SIGCONT);
}

TEST_F(ProgramTest, ChatStartsConfAndSupervisesIt)
{
    // chat's plug-in asks for a conf instance; chat starts it as a process of its own.
    launch({}, {{QStringLiteral("CALVANE_TEST_CHAT_POST"), QStringLiteral("2002:conf")},
                {QStringLiteral("CALVANE_TEST_CHAT_RECEIVE"), QStringLiteral("2003")}});
    // Nothing in this test launches conf directly, so its log can appear only if chat carried out
    // the request.
    ASSERT_TRUE(waitForPluginLog("conf", QStringLiteral("start pid="))) << launcherLog("chat").toStdString();
    const QRegularExpressionMatch started =
        QRegularExpression(QStringLiteral("start pid=(\\d+) mode=100 ")).match(pluginLog("conf"));
    ASSERT_TRUE(started.hasMatch()) << pluginLog("conf").toStdString();
    // The pid comes from conf's own plug-in; finding the same number in chat's log ties the two
    // reports to one process.
    const qint64 confPid = started.captured(1).toLongLong();
    // chat logs the start once the process runs: conf's plug-in may log first.
    EXPECT_TRUE(waitForLauncherLog("chat", QStringLiteral("Started  \"conf\"  with pid:  %1").arg(confPid)))
        << launcherLog("chat").toStdString();
    // Waits until conf is fully up and pinging before it is killed.
    EXPECT_TRUE(waitForLauncherLog("conf", QStringLiteral("Started heartbeat ping to \"chat\"")));

    // When it dies, chat learns it and tells its plug-in.
    ASSERT_EQ(::kill(pid_t(confPid), SIGKILL), 0);
    EXPECT_TRUE(waitForPluginLog("chat", QStringLiteral("event 2003 conf"), 5000)) << pluginLog("chat").toStdString();
}

TEST_F(ProgramTest, MissingPluginQuitsAfterAShortWhile)
{
    // A copy of the program in a folder with no plug-in beside it.
    const QString bin = m_home->path() + QStringLiteral("/bundle/bin");
    QDir().mkpath(bin);
    // QFile::copy carries the permissions over, so the copy can be executed.
    ASSERT_TRUE(QFile::copy(calvanePath(), bin + QStringLiteral("/Calvane")));
    QProcess* calvane = launch({}, {}, bin + QStringLiteral("/Calvane"));
    QElapsedTimer timer;
    timer.start();
    ASSERT_TRUE(calvane->waitForFinished(10000));
    const QString errors = QString::fromUtf8(calvane->readAllStandardError());
    // A missing plug-in ends the program with 0; the error is told by the messages on standard
    // error and in the log.
    EXPECT_EQ(calvane->exitCode(), 0);
    EXPECT_TRUE(errors.contains(QStringLiteral("[orv.desktop.lifecycle] [critical] - Failed to load plugin:")))
        << errors.toStdString();
    EXPECT_TRUE(launcherLog("chat").contains(QStringLiteral("Failed to load plugin:")));
    // The program must stay for a moment instead of leaving at once. The timer started after the
    // launch, so the time measured is a little shorter than the real one.
    EXPECT_GE(timer.elapsed(), 100);
}

TEST_F(ProgramTest, PluginThatRefusesOrQuitsEndsTheProgramWithStatusZero)
{
    // First case: the plug-in declines during start-up, and the program must treat this as a
    // normal end.
    QProcess* refusing = launch({}, {{QStringLiteral("CALVANE_TEST_REFUSE"), QStringLiteral("1")}});
    ASSERT_TRUE(refusing->waitForFinished(10000)) << pluginLog("chat").toStdString();
    EXPECT_EQ(refusing->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(refusing->exitCode(), 0) << outputOf(refusing, "chat");
    EXPECT_TRUE(pluginLog("chat").contains(QStringLiteral("refusing to start")));

    // Second case: the plug-in starts, then asks to quit after 50 ms.
    QProcess* quitting = launch({QStringLiteral("conf")}, {{QStringLiteral("CALVANE_TEST_QUIT_AFTER_MS"), QStringLiteral("50")}});
    ASSERT_TRUE(quitting->waitForFinished(10000)) << pluginLog("conf").toStdString();
    EXPECT_EQ(quitting->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(quitting->exitCode(), 0) << outputOf(quitting, "conf");
    // The two lines must follow each other directly, which shows that the plug-in object is
    // destroyed on the way out and logs nothing in between.
    EXPECT_TRUE(pluginLog("conf").contains(QStringLiteral("quitting\nplugin deleted")));
    EXPECT_TRUE(launcherLog("conf").contains(QStringLiteral("Quitting...")));
}

#ifdef CALVANE_LATE_THREAD_END
TEST_F(ProgramTest, LeakCheckDoesNotCountQtsDBusThreadEndingAfterQtsExitHandlers)
{
    // The preloaded library holds Qt's D-Bus thread at its end until Qt has
    // deleted its thread-data key at exit, so that the thread's data is never
    // freed. A leak check at exit counts that data and ends the program with 1;
    // the program checks for leaks before its exit.
    QStringList asanOptions = qEnvironmentVariable("ASAN_OPTIONS").split(QLatin1Char(':'), Qt::SkipEmptyParts);
    // Appended to the options already set, so that those given by the test run stay in force.
    asanOptions.append(QStringLiteral("verify_asan_link_order=0")); // the library comes before the runtime
    const QMap<QString, QString> late{{QStringLiteral("LD_PRELOAD"), QStringLiteral(CALVANE_LATE_THREAD_END)},
                                      {QStringLiteral("ASAN_OPTIONS"), asanOptions.join(QLatin1Char(':'))}};

    struct Case
    {
        const char* instance;
        QStringList arguments;
        QMap<QString, QString> environment;
    };
    const Case cases[] = {
        {"chat", {}, {{QStringLiteral("CALVANE_TEST_REFUSE"), QStringLiteral("1")}}},
        {"conf", {QStringLiteral("conf")}, {{QStringLiteral("CALVANE_TEST_QUIT_AFTER_MS"), QStringLiteral("50")}}},
    };
    // Both ways out are tried, a refusal at the start and a quit while running, because each must
    // reach the leak check before the exit.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.instance);
        QMap<QString, QString> environment = c.environment;
        // Adds the preload and the sanitizer options to the case's own variables.
        environment.insert(late);
        QProcess* calvane = launch(c.arguments, environment);
        ASSERT_TRUE(calvane->waitForFinished(20000)) << pluginLog(c.instance).toStdString();
        const std::string errors = calvane->readAllStandardError().toStdString();
        // Proves that the preloaded library did bring about the late thread end. Without this line
        // an exit code of 0 would say nothing.
        EXPECT_NE(errors.find("late-thread-end: the D-Bus thread ended after Qt's thread-data key was deleted"),
                  std::string::npos)
            << "the exit order was not made; stderr:\n" << errors;
        EXPECT_EQ(calvane->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(calvane->exitCode(), 0) << "\n--- stderr ---\n" << errors << "\n--- " << c.instance << " log ---\n"
                                          << launcherLog(c.instance).toStdString();
    }
}
#endif

TEST_F(ProgramTest, FailingIpcStartShowsFatalErrorAndExitsWithOne)
{
    // A folder where the server socket should go cannot be removed as a stale socket.
    ASSERT_TRUE(QDir().mkpath(m_home->runtimeFolder() + QStringLiteral("/calvane-chat.socket")));
    // The instance stays in its error box until somebody closes it, so xdotool has to play the
    // user before the exit can be awaited.
    QProcess* calvane = launch({});

    QProcess xdotool;
    // The first --sync waits for a window with exactly this title, the second until it has the
    // focus; only then is Return pressed to close the box.
    xdotool.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--name"),
                                              QStringLiteral("^Fatal Error$"), QStringLiteral("windowfocus"),
                                              QStringLiteral("--sync"), QStringLiteral("key"), QStringLiteral("Return")});
    // xdotool may complain about the box vanishing under its key release; the
    // box having closed is what counts.
    ASSERT_TRUE(xdotool.waitForFinished(15000)) << "no window titled Fatal Error";
    ASSERT_TRUE(calvane->waitForFinished(10000)) << xdotool.readAllStandardError().toStdString();
    // Unlike a missing or refusing plug-in, which ends with 0, a failed IPC start is an error for
    // the caller.
    EXPECT_EQ(calvane->exitCode(), 1);
    const QString errors = QString::fromUtf8(calvane->readAllStandardError());
    EXPECT_TRUE(errors.contains(QStringLiteral("Failed to start IPC on \"chat\""))) << errors.toStdString();
    // The IPC start comes before the plug-in, so after its failure the plug-in must not have
    // logged anything.
    EXPECT_TRUE(pluginLog("chat").isEmpty());
}

// Starts one instance per combination of stored scale and environment, and reads in the plug-in's
// log which factor arrived.
TEST_F(ProgramTest, StoredScaleReachesThePluginAsQtScaleFactor)
{
    struct Case
    {
        const char* stored;     // null: no stored scale
        const char* environment; // null: not set
        const char* seen;
    };
    // A stored 150 is a percentage and becomes 1.5. With nothing stored, an inherited 2 is
    // replaced by 1.0, while an unset variable stays unset. Stored values that are not usable,
    // such as abc or 5000, leave the environment as it is, so in the last case the 2 passes
    // through.
    const Case cases[] = {
        {"150", nullptr, "QT_SCALE_FACTOR=1.5 dpr=1.5"},
        {nullptr, "2", "QT_SCALE_FACTOR=1.0 dpr=1"},
        {nullptr, nullptr, "QT_SCALE_FACTOR=<unset> dpr=1"},
        {"abc", nullptr, "QT_SCALE_FACTOR=<unset>"},
        {"5000", "2", "QT_SCALE_FACTOR=2 dpr=2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.stored ? c.stored : "-") + " / " + (c.environment ? c.environment : "-"));
        const QString store = m_home->configFolder() + QStringLiteral("/Orvanta/Calvane.conf");
        // All cases share one home. A store left from the first case would give the second one a
        // scale of 150.
        QFile::remove(store);
        // An old log could satisfy a later check: the third case's line also contains what the
        // fourth one looks for.
        QFile::remove(pluginLogFolder() + QStringLiteral("/chat.log"));
        if (c.stored) {
            QDir().mkpath(QFileInfo(store).path());
            QFile file(store);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            // Written in the INI form of the settings file. The file is closed at the end of this
            // block, so the content is on disk before the launch.
            file.write(QByteArray("[rendering]\nscale=") + c.stored + '\n');
        }
        QMap<QString, QString> extra{{QStringLiteral("CALVANE_TEST_QUIT_AFTER_MS"), QStringLiteral("0")}};
        // Must go through the extra values, because environment removes an inherited
        // QT_SCALE_FACTOR.
        if (c.environment)
            extra.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::fromLatin1(c.environment));
        QProcess* calvane = launch({}, extra);
        ASSERT_TRUE(calvane->waitForFinished(10000));
        EXPECT_TRUE(pluginLog("chat").contains(QLatin1String(c.seen))) << pluginLog("chat").toStdString();
    }
}

// Reads the program's dynamic symbol table with nm and checks that a single function is exported.
TEST_F(ProgramTest, ExportsOnlyTheQmlModuleRegistration)
{
    QProcess nm;
    nm.start(QStringLiteral("nm"), {QStringLiteral("-D"), QStringLiteral("--defined-only"), calvanePath()});
    ASSERT_TRUE(nm.waitForFinished(10000));
    QStringList functions;
    for (const QString& entry : QString::fromUtf8(nm.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList fields = entry.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        // Lines with address, type and name have three fields. T marks a global function and W a
        // weak symbol; data symbols and other types are passed over.
        if (fields.size() == 3 && (fields[1] == QLatin1String("T") || fields[1] == QLatin1String("W")))
            functions.append(fields[2]);
    }
    // The mangled name stands for qml_register_types_desktop(), whose name is 26 characters long.
    // The whole list is compared, so a further export fails the test, and so does an empty output
    // of nm.
    EXPECT_EQ(functions, QStringList{QStringLiteral("_Z26qml_register_types_desktopv")});
}

} // namespace
