/*
 * Exercises a bounded pair of queues for log and error texts and the worker that hands them to
 * host callbacks. The queue tests put and take texts directly to check capacity, level filter,
 * masking and event state. Most worker tests call MediaThread() by hand, which makes each pass
 * predictable; the last one runs a real thread against four producers. The callbacks record into
 * one shared object under its lock, so tests that use them must clear it first.
 */
#include "ORV_Message.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// What the host callbacks received, shared with the message thread.
struct Received {
    std::mutex lock;
    std::vector<std::pair<std::string, int>> logs;
    std::vector<std::string> errors;
};
Received g_received;

void OnLog(const char* text, int level)
{
    std::lock_guard lock(g_received.lock);
    g_received.logs.emplace_back(text, level);
}

void OnError(const char* text)
{
    std::lock_guard lock(g_received.lock);
    g_received.errors.emplace_back(text);
}

void ResetReceived()
{
    std::lock_guard lock(g_received.lock);
    g_received.logs.clear();
    g_received.errors.clear();
}

// Takes until the queue answers false, so the log queue is empty afterwards while error texts stay
// where they are.
std::vector<std::string> DrainLogs(CORV_Message& queue)
{
    std::vector<std::string> texts;
    std::string text;
    while (queue.GetLogMessage(text))
        texts.push_back(text);
    return texts;
}

} // namespace

TEST(CORV_Message, EachQueueKeeps51TextsAndDropsThe52nd)
{
    CORV_Message queue;
    for (int i = 1; i <= 52; ++i) {
        queue.PutLogMessage(std::to_string(i), 2);
        queue.PutErrorMessage(std::to_string(i).c_str());
    }
    const auto logs = DrainLogs(queue);
    ASSERT_EQ(logs.size(), 51u);
    EXPECT_EQ(logs.front(), "1");
    EXPECT_EQ(logs.back(), "51");
    int errors = 0;
    std::string text;
    while (queue.GetErrorMessage(text))
        ++errors;
    EXPECT_EQ(errors, 51);
    // The failed take left the last text in place. It is "51", so a full queue refuses the
    // newcomer and does not push out the oldest.
    EXPECT_EQ(text, "51");
}

TEST(CORV_Message, LevelsAboveTheThresholdAndEmptyStringsAreNotQueued)
{
    // A text is kept when its level is not above the threshold: level 2 passes threshold 2, level
    // 3 does not.
    struct Case {
        int threshold;
        int level;
        bool kept;
    } cases[] = {{2, 2, true}, {2, 3, false}, {3, 3, true}, {0, 1, false}, {6, 5, true}};
    for (const auto& c : cases) {
        CORV_Message queue;
        queue.SetLogLevel(c.threshold);
        queue.PutLogMessage("text", c.level);
        EXPECT_EQ(DrainLogs(queue).size(), c.kept ? 1u : 0u)
            << "threshold " << c.threshold << " level " << c.level;
    }
    CORV_Message queue;
    // The two overloads differ on empty input: a C string "" is queued, while an empty std::string
    // and a null pointer are dropped. Level 2 passes the default threshold here.
    queue.PutLogMessage("", 2);
    queue.PutLogMessage(std::string(), 2);
    queue.PutLogMessage(static_cast<const char*>(nullptr), 2);
    queue.PutErrorMessage(std::string());
    queue.PutErrorMessage(static_cast<const char*>(nullptr));
    EXPECT_EQ(DrainLogs(queue), std::vector<std::string>{""}) << "only the empty C string is kept";
    std::string text;
    EXPECT_FALSE(queue.GetErrorMessage(text));
}

TEST(CORV_Message, EventStaysSetUntilATakeFindsBothQueuesEmpty)
{
    CORV_Message queue;
    EXPECT_FALSE(queue.Event().Check());
    queue.PutLogMessage("log", 2);
    queue.PutErrorMessage("e1");
    EXPECT_TRUE(queue.Event().Check());
    std::string text;
    EXPECT_TRUE(queue.GetLogMessage(text));
    // This take finds no log, but the waiting error keeps the event set. Only the failed take
    // further down, with both queues empty, clears it.
    EXPECT_FALSE(queue.GetLogMessage(text));
    EXPECT_TRUE(queue.Event().Check()) << "an error text still waits";
    EXPECT_TRUE(queue.GetErrorMessage(text));
    EXPECT_FALSE(queue.GetErrorMessage(text));
    EXPECT_FALSE(queue.Event().Check());
}

