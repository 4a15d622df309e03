#include "dispatch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace {

// Runs a job, reporting instead of passing on what it throws: a job's
// exception must not end the queue for everybody.
void runGuarded(const std::function<void()>& job)
{
    try {
        job();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "main queue job failed: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "main queue job failed\n");
    }
}

} // namespace

struct dispatch_queue_s {
    std::mutex mutex; // guards the members up to threadId
    std::deque<std::function<void()>> jobs;
    bool quit = false;
    bool ended = false;  // the executor has returned
    std::thread thread;  // started by the first job or watch
    std::thread::id threadId;
    int fd = -1;                  // the watched descriptor
    std::function<void()> ready;  // its handler
    int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);

    void Wake()
    {
        const uint64_t one = 1;
        (void)!write(wake, &one, sizeof one);
    }

    // Ends the executor once the jobs queued so far have run.
    void Quit()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            quit = true;
        }
        Wake();
        if (thread.joinable() && thread.get_id() != std::this_thread::get_id())
            thread.join();
        std::lock_guard<std::mutex> lock(mutex);
        ended = true;
    }

    void Loop()
    {
        for (;;) {
            int watched = -1;
            std::function<void()> handler;
            for (;;) {
                std::function<void()> job;
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    if (jobs.empty()) {
                        if (quit)
                            return;
                        watched = fd;
                        handler = ready;
                        break;
                    }
                    job = std::move(jobs.front());
                    jobs.pop_front();
                }
                runGuarded(job);
            }
            if (handler)
                runGuarded(handler);
            pollfd fds[2] = {{wake, POLLIN, 0}, {watched, POLLIN, 0}};
            if (poll(fds, 2, -1) < 0 && errno != EINTR)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (fds[0].revents & POLLIN) {
                uint64_t count = 0;
                (void)!read(wake, &count, sizeof count);
            }
        }
    }

    // False once the queue has quit: the job is not queued.
    bool Push(std::function<void()> job)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (quit)
                return false;
            StartLocked();
            jobs.push_back(std::move(job));
        }
        Wake();
        return true;
    }

    void StartLocked()
    {
        if (!thread.joinable()) {
            thread = std::thread([this] { Loop(); });
            threadId = thread.get_id();
        }
    }

    void Watch(int descriptor, std::function<void()> handler)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (quit)
                return;
            StartLocked();
            const bool none = descriptor < 0 || !handler;
            fd = none ? -1 : descriptor;
            ready = none ? nullptr : std::move(handler);
        }
        Wake();
    }

    bool IsCurrent()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return thread.joinable() && !ended && threadId == std::this_thread::get_id();
    }
};

dispatch_queue_t dispatch_get_main_queue()
{
    // Never destroyed, so that objects destroyed at exit after the executor
    // has ended may still call in; the executor ends before the objects
    // created earlier go.
    static dispatch_queue_s* mainQueue = new dispatch_queue_s;
    static struct Stopper {
        ~Stopper() { mainQueue->Quit(); }
    } stopper;
    return mainQueue;
}

void dispatch_async(dispatch_queue_t queue, std::function<void()> job)
{
    if (queue && job)
        queue->Push(std::move(job));
}

void dispatch_async_f(dispatch_queue_t queue, void* context, dispatch_function_t work)
{
    if (work)
        dispatch_async(queue, [context, work] { work(context); });
}

void dispatch_sync(dispatch_queue_t queue, std::function<void()> job)
{
    if (!queue || !job)
        return;
    if (queue->IsCurrent()) {
        job();
        return;
    }
    std::mutex doneMutex;
    std::condition_variable doneCv;
    bool done = false;
    const bool queued = queue->Push([&] {
        // Signals even when the job throws, so the caller never waits forever.
        struct Signal {
            std::mutex& m;
            std::condition_variable& cv;
            bool& flag;
            ~Signal()
            {
                std::lock_guard<std::mutex> lock(m);
                flag = true;
                cv.notify_all();
            }
        } signal{doneMutex, doneCv, done};
        job();
    });
    if (!queued) {
        // No executor any more (process exit): the caller runs it.
        runGuarded(job);
        return;
    }
    std::unique_lock<std::mutex> lock(doneMutex);
    doneCv.wait(lock, [&] { return done; });
}

void dispatch_sync_f(dispatch_queue_t queue, void* context, dispatch_function_t work)
{
    if (work)
        dispatch_sync(queue, [context, work] { work(context); });
}

namespace orv::dispatch {
bool OnMainQueue()
{
    return dispatch_get_main_queue()->IsCurrent();
}

void WatchDescriptor(int fd, std::function<void()> ready)
{
    dispatch_get_main_queue()->Watch(fd, std::move(ready));
}
}  // namespace orv::dispatch
