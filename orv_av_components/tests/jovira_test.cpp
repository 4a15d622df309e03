// The API layer behind the exported functions, driven in-process.
#include "ORV_Api.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <set>
#include <thread>

namespace {

// The tests share the engine behind this accessor, so whatever a quit does not reset, such as the
// log threshold, carries over into the next test.
CORV_JoviraEngine& Engine()
{
    return CORV_JoviraEngine::Instance();
}

// What the host callbacks have received. The callbacks append under the lock and the waiting tests
// search under it. Nothing here clears the lists, so a search covers the messages of earlier tests
// too.
struct Delivered {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> errors;
    std::vector<std::pair<std::string, int>> logs;
};
Delivered g_delivered;

// Copies the text into a string before returning, so the record does not depend on how long the
// caller's pointer stays valid.
void OnError(const char* text)
{
    std::lock_guard lock(g_delivered.lock);
    g_delivered.errors.emplace_back(text);
    g_delivered.changed.notify_all();
}

void OnLog(const char* text, int level)
{
    std::lock_guard lock(g_delivered.lock);
    g_delivered.logs.emplace_back(text, level);
    g_delivered.changed.notify_all();
}

// Waits because the message may be delivered on another thread after the failing call has
// returned. The predicate is checked before the first sleep, so a text already recorded succeeds
// at once; otherwise the answer is false after five seconds.
bool ErrorArrives(const std::string& text)
{
    std::unique_lock lock(g_delivered.lock);
    return g_delivered.changed.wait_for(lock, std::chrono::seconds(5), [&] {
        return std::find(g_delivered.errors.begin(), g_delivered.errors.end(), text) !=
               g_delivered.errors.end();
    });
}

// Text and level must match in the same entry; the right text at another level does not count.
bool LogArrives(const std::string& text, int level)
{
    std::unique_lock lock(g_delivered.lock);
    return g_delivered.changed.wait_for(lock, std::chrono::seconds(5), [&] {
        return std::find(g_delivered.logs.begin(), g_delivered.logs.end(),
                         std::make_pair(text, level)) != g_delivered.logs.end();
    });
}

// Sends a request in a buffer that also takes the answer. The extra zero byte keeps the text
// terminated even when it fills the whole length. Since the request is in the buffer beforehand, a
// call that fails without writing returns the request itself, which is how the tests see that the
// buffer was left alone.
std::string Get(const char* request, unsigned length = 4000, int expected = 0)
{
    std::string buffer(length + 1, '\0');
    std::strncpy(buffer.data(), request, length);
    EXPECT_EQ(Engine().GetProperties(buffer.data(), length), expected) << request;
    return buffer.c_str();
}

// A conversion job that only runs a thread until stopped; when stopped it
// can act as a host callback that starts the next job.
class FakeJob : public IORV_SessionToolJob {
public:
    // Static because the engine creates the jobs through the factory, so a test has no pointer to
    // the single job.
    static inline std::atomic<bool> startNextOnStop{false};
    // Guards the list of recorded settings, which the tests read while jobs may be configured
    // elsewhere.
    static inline std::mutex settingsLock;
    static inline std::vector<Settings> configured;

    explicit FakeJob(std::string command) : m_command(std::move(command)) {}
    // A std::thread destroyed while joinable terminates the process, so the destructor has to stop
    // and join.
    ~FakeJob() override { Stop(); }

