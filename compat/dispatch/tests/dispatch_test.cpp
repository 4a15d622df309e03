// The main queue's executor: order, waiting, inline nesting and failures.
#include "dispatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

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
    EXPECT_NE(executor, std::this_thread::get_id());
    EXPECT_FALSE(orv::dispatch::OnMainQueue());
}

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
        dispatch_sync(dispatch_get_main_queue(), [&] { steps.push_back(2); });
        steps.push_back(3);
    });
    EXPECT_EQ(steps, (std::vector<int>{1, 2, 3}));
}

TEST(MainQueue, AFailingJobNeitherBlocksItsCallerNorStopsTheQueue)
{
    dispatch_sync(dispatch_get_main_queue(), [] { throw std::runtime_error("job failed"); });
    int context = 0;
    dispatch_sync_f(dispatch_get_main_queue(), &context, [](void* c) { *static_cast<int*>(c) = 7; });
    EXPECT_EQ(context, 7);
}

} // namespace
