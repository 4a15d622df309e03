// Time from exec to the moment the user-interface plug-in is started, for
// Calvane with the test plug-in, against a Qt program that only starts.
// Both run on the offscreen platform; each iteration spawns one process and
// waits for its "started" line on a pipe.

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QDir>
#include <QTemporaryDir>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

// Runs `program` once; returns the seconds from spawn to its "started" line.
double timeToStart(const char* program, const std::vector<std::string>& extraEnvironment, benchmark::State& state)
{
    int fds[2];
    if (::pipe(fds) != 0) {
        state.SkipWithError("pipe failed");
        return 0;
    }
    std::vector<std::string> strings = extraEnvironment;
    strings.push_back("CALVANE_TEST_STARTED_FD=" + std::to_string(fds[1]));
    std::vector<char*> env;
    for (char** e = environ; *e; ++e) {
        if (std::strncmp(*e, "QT_QPA_PLATFORM=", 16) != 0 && std::strncmp(*e, "QT_SCALE_FACTOR=", 16) != 0)
            env.push_back(*e);
    }
    for (std::string& s : strings)
        env.push_back(s.data());
    env.push_back(nullptr);
    char* argv[] = {const_cast<char*>(program), nullptr};

    const auto begin = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (::posix_spawn(&pid, program, nullptr, nullptr, argv, env.data()) != 0) {
        state.SkipWithError("spawn failed");
        return 0;
    }
    ::close(fds[1]);
    char buffer[16];
    const ssize_t got = ::read(fds[0], buffer, sizeof buffer);
    const auto end = std::chrono::steady_clock::now();
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (got <= 0)
        state.SkipWithError("the program did not report its start");
    return std::chrono::duration<double>(end - begin).count();
}

void BM_CalvaneExecToPluginStart(benchmark::State& state)
{
    QTemporaryDir home;
    const std::string root = home.path().toStdString();
    QDir(home.path()).mkpath(QStringLiteral("run"));
    ::chmod((root + "/run").c_str(), 0700);
    const std::vector<std::string> environment = {
        "QT_QPA_PLATFORM=offscreen",
        "HOME=" + root,
        "XDG_DATA_HOME=" + root + "/data",
        "XDG_CONFIG_HOME=" + root + "/config",
        "XDG_RUNTIME_DIR=" + root + "/run",
        "CALVANE_TEST_QUIT_AFTER_MS=0",
    };
    for (auto _ : state)
        state.SetIterationTime(timeToStart(CALVANE_PATH, environment, state));
}

void BM_MinimalQtStart(benchmark::State& state)
{
    for (auto _ : state)
        state.SetIterationTime(timeToStart(MINIMAL_QT_PATH, {"QT_QPA_PLATFORM=offscreen"}, state));
}

} // namespace

BENCHMARK(BM_MinimalQtStart)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(BM_CalvaneExecToPluginStart)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

BENCHMARK_MAIN();
