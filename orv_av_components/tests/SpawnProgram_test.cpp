// What a program started by SpawnProgram receives: its environment, its
// standard streams and the descriptors it inherits, judged by /bin/sh.
#include "SpawnProgram.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using orv::test::Program;
using orv::test::SpawnProgram;

// After a normal exit status holds the exit code; after death by a signal it holds the raw wait
// status, and -1 stays where no program was started.
struct Outcome {
    int status = -1;
    std::string out;
};

// Runs the program with its standard output into a file of its own.
Outcome RunToEnd(Program program)
{
    // mkstemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/orv-spawn-XXXXXX";
    const int fd = ::mkstemp(pattern);
    ::close(fd);
    program.outFile = pattern;
    Outcome run;
    const pid_t pid = SpawnProgram(program);
    // waitpid stores an encoded status: exit code 127 arrives as 32512 (127 * 256) and only
    // WEXITSTATUS turns it back into 127.
    if (pid > 0 && ::waitpid(pid, &run.status, 0) == pid && WIFEXITED(run.status))
        run.status = WEXITSTATUS(run.status);
    // Read only after the wait, when the program has written everything it will.
    std::ifstream in(pattern);
    std::stringstream text;
    text << in.rdbuf();
    run.out = text.str();
    ::unlink(pattern);
    return run;
}

Program Shell(const std::string& script)
{
    Program program;
    program.argv = {"sh", "-c", script};
    return program;
}

TEST(SpawnProgram, EnvironmentIsReplacedAndDroppedByWholeName)
{
    ::setenv("ORV_SPAWN_A", "old", 1);
    ::setenv("ORV_SPAWN_AB", "kept", 1);
    ::setenv("ORV_SPAWN_GONE", "x", 1);
    ::setenv("ORV_SPAWN_GONE_NOT", "kept", 1);
    // The ${NAME-unset} form prints "unset" only for a variable that is absent, so one left in the
    // environment with an empty value would fail the test.
    Program program = Shell("echo \"$ORV_SPAWN_A|$ORV_SPAWN_AB|${ORV_SPAWN_GONE-unset}|$ORV_SPAWN_GONE_NOT|$ORV_SPAWN_NEW\"");
    // ORV_SPAWN_AB must survive although ORV_SPAWN_A is a prefix of it: SameName wants '=' at
    // index 11 of the item and finds 'B'.
    program.setEnv = {"ORV_SPAWN_A=new", "ORV_SPAWN_NEW=made"};
    program.unsetEnv = {"ORV_SPAWN_GONE"};
    const Outcome run = RunToEnd(program);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "new|kept|unset|kept|made\n");
    for (const char* name : {"ORV_SPAWN_A", "ORV_SPAWN_AB", "ORV_SPAWN_GONE", "ORV_SPAWN_GONE_NOT"})
        ::unsetenv(name);
}

TEST(SpawnProgram, ProgramsAreFoundOnTheChildsPathOrExitWith127)
{
    Program onPath = Shell("echo found");
    // Resolve searches the PATH given here, not the test's own: it passes over /nonexistent and
    // stops at /bin/sh.
    onPath.setEnv = {"PATH=/nonexistent:/bin:/usr/bin"};
    EXPECT_EQ(RunToEnd(onPath).out, "found\n");

    Program missing;
    missing.argv = {"orv-no-such-program"};
    EXPECT_EQ(RunToEnd(missing).status, 127);
    missing.argv = {"/nonexistent/program"};
    EXPECT_EQ(RunToEnd(missing).status, 127);
}

// Standard input from a pipe, error joined to the output file, a kept
// descriptor inherited and another O_CLOEXEC one not.
TEST(SpawnProgram, DescriptorsReachTheProgramAsAsked)
{
    int in[2], kept[2], other[2];
    ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(kept, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(other, O_CLOEXEC), 0);
    ASSERT_EQ(::write(in[1], "line\n", 5), 5);
    ::close(in[1]);
    Program program = Shell("read x; echo \"in=$x\"; echo err >&2; "
                            "[ -e /proc/self/fd/" + std::to_string(kept[1]) + " ] && echo kept; "
                            "[ -e /proc/self/fd/" + std::to_string(other[1]) + " ] || echo closed");
    program.in = in[0];
    program.keep = {kept[1]};
    char pattern[] = "/tmp/orv-spawn-XXXXXX";
    ::close(::mkstemp(pattern));
    program.errFile = pattern;
    program.outFile = pattern;
    // Without O_APPEND two separate opens would each write from offset 0 and overwrite each other;
    // one shared descriptor keeps a single offset, so "err" lands after "in=line".
    program.outFlags = O_WRONLY | O_TRUNC;
    const pid_t pid = SpawnProgram(program);
    int status = -1;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    std::ifstream file(pattern);
    std::stringstream text;
    text << file.rdbuf();
    ::unlink(pattern);
    for (int fd : {in[0], kept[0], kept[1], other[0], other[1]})
        ::close(fd);
    EXPECT_EQ(text.str(), "in=line\nerr\nkept\nclosed\n");
}

} // namespace
