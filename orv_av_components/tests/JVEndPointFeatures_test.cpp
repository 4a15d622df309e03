// The engine object's side features. DataCast: the error text of a failed
// start, a transfer between two endpoints through the session's socket
// stacks with the ports crossed, and stops that come from the host's own
// callbacks. The movie: formats refused up front, files refused, the tone of
// a movie reaching the audio sender's pull whole, and the end reported to
// the host, also when the host stops the movie from that callback.
#include "JVEndPoint.h"

#include "DataCastTestSupport.h"
#include "MovieTestSupport.h"
#include "ORV_Configuration.h"
#include "TunnelTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <random>

using namespace orv::test;

namespace {

class TestEndPoint : public CORV_JVEndPoint {
public:
    ~TestEndPoint() override
    {
        StopDataCastReceiver();
        DeInit();
    }
    void Set(const std::string& properties) { EXPECT_EQ(SetProperties(properties.c_str()), 0) << properties; }
    std::vector<std::string> Errors()
    {
        std::vector<std::string> out;
        for (std::string e; Messages().GetErrorMessage(e);)
            out.push_back(e);
        return out;
    }
};

// What the host's records were given; the records hold plain functions.
struct HostLog {
    std::mutex lock;
    std::vector<std::string> lines;
    std::function<void(const std::string&)> hook;
};
HostLog g_host;

void Note(const char* what, const char* a, const char* b)
{
    std::function<void(const std::string&)> hook;
    {
        std::lock_guard guard(g_host.lock);
        g_host.lines.push_back(std::string(what) + " " + a + " " + b);
        hook = g_host.hook;
    }
    if (hook)
        hook(what);
}
bool HostSaw(const std::string& prefix, int ms)
{
    return WaitFor(
        [&] {
            std::lock_guard guard(g_host.lock);
            for (auto& l : g_host.lines)
                if (l.rfind(prefix, 0) == 0)
                    return true;
            return false;
        },
        ms);
}
std::string HostLine(const std::string& prefix)
{
    std::lock_guard guard(g_host.lock);
    for (auto& l : g_host.lines)
        if (l.rfind(prefix, 0) == 0)
            return l;
    return {};
}

struct Records {
    IORV_DataCastEvents2 sender;
    IORV_DataCastEvents2 receiver;
    Records()
    {
        {
            std::lock_guard guard(g_host.lock);
            g_host.lines.clear();
            g_host.hook = nullptr;
        }
        sender.OnProgress = [](const char* a, const char* b) { Note("s-progress", a, b); };
        sender.OnEnd = [](const char* a, const char* b) { Note("s-end", a, b); };
        sender.OnClientEnd = [](const char* a, const char* b) { Note("s-client", a, b); };
        receiver.OnStart = [](const char* a, const char* b) { Note("r-start", a, b); };
        receiver.OnProgress = [](const char* a, const char* b) { Note("r-progress", a, b); };
        receiver.OnEnd = [](const char* a, const char* b) { Note("r-end", a, b); };
    }
    ~Records()
    {
        std::lock_guard guard(g_host.lock);
        g_host.hook = nullptr;
    }
};

std::string Bytes(size_t n)
{
    std::mt19937 random(9);
    std::string s(n, '\0');
    for (auto& c : s)
        c = char(random());
    return s;
}

} // namespace

// Two endpoints that meet through the same socket stacks, each with the
// host's DataCast records, and a folder with "in/" for what arrives.
class JVEndPointDataCast : public ::testing::Test {
protected:
    JVEndPointDataCast()
    {
        std::filesystem::create_directory(dir.file("in"));
        sender.Configuration().SetSocketStackFactory(stacks);
        receiver.Configuration().SetSocketStackFactory(stacks);
        sender.SetIDataCastSenderEvents(&records.sender);
        receiver.SetIDataCastReceiverEvents(&records.receiver);
    }
    TempDir dir;
    std::shared_ptr<Stacks> stacks = std::make_shared<Stacks>();
    Records records;
    TestEndPoint sender, receiver;
};

TEST(JVEndPointDataCastStart, SenderWithAFileThatCannotBeOpened)
{
    TestEndPoint e;
    e.Set("dc_file_path=/nonexistent/x.bin?dc_dst_addr=127.0.0.1");
    EXPECT_FALSE(e.RunDataCastSender());
    const auto errors = e.Errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("[500] Exception : \nFileSender\nThis file couldn't be opened or doesn't exist.\n", 0),
              0u)
        << errors[0];
    e.StopDataCastSender();
}