    void Configure(const Settings& settings) override
    {
        std::lock_guard lock(settingsLock);
        // Keeps a copy, so the test can still inspect these settings after the engine has reset
        // its own.
        configured.push_back(settings);
        m_source = settings.sourceFile;
    }
    bool Run() override
    {
        m_thread = std::thread([this] {
            std::unique_lock lock(m_lock);
            // The predicate covers a Stop that comes before the thread has begun to wait: the flag
            // is already set and the wait returns at once.
            m_wake.wait(lock, [this] { return m_stop; });
            // The exchange takes the request exactly once. Were the flag left set, the follow-up
            // job would start yet another when it is stopped.
            if (startNextOnStop.exchange(false)) {
                // The engine is called without the job's lock, so a concurrent Stop of this job
                // can still set its flag.
                lock.unlock();
                // What a host's end callback does on the job's thread.
                Engine().SetProperties("jv_st_source_file=next.ivc?jv_st_start=convert");
            }
        });
        return true;
    }
    // Can be called repeatedly: after the first join the thread is no longer joinable, so the call
    // from the destructor passes through.
    void Stop() override
    {
        {
            // This scope must end before the join, because the thread needs the same lock to wake
            // up and leave its wait.
            std::lock_guard lock(m_lock);
            m_stop = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }
    std::string GetCurrentSourceFile() override { return m_source; }
    bool HasFinished() override { return false; }

private:
    std::string m_command;
    std::string m_source;
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::thread m_thread;
};

// Puts FakeJob in place of the real conversion job for jobs started afterwards. The factory is not
// restored here, so a test that needs another kind of job must set its own.
void UseFakeJobs()
{
    ORV_GetEngineFactories().sessionToolJob = [](std::shared_ptr<CORV_EndPointBase>,
                                                 ISessionToolEvents2*, const std::string& command) {
        return std::make_unique<FakeJob>(command);
    };
}

// Gives each test the recording callbacks and ends it with a quit, which must succeed even if the
// test has already quit.
class JoviraApi : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Set anew for each test, since a test may have put its own callback in the sink.
        Engine().logSink.onError = OnError;
        Engine().logSink.onLog = OnLog;
    }
    void TearDown() override { EXPECT_EQ(Engine().SetProperties("jv_quit=1"), 0); }
};

} // namespace

TEST(ORV_CommandTable, Has80KeysWithTheirIds)
{
    const auto& table = ORV_CommandKeys();
    // 80 rows here and 80 distinct keys below together prove that no key appears twice.
    ASSERT_EQ(table.size(), 80u);
    std::set<unsigned> ids;
    std::set<std::string> keys;
    for (const auto& row : table) {
        ids.insert(row.id);
        keys.insert(row.key);
        const std::string key = row.key;
        // Four keys lack the common prefix; any other key without it fails here.
        if (key.rfind("jv_", 0) != 0) {
            EXPECT_TRUE(key == "camera_idx" || key == "mic_idx" || key == "speaker_idx" ||
                        key == "sp_enable_loop")
                << key;
        }
    }
    EXPECT_EQ(keys.size(), 80u);
    // The ids are 1 to 79 plus 127, which makes 80. With 80 rows, equal sets also mean that no id
    // is used twice.
    std::set<unsigned> expected{127};
    for (unsigned id = 1; id <= 79; ++id)
        expected.insert(id);
    EXPECT_EQ(ids, expected);
    CORV_JoviraConfiguration ec;
    EXPECT_EQ(ec.GetCommand("jv_quit"), 44u);
    EXPECT_EQ(ec.GetCommand("jv_status"), 43u);
    EXPECT_EQ(ec.GetCommand("sp_enable_loop"), 127u);
    EXPECT_EQ(ec.GetCommand("jv_st_start"), 68u);
    EXPECT_EQ(ec.GetCommand("jv_audio_agc"), 79u);
    // A key that belongs to the configuration and not to the command table answers 0, an id that
    // no row has.
    EXPECT_EQ(ec.GetCommand("conference_channels"), 0u);
}

TEST(ORV_CommandTable, ClearResetsTheSettingsQuitResets)
{
    CORV_JoviraConfiguration ec;
    auto& s = ec.settings;
    // A fresh object starts with backend 1, while Clear sets 0, so the cleared state is not the
    // same as the initial one.
    EXPECT_EQ(s.audioBackend, 1);
    EXPECT_TRUE(s.agc);
    // Each setting is first moved away from its cleared value; otherwise a Clear that skipped it
    // would go unnoticed.
    s.videoMute = s.audioOnly = true;
    s.previewMirror = s.agc = false;
    s.screenWindowName = "w";
    s.job.sourceFile = "a.ivc";
    s.job.destinationFile = "b.mp4";
    s.job.destinationFormat = "mp3";
    s.job.layout = 3;
    s.cameras.count = 2;
    ec.Clear();
    EXPECT_FALSE(s.videoMute || s.audioOnly);
    EXPECT_TRUE(s.previewMirror && s.agc);
    EXPECT_EQ(s.audioBackend, 0);
    EXPECT_EQ(s.screenWindowName, "");
    EXPECT_EQ(s.job.sourceFile, "");
    EXPECT_EQ(s.job.destinationFile, "b.mp4") << "kept";
    EXPECT_EQ(s.job.destinationFormat, "mp4");
    EXPECT_EQ(s.job.layout, 3) << "kept";
    EXPECT_EQ(s.cameras.count, 2) << "kept";
}

