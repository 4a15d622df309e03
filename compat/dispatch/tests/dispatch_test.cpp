// The main queue's executor: order, waiting, inline nesting, failures and
// the watched descriptor.
#include "dispatch.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// The first 50 jobs are only queued; the synchronous one is the barrier that makes `order`
// complete, and readable here without a lock.
TEST(MainQueue, RunsJobsInOrderOnOneThreadThatIsNotTheCaller)
{
    std::vector<int> order;
    std::thread::id executor;
    for (int i = 0; i < 50; ++i)
        dispatch_async(dispatch_get_main_queue(), [&order, i] { order.push_back(i); });
    // A synchronous job runs after every job queued before it.
    dispatch_sync(dispatch_get_main_queue(), [&] {
        executor = std::this_thread::get_id();
        EXPECT_TRUE(orv::dispatch::OnMainQueue());
    });
    ASSERT_EQ(order.size(), 50u);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(order[i], i);
    // Being off the caller's thread is what lets a host thread wait for the queue without blocking
    // it.
    EXPECT_NE(executor, std::this_thread::get_id());
    EXPECT_FALSE(orv::dispatch::OnMainQueue());
}

// The job outlasts any scheduling delay by sleeping, so a dispatch_sync that returned early would
// fail both checks.
TEST(MainQueue, SyncWaitsForASlowJob)
{
    std::atomic<bool> ran{false};
    auto started = std::chrono::steady_clock::now();
    dispatch_sync(dispatch_get_main_queue(), [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ran = true;
    });
    EXPECT_TRUE(ran);
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(100));
}

TEST(MainQueue, SyncOnTheExecutorRunsInline)
{
    std::vector<int> steps;
    dispatch_sync(dispatch_get_main_queue(), [&] {
        steps.push_back(1);
        // The executor would wait for itself if this were queued; run inline, 2 lands between 1
        // and 3.
        dispatch_sync(dispatch_get_main_queue(), [&] { steps.push_back(2); });
        steps.push_back(3);
    });
    EXPECT_EQ(steps, (std::vector<int>{1, 2, 3}));
}

// The throw unwinds through the object that signals completion, which releases the caller, and the
// executor then catches and reports it.
TEST(MainQueue, AFailingJobNeitherBlocksItsCallerNorStopsTheQueue)
{
    dispatch_sync(dispatch_get_main_queue(), [] { throw std::runtime_error("job failed"); });
    int context = 0;
    // A second job that has its effect proves the executor thread outlived the exception.
    dispatch_sync_f(dispatch_get_main_queue(), &context, [](void* c) { *static_cast<int*>(c) = 7; });
    EXPECT_EQ(context, 7);
}

TEST(MainQueue, AWatchedDescriptorIsServedOnTheExecutorUntilRemoved)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::mutex lock;
    std::condition_variable changed;
    std::vector<char> read_;
    bool onExecutor = true;
    orv::dispatch::WatchDescriptor(fds[0], [&] {
        char c = 0;
        // Woken for jobs too: only a readable descriptor has a byte.
        pollfd p{fds[0], POLLIN, 0};
        // The zero timeout keeps the handler from blocking the executor in read when it was a job
        // that woke it.
        if (poll(&p, 1, 0) != 1 || read(fds[0], &c, 1) != 1)
            return;
        std::lock_guard<std::mutex> guard(lock);
        onExecutor = onExecutor && orv::dispatch::OnMainQueue();
        read_.push_back(c);
        changed.notify_all();
    });
    for (char c : {'a', 'b'}) {
        ASSERT_EQ(write(fds[1], &c, 1), 1);
        std::unique_lock<std::mutex> guard(lock);
        // Waits for each byte before writing the next: size 1 after 'a', 2 after 'b'. The time
        // limit turns a lost wake into a failure, not a hang.
        ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(5), [&] { return read_.size() == size_t(c - 'a' + 1); }));
    }
    EXPECT_EQ(read_, (std::vector<char>{'a', 'b'}));
    EXPECT_TRUE(onExecutor);

    // Removed: a byte written now stays unread, and jobs still run.
    orv::dispatch::WatchDescriptor(-1, nullptr);
    // The executor may still be running its copy of the old handler. Once this empty job has run,
    // that copy is finished and the removal is in force, so nothing can take the byte written
    // next.
    dispatch_sync(dispatch_get_main_queue(), [] {});
    ASSERT_EQ(write(fds[1], "c", 1), 1);
    int ran = 0;
    dispatch_sync(dispatch_get_main_queue(), [&] { ran = 1; });
    EXPECT_EQ(ran, 1);
    pollfd p{fds[0], POLLIN, 0};
    // Still readable, so no handler consumed the byte even though the executor woke for the job
    // above.
    EXPECT_EQ(poll(&p, 1, 0), 1);
    close(fds[0]);
    close(fds[1]);
}

} // namespace