TEST(JVEndPointDataCastStart, ReceiverWithoutTunnelStacksIsAFailure)
{
    // A tunnel that gives no stacks: the receiver cannot start, and says so
    // (its Start answers false without an exception).
    struct NoStacks : IORV_SocketStackFactory {
        std::shared_ptr<IORV_SocketStack> AddSocketStack(unsigned short) override { return nullptr; }
        void ReleaseSocketStack(std::shared_ptr<IORV_SocketStack>) override {}
    };
    TestEndPoint e;
    e.Configuration().SetSocketStackFactory(std::make_shared<NoStacks>());
    EXPECT_FALSE(e.RunDataCastReceiver());
    const auto errors = e.Errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("[500] Exception : \nFileReceiver\nTunnel has not been initialized.\n", 0), 0u)
        << errors[0];
}

TEST_F(JVEndPointDataCast, TransferBetweenTwoEndpointsWithCrossedPorts)
{
    const std::string bytes = Bytes(30000);
    std::ofstream(dir.file("slides.pdf"), std::ios::binary) << bytes;
    // The sender sends to its dc_snd_port and hears on its dc_rcv_port; the
    // receiver the other way round.
    receiver.Set("dc_file_path=" + dir.file("in") + "?dc_rcv_port=6100?dc_snd_port=6101?dc_user_id=8");
    sender.Set("dc_file_path=" + dir.file("slides.pdf") +
               "?dc_dst_addr=127.0.0.1?dc_snd_port=6100?dc_rcv_port=6101?dc_user_id=3?dc_bitrate=20000");
    ASSERT_TRUE(receiver.RunDataCastReceiver());
    ASSERT_TRUE(sender.RunDataCastSender());
    ASSERT_TRUE(HostSaw("r-end", 10000));
    ASSERT_TRUE(HostSaw("s-client", 5000));
    ASSERT_TRUE(HostSaw("s-end", 5000));
    const std::string end = HostLine("r-end");
    const std::string id = end.substr(6, end.find(' ', 6) - 6);
    EXPECT_EQ(end, "r-end " + id + " slides.pdf");
    EXPECT_EQ(ReadFile(dir.file("in/" + id)), bytes);
    EXPECT_EQ(HostLine("s-client"), "s-client " + id + " 8");
    EXPECT_EQ(HostLine("r-start"), "r-start " + id + " OnStart Event");
    EXPECT_TRUE(sender.Errors().empty());
    EXPECT_TRUE(receiver.Errors().empty());
}

TEST_F(JVEndPointDataCast, StopsFromTheHostsOwnCallbacks)
{
    std::ofstream(dir.file("a.bin"), std::ios::binary) << Bytes(5000);
    receiver.Set("dc_file_path=" + dir.file("in") + "?dc_rcv_port=6200?dc_snd_port=6201");
    sender.Set("dc_file_path=" + dir.file("a.bin") + "?dc_snd_port=6200?dc_rcv_port=6201?dc_bitrate=50000");
    std::atomic<int> stops{0};
    {
        std::lock_guard guard(g_host.lock);
        g_host.hook = [&](const std::string& what) {
            // The host stops each feature from inside its callbacks.
            if (what == "r-end") {
                receiver.StopDataCastReceiver();
                ++stops;
            } else if (what == "s-end") {
                sender.StopDataCastSender();
                ++stops;
            }
        };
    }
    ASSERT_TRUE(receiver.RunDataCastReceiver());
    ASSERT_TRUE(sender.RunDataCastSender());
    ASSERT_TRUE(WaitFor([&] { return stops == 2; }, 10000));
    // The next commands from the host's thread delete what was retired, and
    // both features start again.
    ASSERT_TRUE(receiver.RunDataCastReceiver());
    ASSERT_TRUE(sender.RunDataCastSender());
    ASSERT_TRUE(WaitFor([&] { return stops == 4; }, 10000));
}

// ------------------------------------------------------------------ movie

namespace {

std::atomic<int> g_movieEnds{0};
std::function<void()> g_movieEndHook;

struct MovieRecord : IMovieReaderEvents2 {
    MovieRecord()
    {
        g_movieEnds = 0;
        g_movieEndHook = nullptr;
        OnEnd = [] {
            ++g_movieEnds;
            if (g_movieEndHook)
                g_movieEndHook();
        };
    }
    ~MovieRecord() override { g_movieEndHook = nullptr; }
};

// A movie endpoint whose video sender sends to a loopback port nobody reads.
void MovieSettings(TestEndPoint& e, const std::string& file, int format)
{
    e.Set("s_dest_address=127.0.0.1?s_dest_port=" + std::to_string(FreeTcpPort()) +
          "?s_image_width=176?s_image_height=144?video_codec_idx=8?audio_codec_idx=6?ms_file_path=" + file +
          "?s_image_fourcc=" + std::to_string(format));
}

} // namespace