TEST_F(JoviraApi, InvalidItemFailsWithItsTextAndSecretsAreMasked)
{
    EXPECT_EQ(Engine().SetProperties("k=v"), -1);
    EXPECT_TRUE(ErrorArrives("-1 : Invalid property : k=v"));
    EXPECT_EQ(Engine().SetProperties("jv_sender_snapshot=1"), -1);
    EXPECT_TRUE(ErrorArrives("-1 : Invalid property : jv_sender_snapshot=1"));
    // The error text keeps the key but replaces the whole value with five asterisks.
    EXPECT_EQ(Engine().SetProperties("t_crypto_context=1 a1b2c3"), -1);
    EXPECT_TRUE(ErrorArrives("-1 : Invalid property : t_crypto_context=*****"));
    // Needed while iterating, because a callback may still append to the list.
    std::lock_guard lock(g_delivered.lock);
    for (const auto& text : g_delivered.errors)
        EXPECT_EQ(text.find("a1b2c3"), std::string::npos) << text;
}

TEST_F(JoviraApi, ItemsBeforeAFailureStayAppliedAndTheRestIsNotRead)
{
    // The first item sets 4, the second fails with -1, and the third is never reached, so the
    // value stays 4 and not 5.
    EXPECT_EQ(Engine().SetProperties("conference_channels=4?bogus=1?conference_channels=5"), -1);
    EXPECT_EQ(Engine().GetPropertyAsInt("conference_channels"), 4);
    EXPECT_EQ(Engine().SetProperties("conference_channels=6?junk?conference_channels=7"), 0)
        << "an item without = ends the string";
    EXPECT_EQ(Engine().GetPropertyAsInt("conference_channels"), 6);
    EXPECT_EQ(Engine().SetProperties("rl_video_loop=2 1?conference_channels=8"), 0)
        << "a loop item ends the configuration's walk, not the command layer's";
    EXPECT_EQ(Engine().GetPropertyAsInt("conference_channels"), 8);
    // The 3 before the failing command stays applied, and the 9 after it is not read.
    EXPECT_EQ(Engine().SetProperties("conference_channels=3?jv_start_receiver=1 1?conference_channels=9"), -2)
        << "media commands answer -2 until the media session plugs in";
    EXPECT_EQ(Engine().GetPropertyAsInt("conference_channels"), 3);
}

TEST_F(JoviraApi, LogLevelTakesAWordAndALevelFrom0To6)
{
    struct Case {
        const char* value;
        int result;
        // The level expected after the call, not the one asked for. The rows depend on their
        // order: the first sets 5, the next three leave it there, and only then do 0 and 2 take
        // effect. Out-of-range levels still return 0, whereas a value without a leading word
        // returns -1.
        int level;
    } cases[] = {{"x 5", 0, 5}, {"x 7", 0, 5}, {"x -1", 0, 5}, {"5", -1, 5}, {"x 0", 0, 0}, {"x 2", 0, 2}};
    for (const auto& c : cases) {
        EXPECT_EQ(Engine().SetProperties((std::string("jv_log_level=") + c.value).c_str()), c.result)
            << c.value;
        EXPECT_EQ(Engine().EndPoint()->Messages().GetLogLevel(), c.level) << c.value;
    }
}