TEST(CORV_Message, SecretValuesAreMaskedInEveryText)
{
    // The hidden value runs from the first = to the next ? or the end of the text, across line
    // breaks and further = signs. Names match in either case and may have blanks before the =, but
    // must match whole: my_t_crypto_key and t_crypto_keys stay readable. The mask has a fixed
    // width, so it does not reveal the length of the value.
    struct Case {
        const char* text;
        const char* masked;
    } cases[] = {
        {"-1 : Invalid property : t_crypto_context=1 a1b2 c3d4 24",
         "-1 : Invalid property : t_crypto_context=*****"},
        {"t_crypto_key=phrase?t_tcp_proxy_pwd=pw?s_bitrate=5",
         "t_crypto_key=*****?t_tcp_proxy_pwd=*****?s_bitrate=5"},
        {"t_tcp_proxy_pwd=\nnext line", "t_tcp_proxy_pwd=*****"},
        {"t_tcp_proxy_pwd=pass\nword?s_bitrate=5", "t_tcp_proxy_pwd=*****?s_bitrate=5"},
        {"t_crypto_key =phrase?x=1", "t_crypto_key =*****?x=1"},
        {"t_crypto_key\t=phrase", "t_crypto_key\t=*****"},
        {"Invalid property : T_Crypto_Context=1 a1 b2 24", "Invalid property : T_Crypto_Context=*****"},
        {"\tT_TCP_PROXY_PWD = pw=x?a=b", "\tT_TCP_PROXY_PWD =*****?a=b"},
        {"t_crypto_key==phrase", "t_crypto_key=*****"},
        {"t_tcp_proxy_usr=alice", "t_tcp_proxy_usr=alice"},
        {"my_t_crypto_key=kept?t_crypto_keys=kept", "my_t_crypto_key=kept?t_crypto_keys=kept"},
    };
    for (const auto& c : cases) {
        // The same text goes through the C string and the std::string overload, so both paths have
        // to mask.
        CORV_Message queue;
        queue.PutErrorMessage(c.text);
        queue.PutLogMessage(std::string(c.text), 2);
        std::string text;
        ASSERT_TRUE(queue.GetErrorMessage(text));
        EXPECT_EQ(text, c.masked);
        ASSERT_TRUE(queue.GetLogMessage(text));
        EXPECT_EQ(text, c.masked);
    }
}

TEST(CORV_MessageThread, PassDeliversOneLogAndOneErrorWithTheCurrentThreshold)
{
    ResetReceived();
    CORV_Message queue;
    ORV_LogSink sink;
    sink.onLog = OnLog;
    sink.onError = OnError;
    CORV_MessageThread thread(nullptr, &queue, sink);
    queue.PutLogMessage("log", 2);
    for (const char* e : {"e1", "e2", "e3"})
        queue.PutErrorMessage(e);
    // The log was queued at level 2, but the callback must receive 5: the level reported is the
    // threshold at delivery time, not the one given with the text.
    queue.SetLogLevel(5);

    // A direct call runs one pass on this thread; the result 0 means the loop would go on.
    EXPECT_EQ(thread.MediaThread(), 0);
    {
        // The lock is held only for this block. The next passes call OnError, which takes the same
        // mutex and would block forever if it were still held here.
        std::lock_guard lock(g_received.lock);
        ASSERT_EQ(g_received.logs.size(), 1u);
        EXPECT_EQ(g_received.logs[0], std::make_pair(std::string("log"), 5));
        EXPECT_EQ(g_received.errors, std::vector<std::string>{"e1"});
    }
    // Each pass delivers at most one error, so e2 and e3 need two more passes. The fourth pass
    // finds both queues empty and clears the event.
    thread.MediaThread();
    thread.MediaThread();
    {
        std::lock_guard lock(g_received.lock);
        EXPECT_EQ(g_received.errors, (std::vector<std::string>{"e1", "e2", "e3"}));
    }
    thread.MediaThread();
    EXPECT_FALSE(queue.Event().Check());
}

TEST(CORV_MessageThread, TextsTakenWhileQuittingOrWithoutCallbackAreLost)
{
    ResetReceived();
    CORV_Message queue;
    ORV_LogSink sink;
    CORV_MessageThread thread(nullptr, &queue, sink);
    queue.PutErrorMessage("no callback");
    thread.MediaThread();
    // The sink is changed after the worker was built, and the worker must see it. It therefore
    // reads the caller's object, which has to outlive it.
    sink.onError = OnError;
    sink.quitting = true;
    queue.PutErrorMessage("quitting");
    // The pass still takes the text from the queue, so it is gone once quitting is reset and
    // cannot arrive later.
    thread.MediaThread();
    sink.quitting = false;
    queue.PutErrorMessage("delivered");
    thread.MediaThread();
    std::lock_guard lock(g_received.lock);
    EXPECT_EQ(g_received.errors, std::vector<std::string>{"delivered"});
}

TEST(CORV_MessageThread, WithoutQueueTheWorkerEnds)
{
    ORV_LogSink sink;
    CORV_MessageThread thread(nullptr, nullptr, sink);
    EXPECT_EQ(thread.MediaThread(), CORV_MediaThread::kStopWorker);
}

TEST(CORV_MessageThread, RunningThreadDeliversTextsFromManyProducers)
{
    ResetReceived();
    auto queue = std::make_shared<CORV_Message>();
    ORV_LogSink sink;
    sink.onLog = OnLog;
    sink.onError = OnError;
    CORV_MessageThread thread(queue, queue.get(), sink);
    ASSERT_TRUE(thread.Run());
    std::vector<std::thread> producers;
    for (int p = 0; p < 4; ++p)
        producers.emplace_back([&queue, p] {
            // Four producers times ten texts make 40 per queue, below the capacity of 51, so
            // nothing is dropped even if the worker delivers nothing until they finish.
            for (int i = 0; i < 10; ++i) {
                queue->PutLogMessage("log " + std::to_string(p), 2);
                queue->PutErrorMessage("error " + std::to_string(p));
            }
        });
    for (auto& t : producers)
        t.join();
    // Polls for up to about five seconds. The inner block frees the lock before the sleep, so the
    // callbacks can go on recording.
    for (int waited = 0; waited < 5000; waited += 10) {
        {
            std::lock_guard lock(g_received.lock);
            if (g_received.logs.size() == 40 && g_received.errors.size() == 40)
                break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Stopping comes before the lock is taken, because the worker may still need that lock inside
    // a callback.
    EXPECT_TRUE(thread.Stop());
    std::lock_guard lock(g_received.lock);
    EXPECT_EQ(g_received.logs.size(), 40u);
    EXPECT_EQ(g_received.errors.size(), 40u);
}