TEST(JVEndPointMovie, FormatsAndFilesRefusedUpFront)
{
    TempDir dir;
    std::ofstream(dir.file("list.m3u8")) << "#EXTM3U\n#EXTINF:3,\n" << TestMovie("aac.mp4", 3) << "\n";
    struct Case {
        std::string file;
        int format;
        std::string error;
    } cases[] = {
        {TestMovie("aac.mp4", 3), 11, "MovieSender: unsupported s_image_fourcc."},
        {TestMovie("aac.mp4", 3), 16, "MovieSender: unsupported s_image_fourcc."},
        {dir.file("list.m3u8"), 4, "Failed opening input file : " + dir.file("list.m3u8")},
        {dir.file("missing.mp4"), 4, "Failed opening input file : "},
    };
    for (const Case& c : cases) {
        TestEndPoint e;
        MovieSettings(e, c.file, c.format);
        EXPECT_FALSE(e.RunMovieSender()) << c.file;
        EXPECT_FALSE(e.MovieSenderRunning());
        EXPECT_EQ(e.GetPropertyAsInt("ms_enable_sender"), 0);
        const auto errors = e.Errors();
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].rfind(c.error, 0), 0u) << errors[0];
        e.StopMovieSender();
    }
}

TEST(JVEndPointMovie, ToneReachesTheAudioSenderWholeAndTheEndTheHost)
{
    for (const char* name : {"aac.mp4", "tone.mp3", "vorbis.webm"}) {
        SCOPED_TRACE(name);
        const int seconds = 3;
        TestEndPoint e;
        MovieRecord record;
        e.SetIMovieReaderEvents(&record);
        MovieSettings(e, TestMovie(name, seconds), 4);
        ASSERT_TRUE(e.RunMovieSender());
        EXPECT_EQ(e.GetPropertyAsInt("ms_enable_sender"), 1);
        // The audio sender's pace: one 20 ms frame of 960 samples at a time.
        std::vector<short> heard;
        std::vector<short> frame(960);
        const auto start = std::chrono::steady_clock::now();
        for (int i = 1;; ++i) {
            if (e.OnReadAudioSample(frame.data(), 960, 1, 48000))
                heard.insert(heard.end(), frame.begin(), frame.end());
            else if (g_movieEnds > 0)
                break;
            std::this_thread::sleep_until(start + std::chrono::milliseconds(20 * i));
            ASSERT_LT(i, (seconds + 5) * 50) << "no end";
        }
        EXPECT_EQ(g_movieEnds.load(), 1);
        EXPECT_EQ(e.GetPropertyAsInt("ms_enable_sender"), 0);
        // Whole: no break inside the tone, and the movie's length but for
        // its edges (encoder delay, the last blocks after the end).
        EXPECT_EQ(ToneBreaks(heard, 48, 12000), 0);
        EXPECT_GE(double(heard.size()), 0.93 * 48000 * seconds);
        int crossings = 0;
        for (size_t k = 1; k < heard.size(); ++k)
            crossings += heard[k - 1] < 0 && heard[k] >= 0;
        EXPECT_NEAR(crossings * 48000.0 / double(heard.size()), 1000, 15);
        EXPECT_TRUE(e.Errors().empty());
    }
}

TEST(JVEndPointMovie, HostStopsTheMovieFromItsEndCallback)
{
    TestEndPoint e;
    MovieRecord record;
    e.SetIMovieReaderEvents(&record);
    MovieSettings(e, TestMovie("tone.mp3", 3), 4);
    g_movieEndHook = [&] { e.StopMovieSender(); };
    ASSERT_TRUE(e.RunMovieSender());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // A stop from the host's thread reports the end, whose callback stops
    // the movie again from the movie's own thread.
    e.StopMovieSender();
    EXPECT_EQ(g_movieEnds.load(), 1);
    EXPECT_FALSE(e.MovieSenderRunning());
    // The movie starts again, and its end callback stops it from inside.
    ASSERT_TRUE(e.RunMovieSender());
    ASSERT_TRUE(WaitFor([] { return g_movieEnds == 2; }, 10000));
    EXPECT_TRUE(WaitFor([&] { return !e.MovieSenderRunning(); }, 2000));
    ASSERT_TRUE(e.RunMovieSender()) << "the retired thread is deleted at the next command";
    e.StopMovieSender();
}
