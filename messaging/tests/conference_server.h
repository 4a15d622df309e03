// Runs tools/conference_server.py on loopback for a test: starts it in a
// folder of its own, collects its JSON event lines, sends it control
// commands and stops it by its pid.
#pragma once

#include <nlohmann/json.hpp>

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read_until.hpp>
#include <asio/write.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// POSIX leaves this declaration to the program. Handing it to posix_spawn gives the child the
// environment of the test.
extern char** environ;

// The constructor returns once the child has reported its ports. From then on a reader thread
// appends each output line to events_ and wakes the waiting calls, which search the list from its
// start, so an event that came before the call counts too. Ending the child closes the pipe, and
// that ends the reader.
class ConferenceServer {
public:
    using Json = nlohmann::json;

    explicit ConferenceServer(std::vector<std::string> options = {})
    {
        const char* source = std::getenv("ORV_SOURCE_DIR");
        const char* python = std::getenv("ORV_PYTHON");
        const std::string script = std::string(source ? source : ".") + "/tools/conference_server.py";
        // The pid keeps test programs that run at the same time apart, and the counter keeps the
        // servers of one program apart.
        folder_ = std::filesystem::temp_directory_path() /
                  ("conference_server." + std::to_string(::getpid()) + "." + std::to_string(++Count()));
        std::filesystem::create_directories(folder_);
        std::vector<std::string> args = {python ? python : "/usr/bin/python3", script, "--log",
                                         (folder_ / "frames.jsonl").string()};
        args.insert(args.end(), options.begin(), options.end());
        // These pointers lead into the strings of args, so args must not change until the child
        // has been started. The list has to end in a null pointer.
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);

