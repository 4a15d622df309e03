#include "dispatch.h"

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

struct dispatch_queue_s {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<std::function<void()>> jobs;
    bool quit = false;
    std::thread thread;  // started by the first job
    std::thread::id threadId;

    ~dispatch_queue_s()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            quit = true;
        }
        cv.notify_all();
        if (thread.joinable())
            thread.join();
    }

    void Loop()
    {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            cv.wait(lock, [this] { return quit || !jobs.empty(); });
            if (jobs.empty())
                return;  // quitting with nothing left to run
            std::function<void()> job = std::move(jobs.front());
            jobs.pop_front();
            lock.unlock();
            try {
                job();
            } catch (const std::exception& e) {
                // A job's exception must not end the queue for everybody.
                std::fprintf(stderr, "main queue job failed: %s\n", e.what());
            } catch (...) {
                std::fprintf(stderr, "main queue job failed\n");
            }
            lock.lock();
        }
    }

    // False once the queue has quit (at process exit): the job is dropped.
    bool Push(std::function<void()> job)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (quit)
                return false;
            if (!thread.joinable()) {
                thread = std::thread([this] { Loop(); });
                threadId = thread.get_id();
            }
            jobs.push_back(std::move(job));
        }
        cv.notify_one();
        return true;
    }

    bool IsCurrent()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return thread.joinable() && threadId == std::this_thread::get_id();
    }
};

dispatch_queue_t dispatch_get_main_queue()
{
    static dispatch_queue_s mainQueue;
    return &mainQueue;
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
    if (!queued)
        return;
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
}  // namespace orv::dispatch