TEST_F(JoviraApi, JobSettingsAreCopiedIntoEachJobAndResetAfterIt)
{
    UseFakeJobs();
    {
        // The list is static and may hold settings from jobs of earlier tests, which would shift
        // the indexes used below.
        std::lock_guard lock(FakeJob::settingsLock);
        FakeJob::configured.clear();
    }
    // Items apply from left to right, so the start must come last. Layout 4 survives the later 9,
    // and channel 21 is passed over before 0 is taken.
    ASSERT_EQ(Engine().SetProperties("jv_st_source_file=/r/a.ivc?jv_st_destination_file=/o/a.mp3?"
                                     "jv_st_destination_file_format=mp3?jv_st_layout=4?"
                                     "jv_st_layout=9?jv_st_channel=21?jv_st_channel=0?"
                                     "jv_st_start_time=1?jv_st_end_time=2?jv_st_start=audio"),
              0);
    // Starts a second job without giving any settings, so its record shows what the first start
    // reset and what it kept.
    ASSERT_EQ(Engine().SetProperties("jv_st_start=convert"), 0);
    EXPECT_EQ(Engine().GetJobCount(), 2u);
    {
        std::lock_guard lock(FakeJob::settingsLock);
        ASSERT_EQ(FakeJob::configured.size(), 2u);
        const auto& first = FakeJob::configured[0];
        EXPECT_EQ(first.sourceFile, "/r/a.ivc");
        EXPECT_EQ(first.destinationFile, "/o/a.mp3");
        EXPECT_EQ(first.destinationFormat, "mp3");
        EXPECT_EQ(first.layout, 4) << "9 is ignored";
        EXPECT_EQ(first.channel, 0) << "21 is ignored, 0 taken";
        EXPECT_EQ(first.startTime, "1");
        const auto& second = FakeJob::configured[1];
        EXPECT_EQ(second.sourceFile, "");
        EXPECT_EQ(second.destinationFormat, "mp4");
        EXPECT_EQ(second.layout, 0);
        EXPECT_EQ(second.channel, 0) << "the channel is kept";
    }
    // Stopping a source that no job has still succeeds and leaves both jobs in place.
    EXPECT_EQ(Engine().SetProperties("jv_st_stop=/nowhere.ivc"), 0);
    EXPECT_EQ(Engine().GetJobCount(), 2u);
    // The job is found by its source file, so the count falls from 2 to 1. The job left over has
    // an empty source and is ended by the quit in TearDown.
    EXPECT_EQ(Engine().SetProperties("jv_st_stop=/r/a.ivc"), 0);
    EXPECT_EQ(Engine().GetJobCount(), 1u);
}