        int out[2];
        if (::pipe(out) != 0)
            throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child's standard output becomes the write end of the pipe; its events arrive that
        // way.
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        // Files the child writes under relative names land in its own folder and are removed with
        // it.
        posix_spawn_file_actions_addchdir_np(&actions, folder_.c_str());
        // posix_spawn returns the error number itself, so the result is tested and not errno.
        const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        if (rc != 0)
            throw std::runtime_error("cannot start the conference server");
        // The parent's copy of the write end is closed by now; while it was open, read would never
        // report the end of the output. The thread gets the descriptor by value and closes it
        // itself.
        reader_ = std::thread([this, fd = out[0]] { ReadLines(fd); });
        // The result is null after 20 seconds, or earlier if the child exits before it is ready.
        const Json ready = WaitFor([](const Json& e) { return e["event"] == "ready"; }, 20000);
        if (ready.is_null()) {
            // The destructor does not run when a constructor throws, and destroying a thread that
            // is still joinable ends the program. So the child is stopped and the reader joined
            // here.
            Stop();
            reader_.join();
            throw std::runtime_error("the conference server did not start (ORV_SOURCE_DIR names the tree)");
        }
        direct = ready["direct"];
        web = ready["web"];
        control_ = ready["control"];
    }

    // The order matters: joining first would wait for a reader that only ends with the child's
    // output, and the folder goes last, when nothing writes to it any more.
    ~ConferenceServer()
    {
        Stop();
        if (reader_.joinable())
            reader_.join();
        // The overload with an error code keeps a failed removal from throwing out of the
        // destructor.
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    // May be called early by a test and again by the destructor. waitpid collects the ended child,
    // and the -1 keeps a second call from signalling a pid that the system may have given to
    // another process.
    void Stop()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

    // Sends one control command and returns the answer.
    Json Command(const Json& command)
    {
        // Each command has its own connection and uses blocking calls without a time limit. A
        // failed connection throws.
        asio::io_context io;
        asio::ip::tcp::socket socket(io);
        socket.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(control_)});
        asio::write(socket, asio::buffer(command.dump() + "\n"));
        std::string line;
        asio::read_until(socket, asio::dynamic_buffer(line), '\n');
        // All that was received is parsed, so the answer must be a single JSON line.
        return Json::parse(line);
    }

    // The first event (from the start) that matches, waiting up to ms.
    Json WaitFor(const std::function<bool(const Json&)>& match, int ms)
    {
        std::unique_lock lock(mutex_);
        Json found;
        // The condition is tested before the first wait, so an event already in the list returns
        // at once. The match runs with the mutex held and must not call back into this object.
        changed_.wait_for(lock, std::chrono::milliseconds(ms), [&] {
            for (const Json& e : events_)
                if (match(e)) {
                    found = e;
                    return true;
                }
            // Once the output has ended nothing more can come, so the wait stops and the result
            // stays null.
            return finished_;
        });
        return found;
    }

    // Waits until count events match; false on time-out.
    bool WaitForCount(const std::function<bool(const Json&)>& match, std::size_t count, int ms)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(ms), [&] {
            // Counted anew from the first event at each wake-up.
            std::size_t seen = 0;
            for (const Json& e : events_)
                seen += match(e);
            // The end of the output also stops this wait, and the call then returns false whatever
            // the count.
            return seen >= count || finished_;
        }) && !finished_;
    }

    // Returns copies of the matches so far without waiting; they stay valid while the reader goes
    // on appending.
    std::vector<Json> Events(const std::function<bool(const Json&)>& match)
    {
        std::lock_guard lock(mutex_);
        std::vector<Json> out;
        for (const Json& e : events_)
            if (match(e))
                out.push_back(e);
        return out;
    }

    static bool DataIn(const Json& e)
    {
        // The order of the tests matters: "dir" and "type" are read only for frames, as the const
        // operator[] of the JSON library needs the key to exist.
        return e["event"] == "frame" && e["dir"] == "in" && e["type"] == 0;
    }

    // These ports are 0 until the "ready" event fills them in.
    int direct = 0;
    int web = 0;

    // TLS fixtures made once per test program with tls_fixtures.sh: CA
    // "ca.pem", server "server.pem" (localhost) with "leaf.key", and the
    // client's folder "certs/" whose key is under kFixturePassword.
    static constexpr char kFixturePassword[] = "fixture-password";
    static std::string TlsFixtures()
    {
        // The language runs this initialiser once, even with several threads. If it throws, the
        // next call tries again.
        static const std::string folder = [] {
            const char* source = std::getenv("ORV_SOURCE_DIR");
            const auto dir = std::filesystem::temp_directory_path() / ("tls_fixtures." + std::to_string(::getpid()));
            std::filesystem::create_directories(dir);
            const std::string command = std::string("sh ") + (source ? source : ".") +
                                        "/messaging/tests/tls_fixtures.sh " + dir.string() + " " + kFixturePassword;
            if (std::system(command.c_str()) != 0)
                throw std::runtime_error("cannot make the TLS fixtures");
            // The path is built again from the pid because an atexit handler cannot capture, and
            // because the static string is already destroyed when this handler runs.
            std::atexit([] {
                std::error_code ignored;
                std::filesystem::remove_all(
                    std::filesystem::temp_directory_path() / ("tls_fixtures." + std::to_string(::getpid())), ignored);
            });
            return dir.string();
        }();
        return folder;
    }
    static std::vector<std::string> TlsOptions()
    {
        // The first use runs the script, so the files exist before a server is started with these
        // options.
        return {"--cert", TlsFixtures() + "/server.pem", "--key", TlsFixtures() + "/leaf.key"};
    }

private:
    static int& Count()
    {
        static int count = 0;
        return count;
    }

    // The body of the reader thread, which runs until the pipe ends or a read fails.
    void ReadLines(int fd)
    {
        std::string pending;
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            pending.append(buffer, static_cast<std::size_t>(n));
            std::size_t end;
            // One read may bring several lines or part of one. After "{a}\n{b" the first text
            // becomes an event, and "{b" waits in pending for the rest.
            while ((end = pending.find('\n')) != std::string::npos) {
                // With exceptions switched off, a line that is not JSON gives a discarded value;
                // an exception leaving the thread would end the program.
                Json event = Json::parse(pending.substr(0, end), nullptr, false);
                pending.erase(0, end + 1);
                std::lock_guard lock(mutex_);
                events_.push_back(std::move(event));
                changed_.notify_all();
            }
        }
        ::close(fd);
        std::lock_guard lock(mutex_);
        // Set under the mutex after the last event, so a waiting call sees all the events before
        // it sees the end.
        finished_ = true;
        changed_.notify_all();
    }

    std::filesystem::path folder_;
    // -1 means that there is no child to stop.
    pid_t pid_ = -1;
    int control_ = 0;
    std::thread reader_;
    // Guards events_ and finished_, which the reader writes and the test's thread reads.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Json> events_;
    bool finished_ = false;
};