TEST_F(JoviraApi, QuitWaitsForAJobWhoseCallbackStartsTheNextJob)
{
    UseFakeJobs();
    ASSERT_EQ(Engine().SetProperties("jv_st_source_file=a.ivc?jv_st_start=convert"), 0);
    // Set after the job has started; its thread reads the flag only when it is stopped.
    FakeJob::startNextOnStop = true;
    // Quit runs on a thread of its own so that this one can limit the wait to ten seconds and
    // report a deadlock.
    auto quit = std::async(std::launch::async, [] { return Engine().SetProperties("jv_quit=1"); });
    ASSERT_EQ(quit.wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "quit deadlocked against the job's callback";
    EXPECT_EQ(quit.get(), 0);
    // Quit stops the first job, whose thread then starts next.ivc; that job outlives this quit.
    // The flag is used up by then, so the quit in TearDown ends the chain.
    EXPECT_EQ(Engine().GetJobCount(), 1u) << "the job started by the callback";
}

TEST_F(JoviraApi, QuitTwiceLeavesNoMessageThreadAndANewCallStartsOne)
{
    // Moves the mute and the backend away from their cleared values, so the checks after quit can
    // show the reset.
    EXPECT_EQ(Engine().SetProperties("jv_log_level=x 5?jv_sender_video_mute=1?jv_audio_backend=3"), 0);
    EXPECT_EQ(Engine().SetProperties("jv_quit=1"), 0);
    // A second quit finds nothing left to stop and must still return 0.
    EXPECT_EQ(Engine().SetProperties("jv_quit=1"), 0);
    EXPECT_FALSE(Engine().HasMessageThread());
    const auto settings = Engine().GetCommandSettings();
    EXPECT_FALSE(settings.videoMute);
    EXPECT_EQ(settings.audioBackend, 0);
    // An ordinary property call is enough to bring the message thread back after a quit.
    EXPECT_EQ(Engine().SetProperties("conference_channels=2"), 0);
    EXPECT_TRUE(Engine().HasMessageThread());
    EXPECT_TRUE(LogArrives("Running CORV_MessageThread", 5)) << "the threshold survives quit";
}

namespace {
// Atomic because the callback sets it while the test polls it without a lock.
std::atomic<bool> g_quitFromCallbackDone{false};
void QuitFromLogCallback(const char* text, int)
{
    // Reacts to the marker text alone; quitting on each message would repeat the quit for
    // unrelated log lines.
    if (std::string(text) == "quit from the callback") {
        Engine().SetProperties("jv_quit=1");
        // Set only after the quit has returned, so a true value also shows that quitting inside
        // the callback did not hang.
        g_quitFromCallbackDone = true;
    }
}
} // namespace

TEST_F(JoviraApi, QuitFromTheHostsLogCallbackDoesNotDestroyTheRunningThread)
{
    // Makes sure the message thread is running before the callback is exchanged.
    ASSERT_EQ(Engine().SetProperties("conference_channels=2"), 0);
    Engine().logSink.onLog = QuitFromLogCallback;
    Engine().QueueLog("quit from the callback", 2);
    // Polls in steps of 10 ms, at most 500 times, so a hanging quit fails the assertion below
    // after about five seconds.
    for (int waited = 0; waited < 5000 && !g_quitFromCallbackDone; waited += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(g_quitFromCallbackDone);
    EXPECT_FALSE(Engine().HasMessageThread());
    // The recorder must be back before the next call, because the quitting callback stores nothing
    // and the new thread's message would be lost to LogArrives.
    Engine().logSink.onLog = OnLog;
    EXPECT_EQ(Engine().SetProperties("conference_channels=2"), 0);
    EXPECT_TRUE(LogArrives("Running CORV_MessageThread", 2));
}

TEST_F(JoviraApi, GetPropertiesAnswersWithinTheCallersLength)
{
    EXPECT_EQ(Get("jv_version"), "12.0.0.9");
    const std::string mode(30, 'm');
    ASSERT_EQ(Engine().SetProperties(("t_connection_mode=" + mode).c_str()), 0);
    // The length does not count the terminator: 30 characters fit a length of 30, and the buffer
    // holds 31 bytes. With 29 the call returns the 30 it needs.
    EXPECT_EQ(Get("t_connection_mode", 30), mode) << "exactly length characters fit";
    EXPECT_EQ(Get("t_connection_mode", 29, 30), "t_connection_mode")
        << "one more: the needed length, buffer unchanged";
    EXPECT_EQ(Get("speaker_volume"), "0.5");
    EXPECT_EQ(Get("s_audio_spx_denoise"), "-25");
    // The number after the space is part of the request and selects one of several ports.
    EXPECT_EQ(Get("r_local_port 2"), "60020");
    // An empty value is reported as -1, not as a successful empty string.
    EXPECT_EQ(Get("t_tcp_proxy_usr", 4000, -1), "t_tcp_proxy_usr") << "an empty answer";
    EXPECT_EQ(Get("bogus", 4000, -1), "bogus");
    EXPECT_EQ(Get("jv_camera_counter", 4000, -2), "jv_camera_counter") << "no camera";
    char buffer[8] = "x";
    EXPECT_EQ(Engine().GetProperties(buffer, 0), -1);
    EXPECT_TRUE(ErrorArrives("-1 : GetProperties"));
    EXPECT_EQ(Engine().GetProperties(nullptr, 5), -1);
    EXPECT_EQ(Get("a=1?b", 4000, -1), "a=1?b");
    EXPECT_TRUE(ErrorArrives("-1 : a=1?b"));
}

TEST_F(JoviraApi, StatusBeginsWithTheDevicesAndHoldsTheConfiguration)
{
    const std::string status = Get("jv_status", 8000);
    EXPECT_EQ(status.rfind("\n__Devices__\nVideo : NO\nAudio : NO\n\n__Jovira configuration__\n", 0), 0u)
        << status;
    EXPECT_NE(status.find("Receiver Port : 4243\n"), std::string::npos);
    // Eleven bytes hold the nine characters of the request and its terminator. The length of 10 is
    // far too short for the answer, so the call returns the full size, which must equal the status
    // read above.
    std::string small(11, '\0');
    EXPECT_EQ(Engine().GetProperties(std::strcpy(small.data(), "jv_status"), 10),
              static_cast<int>(status.size()));
}

TEST_F(JoviraApi, TypedGettersConvertTheAnswer)
{
    ASSERT_EQ(Engine().SetProperties("t_connection_mode=auto"), 0);
    EXPECT_EQ(Engine().GetPropertyAsInt("conference_base_port"), 60000);
    EXPECT_EQ(Engine().GetPropertyAsInt("jv_version"), 12) << "the leading number";
    EXPECT_EQ(Engine().GetPropertyAsInt("t_connection_mode"), -2) << "letters only";
    EXPECT_EQ(Engine().GetPropertyAsInt(nullptr), -1);
    EXPECT_FLOAT_EQ(Engine().GetPropertyAsFloat("mic_volume"), 0.5f);
    EXPECT_STREQ(Engine().GetPropertyAsString("t_connection_mode"), "auto");
    EXPECT_STREQ(Engine().GetPropertyAsString("nothing"), "");
    EXPECT_STREQ(Engine().GetPropertyAsString(nullptr), "");
    // An overlong key must come back as an empty string, like an unknown key or a null pointer.
    const std::string longKey(300, 'k');
    EXPECT_STREQ(Engine().GetPropertyAsString(longKey.c_str()), "");
}

TEST(ORV_RemoteControl, EventsBecomeRecordsOrAreDropped)
{
    // One input event with the record expected from it. Rows for dropped events end at the sent
    // flag, and the defaults fill in the rest.
    struct Case {
        int kind, type, code, param;
        bool sent;
        // For kind 0 the parameter packs both coordinates: (100 << 16) | 50 gives x 50 from the
        // low half and y 100 from the high half.
        uint32_t x = 0, y = 0, mouseEvent = 0;
        uint16_t message = 0;
        // The flags depend on the parameter: for code 46, parameter 8 gives 3538945, which is
        // 0x360001, and parameter 4 gives 1966081, which is 0x1E0001.
        uint32_t keyCode = 0, keyFlags = 0;
    } cases[] = {
        {0, 8, 0, 0, false},
        {0, 16, 0, (100 << 16) | 50, true, 50, 100, 16},
        {1, 256, 65, 0, false},
        {1, 256, 46, 0, true, 0, 0, 0, 256, 46, 0},
        {1, 256, 46, 8, true, 0, 0, 0, 256, 46, 3538945},
        {1, 256, 46, 4, true, 0, 0, 0, 256, 46, 1966081},
        {1, 257, 46, 0, false},
        {1, 257, 46, 0x1000001, true, 0, 0, 0, 256, 46, 0x1000001},
        {1, 258, 97, 8, true, 0, 0, 0, 258, 97, 0},
        {1, 38, 0, 0, true, 0, 0, 0, 256, 38, 0},
        {1, 41, 0, 0, false},
        {1, 300, 0, 0, false},
        {2, 0, 0, 0, false},
    };
    for (const auto& c : cases) {
        // A new record for each case, so no field can carry over from the case before.
        ORV_RemoteControlStatus record;
        SCOPED_TRACE(testing::Message() << c.kind << "/" << c.type << "/" << c.code);
        ASSERT_EQ(ORV_BuildRemoteControlRecord(c.kind, c.type, c.code, c.param, record), c.sent);
        // The contents of the record are not checked when the event is dropped.
        if (!c.sent)
            continue;
        EXPECT_EQ(record.kind, c.kind);
        EXPECT_EQ(record.x, c.x);
        EXPECT_EQ(record.y, c.y);
        EXPECT_EQ(record.mouseEvent, c.mouseEvent);
        EXPECT_EQ(record.message, c.message);
        EXPECT_EQ(record.keyCode, c.keyCode);
        EXPECT_EQ(record.keyFlags, c.keyFlags);
    }
}
