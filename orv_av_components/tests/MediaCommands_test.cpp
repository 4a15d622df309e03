// The media commands and reads through the API layer, with the media session
// and the host-fed audio device plugged in as libjovira plugs them. The
// session's endpoint is the real one with its picture output replaced by
// numbered pictures and its loss counters watched.
#include "HostFedAudioDevice.h"
#include "JVEndPoint.h"
#include "ORV_MediaCommands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// The engine is one process-wide instance, so properties and devices that a test leaves behind can
// reach the next one. That is why the fixture resets things and some tests put values back at
// their end.
CORV_JoviraEngine& Engine() { return CORV_JoviraEngine::Instance(); }
CORV_MediaCommands& Commands() { return ORV_GetMediaCommands(); }

// Replaces the picture source and both loss counters of the real endpoint. Each loss override
// notes the channel number it was given, so a test can see how a command's channel number was
// translated on its way down.
class WatchedEndPoint : public CORV_JVEndPoint {
public:
    // DeInit has to run here, while the overrides and their members still exist. Once the base
    // destructor is reached, virtual calls no longer arrive in this class and pictures and asked
    // are gone.
    ~WatchedEndPoint() override { DeInit(); }

    // Gives no picture until a test switches pictures on, so render threads can run without
    // producing anything. Only plane 0 is written; the other planes are left as they came.
    bool GetOutputVideoImage(unsigned, unsigned char** planes, int* strides, unsigned width,
                             unsigned height, long long& timestamp) override
    {
        if (!pictures.load())
            return false;
        // The size is taken from the stride, so row padding is filled as well: a stride of 256 and
        // a height of 48 write 12288 bytes. The cast makes the product a size_t.
        std::memset(planes[0], 0x42, static_cast<size_t>(strides[0]) * height);
        (void)width;
        timestamp = CORV_Time::GetTimestamp();
        return true;
    }
    // The two numbers differ, so an answer such as "2/7" also proves the order, lost before total.
    void GetVideoPacketLost(unsigned channel, unsigned* total, unsigned* lost) override
    {
        asked.push_back(channel);
        *total = 7;
        *lost = 2;
    }
    // A total of zero is deliberate: it is the case in which a loss read clears the channel's
    // buffer, which the snapshot test depends on.
    void GetReceiverLightPacketLost(unsigned channel, unsigned* total, unsigned* lost) override
    {
        asked.push_back(channel);
        *total = *lost = 0;
    }

    // Atomic because the test thread switches it while render threads may be asking for pictures.
    std::atomic<bool> pictures{false};
    std::vector<unsigned> asked; // property-call thread only
};

// Two cameras; only the first one starts.
class FakeCamera : public IORV_VideoCapture {
public:
    // An index other than 0 fails and also leaves running false, even if the camera was running
    // before. Selecting camera 1 therefore shows how a failed start is reported.
    bool Start(unsigned index) override
    {
        running = index == 0;
        return running;
    }
    void Stop() override { running = false; }
    void SetMute(bool on) override { mute = on; }
    // Writes exactly two names whatever counted says, so the caller's array needs room for two.
    // With counted at 12, entries from 2 on are counted but unnamed.
    int GetVideoDeviceList(std::string* names) override
    {
        names[0] = "cam A";
        names[1] = "cam B";
        return counted.load();
    }
    bool IsRunning() override { return running; }
    void SetMirror(bool on) override { mirror = on; }
    std::string GetDeviceName() override
    {
        // A string cannot be atomic like the other fields, so the copy is made under the lock that
        // a test also takes when it changes the name.
        std::lock_guard lock(nameLock);
        return name;
    }

    std::atomic<bool> running{false};
    std::atomic<bool> mute{false};
    // Starts as true and mute as false, so the opposite values seen later must have been passed on
    // by the engine.
    std::atomic<bool> mirror{true};
    std::atomic<int> counted{2}; // may exceed the ten names a list keeps
    std::mutex nameLock;
    // Matches neither listed name, which exercises the lookup of a current camera that is not in
    // the list.
    std::string name = "other";
};
// The camera factory hands out this same object each time, so tests can inspect and change what
// the engine uses. Its state lasts from test to test.
std::shared_ptr<FakeCamera> g_camera = std::make_shared<FakeCamera>();

std::shared_ptr<WatchedEndPoint> EndPoint()
{
    // Gives null when the engine has no endpoint or one of another type. SetUp asserts on this, so
    // the test bodies can dereference the result directly.
    return std::dynamic_pointer_cast<WatchedEndPoint>(Engine().EndPoint());
}

// Collects the error texts of the whole run. Nothing empties the list between tests, so a search
// covers everything reported since the process began.
struct Errors {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> texts;
} g_errors;

void OnError(const char* text)
{
    std::lock_guard lock(g_errors.lock);
    // The text is copied into a string, so the caller's pointer only has to be valid during the
    // call.
    g_errors.texts.emplace_back(text);
    g_errors.changed.notify_all();
}

// Matches the whole text, not a part of it. The condition is tested before the first wait, so an
// error that came earlier answers at once; otherwise the wait ends after five seconds with false.
bool ErrorArrives(const std::string& text)
{
    std::unique_lock lock(g_errors.lock);
    return g_errors.changed.wait_for(lock, std::chrono::seconds(5), [&] {
        return std::find(g_errors.texts.begin(), g_errors.texts.end(), text) != g_errors.texts.end();
    });
}

// A read: its result, and the answer when it is 0.
std::pair<int, std::string> Read(const std::string& request, unsigned length = 4000)
{
    // The request and its answer share one buffer, which is one byte longer than the length passed
    // on, so a terminator remains behind a full answer. A request longer than length is cut, not
    // written past the end.
    std::string buffer(length + 1, '\0');
    std::memcpy(buffer.data(), request.data(), std::min<size_t>(request.size(), length));
    const int result = Engine().GetProperties(buffer.data(), length);
    // Taking c_str() cuts the answer at its first zero byte, dropping the rest of the 4001-byte
    // buffer. Binary answers therefore cannot be read through this helper.
    return {result, result == 0 ? std::string(buffer.c_str()) : std::string()};
}

// Linux lists one directory per thread of the process under /proc/self/task, so counting the
// entries counts the threads. The name check skips "." and "..". If the directory cannot be opened
// the result is 0.
int Threads()
{
    int n = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(dir))
            n += entry->d_name[0] != '.';
        closedir(dir);
    }
    return n;
}

// Loopback only, and nothing the tests start sends anywhere else.
constexpr const char* kLocal = "s_dest_address=127.0.0.1?r_source_address=127.0.0.1?"
                               "conference_channels=20?r_image_width=64?r_image_height=48?"
                               "r_image_fps=50";

class MediaCommands : public ::testing::Test {
protected:
    // Runs once, ahead of the first SetUp, so the replacement factories are in place before the
    // first property call of these tests.
    static void SetUpTestSuite()
    {
        ORV_RegisterMediaCommands();
        ORV_RegisterHostFedAudioDevice();
        ORV_GetEngineFactories().endPoint = [] { return std::make_shared<WatchedEndPoint>(); };
        ORV_GetEngineFactories().camera = [](std::shared_ptr<CORV_EndPointBase>, IORV_VideoRender2*) {
            return std::static_pointer_cast<IORV_VideoCapture>(g_camera);
        };
    }
    void SetUp() override
    {
        // Connected before the first property call, so errors raised by the setup itself are
        // collected too.
        Engine().logSink.onError = OnError;
        ASSERT_EQ(Engine().SetProperties(kLocal), 0);
        ASSERT_TRUE(EndPoint()) << "the test's endpoint";
    }
    void TearDown() override
    {
        // The callback is removed before the quit, so a render thread that still makes a picture
        // while stopping is not handed a test's function.
        Engine().videoRender.OnRender = nullptr;
        EXPECT_EQ(Engine().SetProperties("jv_quit=1"), 0);
        // The endpoint is still there after a quit, so a switch left on could give the next test
        // pictures it does not expect.
        EndPoint()->pictures = false;
    }
};

} // namespace

TEST_F(MediaCommands, BadValuesFailWithTheirTexts)
{
    // Each row is sent as a string of its own, so one failure cannot hide another. The channel
    // rows try both sides of the range, 0 and 21 with 20 channels configured, and a missing second
    // value. The last two rows show that an arbitrary value for jv_start_sender and clearing a
    // receiver that was never started are accepted.
    struct Case {
        const char* item;
        int result;
        const char* text; // null: none
    } cases[] = {
        {"jv_start_receiver=21 1", -1, "-1 : JV_P_START_RECEIVER"},
        {"jv_start_receiver=0 1", -1, "-1 : JV_P_START_RECEIVER"},
        {"jv_start_receiver=3", -1, "-1 : JV_P_START_RECEIVER"},
        {"jv_start_receiver_light=x 1", -1, "-1 : JV_P_START_RECEIVER_LIGHT"},
        {"jv_receiver_clear_window=21 0", -1, "-1 : JV_P_R_CLEAR"},
        {"jv_rl_clear_window=0 1", -1, "-1 : JV_P_RL_CLEAR"},
        {"jv_enable_sender=-1 0", -1, "-1 : Invalid property(JV_P_S_ENABLE) jv_enable_sender, params : -1 0"},
        {"jv_enable_sender=1 30", -1, nullptr},
        {"jv_mic_volume=loud", -1, nullptr},
        {"jv_sender_ai_models_path=/m", -1, "-1 : Invalid property : jv_sender_ai_models_path=/m"},
        {"jv_start_remote_control=1", -1, nullptr},
        {"jv_start_sender=anything", 0, nullptr},
        {"jv_receiver_clear_window=5 0", 0, nullptr},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Engine().SetProperties(c.item), c.result) << c.item;
        if (c.text) {
            EXPECT_TRUE(ErrorArrives(c.text)) << c.item;
        }
    }
    // These keys cannot be read either: the read path refuses them with -1.
    for (const char* key : {"jv_sender_ai_models_path", "jv_sender_ai_model_idx",
                            "jv_sender_ai_background_file"})
        EXPECT_EQ(Read(key).first, -1) << key;
}

// The starts that need the tunnel fail when it cannot start; its reason
// reaches the host's error callback.
TEST_F(MediaCommands, StartsFailWhenTheTunnelCannotStart)
{
    // Switching the tunnel on succeeds by itself. The missing session key shows only when one of
    // the commands below needs the tunnel.
    ASSERT_EQ(Engine().SetProperties("enable_tunnel=1?t_connection_mode=udp?t_dest_addr=127.0.0.1?t_dest_port=9?"
                                     "t_crypto_type=8"),
              0);
    for (const char* item : {"jv_start_receiver=2 1", "jv_start_receiver_light=1 1", "jv_enable_sender=1 0",
                             "jv_start_screen_sender=1", "jv_start_screen_receiver=1"})
        EXPECT_EQ(Engine().SetProperties(item), -1) << item;
    {
        // ErrorArrives compares whole texts; here only part of the message is fixed, so the wait
        // searches inside each text.
        std::unique_lock lock(g_errors.lock);
        EXPECT_TRUE(g_errors.changed.wait_for(lock, std::chrono::seconds(5), [] {
            return std::any_of(g_errors.texts.begin(), g_errors.texts.end(), [](const std::string& t) {
                return t.find("no session key for crypto type 8.") != std::string::npos;
            });
        }));
    }
    EXPECT_FALSE(Engine().ScreenCapture()->IsRunning()) << "a failed start shares nothing";
    EXPECT_FALSE(Commands().ScreenRender()) << "a failed start views nothing";
    // Both settings go back to 0 in the shared engine. The light receiver then starts with the
    // same command that failed above, which shows that the tunnel alone stood in its way.
    EXPECT_EQ(Engine().SetProperties("enable_tunnel=0?t_crypto_type=0"), 0);
    EXPECT_EQ(Engine().SetProperties("jv_start_receiver_light=1 1"), 0) << "without the tunnel, it starts";
    EXPECT_EQ(Engine().SetProperties("jv_start_receiver_light=1 0"), 0);
}

TEST_F(MediaCommands, EnablingTheSenderKeepsTheKeyFrameInterval)
{
    // Enabling repeatedly would expose an interval multiplied in place, because it would grow with
    // every pass. After three passes the setting must still be 4 and the derived value 50 x 4 =
    // 200, not a multiple of it.
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(Engine().SetProperties("jv_enable_sender=1 0"), 0);
    EXPECT_EQ(Engine().GetPropertyAsInt("video_k_interval"), 4);
    EXPECT_EQ(Engine().GetPropertyAsInt("s_k_interval"), 50 * 4) << "r_image_fps x video_k_interval";

    // The preview sender: its period with the top bit set, key frames at 1.
    ASSERT_EQ(Engine().SetProperties("rl_image_period=30?jv_enable_sender=0 2"), 0);
    // The sum is 0x8000001E, which reads as -2147483618 once it is an int, so the expected value
    // needs the same cast.
    EXPECT_EQ(Engine().GetPropertyAsInt("s_image_fps"), static_cast<int>(0x80000000u + 30u));
    EXPECT_EQ(Engine().GetPropertyAsInt("s_k_interval"), 1);
    EXPECT_EQ(Engine().GetPropertyAsInt("s_bitrate"), 64);
    // The preview's own key frame interval of 1 must not leak into the setting used by the full
    // sender.
    EXPECT_EQ(Engine().GetPropertyAsInt("video_k_interval"), 4);
}

TEST_F(MediaCommands, ReceiversOwnTheirRenderThreads)
{
    ASSERT_EQ(Engine().SetProperties("jv_start_receiver=3 1"), 0);
    // Commands count receivers from 1 and VideoRender counts from 0, so receiver 3 is found at
    // index 2. The result is kept to tell later whether the thread was replaced.
    const auto first = Commands().VideoRender(2);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->IsRunning()) << "r_image_fourcc 20 became 11";
    EXPECT_EQ(Engine().GetPropertyAsInt("r_image_fourcc"), 11);

    // Without video only the audio receiver starts: the thread stays.
    ASSERT_EQ(Engine().SetProperties("r_receive_video=0?jv_start_receiver=3 1"), 0);
    EXPECT_EQ(Commands().VideoRender(2), first);
    // Video is switched on again ahead of the stop in the same string, so the stop covers the
    // video side and its render thread goes away.
    ASSERT_EQ(Engine().SetProperties("r_receive_video=1?jv_start_receiver=3 0"), 0);
    EXPECT_FALSE(Commands().VideoRender(2));

    ASSERT_EQ(Engine().SetProperties("jv_start_receiver=4 1"), 0);
    // One picture of the configured size at four bytes a pixel: 64 x 48 x 4 = 12288 bytes. A
    // buffer one byte smaller is refused below.
    unsigned char image[64 * 48 * 4];
    EXPECT_EQ(Engine().GetOutputVideoImage(0, image, sizeof image), 0);
    EXPECT_EQ(Engine().GetOutputVideoImage(21, image, sizeof image), 0);
    EXPECT_EQ(Engine().GetOutputVideoImage(5, image, sizeof image), 0) << "no thread";
    EXPECT_EQ(Engine().GetOutputVideoImage(4, image, sizeof image - 1), 0) << "too short";
    // The endpoint's pictures are off in this test, so the copy succeeds from the running thread's
    // buffer without any picture having been delivered.
    EXPECT_EQ(Engine().GetOutputVideoImage(4, image, sizeof image), 1);

    ASSERT_EQ(Engine().SetProperties("rl_channels=2?jv_start_receiver_light=1 1"), 0);
    EXPECT_TRUE(Commands().RLRender());
    ASSERT_EQ(Engine().SetProperties("jv_start_receiver_light=1 0"), 0);
    EXPECT_TRUE(Commands().RLRender()) << "turning a channel off keeps the shared thread";
    ASSERT_EQ(Engine().SetProperties("jv_quit=1"), 0);
    EXPECT_FALSE(Commands().RLRender());
    EXPECT_FALSE(Commands().VideoRender(3));
}

TEST_F(MediaCommands, LossReadsCountByChannel)
{
    // The rows depend on their order. The video loss reads leave a total of 7 behind; the first
    // total read answers it without asking the endpoint and empties it, so the same request then
    // gives 0. Video channels are passed on less one: 3 becomes 2, and 0 wraps to UINT_MAX. Light
    // channels are passed on unchanged, and 21 is answered with zeros without a call.
    auto ep = EndPoint();
    struct Case {
        const char* request;
        int result;
        const char* answer;
        std::vector<unsigned> asked;
    } cases[] = {
        {"jv_receiver_video_pck_lost=0", 0, "2/7", {UINT_MAX}},
        {"jv_receiver_video_pck_lost=3", 0, "2/7", {2}},
        {"jv_receiver_video_pck_lost=1 2", -1, "", {}},
        {"jv_receiver_video_packet_lost=1", 0, "2", {0}},
        {"jv_receiver_video_total_packets=0", 0, "7", {}},
        {"jv_receiver_video_total_packets=0", 0, "0", {}},
        {"jv_receiver_light_video_pck_lost=0", 0, "0/0", {0}},
        {"jv_receiver_light_video_pck_lost=1", 0, "0/0", {1}},
        {"jv_receiver_light_video_packet_lost=20", 0, "0", {20}},
        {"jv_receiver_light_video_pck_lost=21", 0, "0/0", {}},
        {"jv_receiver_light_video_total_packets=3 4", -1, "", {}},
    };
    for (const auto& c : cases) {
        // Emptied for each row, so the comparison sees only the calls caused by that row's
        // request.
        ep->asked.clear();
        const auto [result, answer] = Read(c.request);
        EXPECT_EQ(result, c.result) << c.request;
        EXPECT_EQ(answer, c.answer) << c.request;
        EXPECT_EQ(ep->asked, c.asked) << c.request;
    }
    EXPECT_TRUE(ErrorArrives("-1 : JV_P_R_VIDEO_PCKLOST"));
    EXPECT_TRUE(ErrorArrives("-1 : JV_P_RL_VIDEO_TOT_PACKETS"));
}

TEST_F(MediaCommands, TheHostFedDeviceListsExternalAndTakesTheMix)
{
    EXPECT_EQ(Read("jv_mic_counter"), std::make_pair(0, std::string("1")));
    EXPECT_EQ(Read("jv_mic_name=0"), std::make_pair(0, std::string("external")));
    // Two kinds of failure are told apart: index 1 fits the ten-entry name list but has no device
    // and gives -2, while index 10 lies past the list and gives -1 with an error text.
    EXPECT_EQ(Read("jv_mic_name=1").first, -2);
    EXPECT_EQ(Read("jv_mic_name=10").first, -1);
    EXPECT_TRUE(ErrorArrives("-1 : JV_P_MIC_NAME invalid index"));
    EXPECT_EQ(Read("jv_mic_name=0 1").first, -1);
    EXPECT_TRUE(ErrorArrives("-1 : JV_P_MIC_NAME"));
    EXPECT_EQ(Read("jv_audio_frame_ms"), std::make_pair(0, std::string("80")));

    const auto device = Engine().AudioDevice();
    ASSERT_TRUE(device);
    EXPECT_EQ(device->GetMicDeviceName(), "") << "not started";
    ASSERT_EQ(Engine().SetProperties("mic_idx=0"), 0);
    EXPECT_EQ(device->GetMicDeviceName(), "external");
    EXPECT_EQ(Read("mic_idx"), std::make_pair(0, std::string("0")));
    // The second start in the same string must not fail or undo the first one.
    ASSERT_EQ(Engine().SetProperties("jv_start_audio_capture=1?jv_start_audio_capture=1"), 0);
    EXPECT_TRUE(device->IsCaptureStarted());
    EXPECT_EQ(Engine().SetProperties("mic_idx=1"), -1) << "one microphone";

    ASSERT_EQ(Engine().SetProperties("jv_mic_volume=0.25?jv_audio_backend=0"), 0);
    EXPECT_EQ(Read("jv_mic_volume"), std::make_pair(0, std::string("0.25")));
    ASSERT_EQ(Engine().SetProperties("jv_speaker_volume=0.5"), 0);
    // Asking for a device again returns the existing one, so the selected microphone and the
    // volumes set on it are not lost to a new object.
    EXPECT_EQ(Engine().CreateAudioDevice(), device) << "the first device stays";

    // The speaker has no clock: the host's pull mixes, once it runs.
    short out[480 * 2] = {};
    // 480 frames of two channels need 960 shorts and last 10 ms at 48000 Hz. The answer is 0 both
    // before the start and when nothing was received, so the timestamps further down are what show
    // that a pull took place.
    EXPECT_EQ(Engine().GetOutputAudioSample(1, out, 480, 48000, 2, 1), 0) << "not started";
    ASSERT_EQ(Engine().SetProperties("jv_speaker_counter=1"), -1) << "a read key";
    EXPECT_EQ(Read("jv_speaker_counter"), std::make_pair(0, std::string("1")));
    ASSERT_EQ(Engine().SetProperties("speaker_idx=0"), 0);
    EXPECT_TRUE(device->IsRenderStarted());
    EXPECT_EQ(Engine().GetOutputAudioSample(1, out, 480, 48000, 2, 1), 0) << "nothing received";
    // Both start at -1, so a media time of 0 proves that the device wrote it.
    long long media = -1;
    long long played = -1;
    device->GetTimestamps(0, &media, &played);
    EXPECT_EQ(media, 0);
    EXPECT_GT(played, 0) << "the time of the last pull";
}

namespace {
// A one-shot order to the callbacks below, where 0 means none. StopOwnChannel reads it as a
// channel number, QuitFromCallback only as a flag.
std::atomic<int> g_stopFromCallback{0};
void StopOwnChannel(int channel, unsigned char**, int*, int, int, int)
{
    // The exchange takes the order and clears it in one step, so later pictures do not repeat the
    // stop. A picture from another channel would use the order up too, so only the chosen channel
    // should be running.
    if (g_stopFromCallback.exchange(0) == channel)
        Engine().SetProperties(("jv_start_receiver=" + std::to_string(channel) + " 0").c_str());
}
void QuitFromCallback(int, unsigned char**, int*, int, int, int)
{
    // Two render threads may arrive here together; the exchange lets just one of them send the
    // quit.
    if (g_stopFromCallback.exchange(0))
        Engine().SetProperties("jv_quit=1");
}
// Polls every 10 ms for up to about five seconds, for states that have nothing to wait on. The
// condition is evaluated many times, so it must have no side effects.
bool WaitFor(const std::function<bool()>& done)
{
    for (int waited = 0; waited < 5000; waited += 10) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}
} // namespace

TEST_F(MediaCommands, ACallbackStopsItsOwnThreadWhichIsJoinedLater)
{
    // Counted before any receiver starts, as the level the process has to return to at the end.
    const int before = Threads();
    EndPoint()->pictures = true;
    Engine().videoRender.OnRender = StopOwnChannel;
    ASSERT_EQ(Engine().SetProperties("jv_start_receiver=2 1?jv_receiver_clear_window=2 0"), 0);
    // Armed only after the start has returned, so the stop comes from the render thread while this
    // thread is merely polling. Receiver 2 is the one at index 1.
    g_stopFromCallback = 2;
    ASSERT_TRUE(WaitFor([] { return !Commands().VideoRender(1); })) << "never stopped";

    // Quit from a render callback, while other channels run.
    Engine().videoRender.OnRender = QuitFromCallback;
    ASSERT_EQ(Engine().SetProperties("jv_start_receiver=5 1?jv_receiver_clear_window=5 0?"
                                     "jv_start_receiver=6 1?jv_receiver_clear_window=6 0"),
              0);
    g_stopFromCallback = 1;
    ASSERT_TRUE(WaitFor([] { return !Commands().VideoRender(4) && !Commands().VideoRender(5); }));
    // The next call from another thread joins what retired itself.
    ASSERT_EQ(Engine().SetProperties("jv_quit=1"), 0);
    // The check is for at most the earlier number, since a thread counted at the start may have
    // ended in the meantime.
    EXPECT_TRUE(WaitFor([before] { return Threads() <= before; }))
        << Threads() << " threads, " << before << " before";
}

TEST_F(MediaCommands, SnapshotReadsAnswerOnlyWhatTheyHave)
{
    // A malformed request gives -1 and an error text, while a well-formed one with nothing to show
    // gives -2, even for channel 21, which is past the last channel.
    struct Case {
        const char* request;
        int result;
        const char* text; // null: none
    } cases[] = {
        {"jv_receiver_snapshot=1 2", -1, "-1 : JV_P_R_SNAPSHOT"},
        {"jv_receiver_snapshot=21", -2, nullptr},
        {"jv_receiver_snapshot=1", -2, nullptr},
        {"jv_receiver_light_snapshot=0 0", -1, "-1 : JV_P_RL_SNAPSHOT"},
        {"jv_receiver_light_snapshot=1", -2, nullptr},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Read(c.request).first, c.result) << c.request;
        if (c.text) {
            EXPECT_TRUE(ErrorArrives(c.text)) << c.request;
        }
    }
    ASSERT_EQ(Engine().SetProperties("jv_sender_only_audio=1"), 0);
    EXPECT_EQ(Read("jv_sender_snapshot").first, -2);

    // A receiver-light channel answers with a JPEG until a read of its loss
    // finds no packet at all and clears its buffer.
    ASSERT_EQ(Engine().SetProperties("rl_channels=2?rl_image_width=32?rl_image_height=24?"
                                     "rl_image_fourcc=4?jv_start_receiver_light=2 1"),
              0);
    // Read would cut the JPEG at its first zero byte, so this request uses its own buffer, again
    // one byte longer than the length passed.
    std::vector<char> jpeg(8001, '\0');
    std::strcpy(jpeg.data(), "jv_receiver_light_snapshot=2");
    ASSERT_EQ(Engine().GetProperties(jpeg.data(), 8000), 0);
    // JPEG data begins with the bytes FF D8. The casts matter because plain char may be signed,
    // and FF would then compare as -1.
    EXPECT_EQ(static_cast<unsigned char>(jpeg[0]), 0xFF);
    EXPECT_EQ(static_cast<unsigned char>(jpeg[1]), 0xD8);
    EXPECT_EQ(Read("jv_receiver_light_snapshot=1").first, -2) << "channel 1 starts cleared";
    // The endpoint reports no light packets at all, so this read clears channel 2. It has to
    // follow the successful snapshot, which would otherwise find nothing.
    EXPECT_EQ(Read("jv_receiver_light_video_pck_lost=2").second, "0/0");
    EXPECT_EQ(Read("jv_receiver_light_snapshot=2").first, -2);
}

TEST_F(MediaCommands, StartReceiversPausesAndResumesTheRenderThreads)
{
    ASSERT_EQ(Engine().SetProperties("jv_start_receiver=1 1?rl_channels=1?jv_start_receiver_light=1 1"), 0);
    // Both threads are kept across the pause, so the test can tell a paused thread from a new one
    // in its place.
    const auto thread = Commands().VideoRender(0);
    const auto rl = Commands().RLRender();
    ASSERT_TRUE(thread && rl);
    ASSERT_TRUE(thread->IsRunning() && rl->IsRunning());
    ASSERT_EQ(Engine().SetProperties("jv_start_receivers=0"), 0);
    EXPECT_FALSE(thread->IsRunning());
    EXPECT_FALSE(rl->IsRunning());
    ASSERT_EQ(Engine().SetProperties("jv_start_receivers=1"), 0);
    EXPECT_EQ(Commands().VideoRender(0), thread) << "paused, not replaced";
    EXPECT_TRUE(thread->IsRunning());
    EXPECT_TRUE(rl->IsRunning());
}

TEST_F(MediaCommands, CopyOutMeetsRenderThreadsComingAndGoing)
{
    EndPoint()->pictures = true;
    std::atomic<bool> done{false};
    std::atomic<int> copied{0};
    // Plays the host, copying from channels 1 and 2 without pause while the main thread starts and
    // stops them. Each copy returns 1 or 0, so the sum counts the successful ones.
    std::thread host([&] {
        std::vector<unsigned char> image(64 * 48 * 4);
        while (!done.load())
            for (unsigned channel = 1; channel <= 2; ++channel)
                copied += Engine().GetOutputVideoImage(channel, image.data(),
                                                       static_cast<unsigned>(image.size()));
    });
    // Each round stops channel 1 but starts channel 2 a second time while it is running, so the
    // copies meet new, ending and restarted receivers.
    for (int i = 0; i < 6; ++i)
        ASSERT_EQ(Engine().SetProperties("jv_start_receiver=1 1?jv_start_receiver=2 1?"
                                         "jv_start_receiver=1 0?jv_start_receiver=2 1"),
                  0);
    // The quit comes before done is set, so the threads are also taken down while copies are still
    // being made.
    ASSERT_EQ(Engine().SetProperties("jv_quit=1"), 0);
    done = true;
    host.join();
    EXPECT_GT(copied.load(), 0);
}

TEST_F(MediaCommands, CamerasAreSelectedFromTheLastCount)
{
    // A selection is checked against the last count that was read, so before any count even index
    // 0 is refused. This check has to stay ahead of the counter read.
    EXPECT_EQ(Engine().SetProperties("camera_idx=0"), -1) << "nothing counted yet";
    EXPECT_EQ(Read("jv_camera_counter"), std::make_pair(0, std::string("2")));
    EXPECT_EQ(Read("jv_camera_name=1"), std::make_pair(0, std::string("cam B")));
    EXPECT_EQ(Read("jv_camera_name=2").first, -2);
    EXPECT_EQ(Read("jv_camera_name=10").first, -1);
    EXPECT_TRUE(ErrorArrives("-1 : JV_P_CAMERA_NAME invalid index"));
    EXPECT_EQ(Read("camera_idx"), std::make_pair(0, std::string("0"))) << "current name not listed";

    // Mute and mirror are set before the camera is selected, so they must be remembered and
    // applied to the camera when it starts.
    ASSERT_EQ(Engine().SetProperties("jv_sender_video_mute=1?jv_preview_mirror=0?camera_idx=0"), 0);
    EXPECT_TRUE(g_camera->running);
    EXPECT_TRUE(g_camera->mute);
    EXPECT_FALSE(g_camera->mirror);
    // Index 1 passes the count check and fails in the camera's own start, giving -2; index 2 fails
    // the check itself and gives -1.
    EXPECT_EQ(Engine().SetProperties("camera_idx=1"), -2) << "the second camera does not start";
    EXPECT_EQ(Engine().SetProperties("camera_idx=2"), -1);
    ASSERT_EQ(Engine().SetProperties("jv_sender_only_audio=1?jv_start_video_capture=1"), 0);
    EXPECT_FALSE(g_camera->running) << "audio only: stopped, not started";
    {
        std::lock_guard lock(g_camera->nameLock);
        g_camera->name = "cam B";
    }
    // The index is found by looking up the device's current name in the list, and "cam B" is entry
    // 1.
    EXPECT_EQ(Read("camera_idx"), std::make_pair(0, std::string("1")));
}

// A device may count more devices than the ten names kept: the count is
// answered as it is, and only the first ten entries can be selected.
TEST_F(MediaCommands, DeviceCountsAboveTenSelectOnlyTheNamesKept)
{
    g_camera->counted = 12;
    EXPECT_EQ(Read("jv_camera_counter"), std::make_pair(0, std::string("12")));
    EXPECT_EQ(Read("jv_camera_name=10").first, -1);
    EXPECT_EQ(Engine().SetProperties("camera_idx=10"), -1);
    EXPECT_EQ(Engine().SetProperties("camera_idx=11"), -1);
    // Index 9 is below both 12 and 10, so it gets as far as the camera, whose start fails for it.
    // Indexes 10 and 11 are below the count but past the ten names, and are refused earlier with
    // -1.
    EXPECT_EQ(Engine().SetProperties("camera_idx=9"), -2) << "an unnamed entry, not past the list";
    // The engine keeps the last count it read, so the value is put back and read once more for
    // whatever runs next.
    g_camera->counted = 2;
    EXPECT_EQ(Read("jv_camera_counter"), std::make_pair(0, std::string("2")));
}

TEST_F(MediaCommands, ScreenCommandsDriveTheStandInCaptureAndTheScreenRenderThread)
{
    // The stand-in capture lists nothing; reading a count empties the name.
    ASSERT_EQ(Engine().SetProperties("jv_ss_win_name=Terminal?jv_ss_monitor_name=Display 2"), 0);
    // Each counter empties only its own name, which is why the monitor name is still there until
    // its own counter is read.
    EXPECT_EQ(Read("jv_ss_win_counter"), std::make_pair(0, std::string("0")));
    EXPECT_EQ(Engine().GetCommandSettings().screenWindowName, "");
    EXPECT_EQ(Engine().GetCommandSettings().screenMonitorName, "Display 2");
    EXPECT_EQ(Read("jv_ss_monitor_counter"), std::make_pair(0, std::string("0")));
    EXPECT_EQ(Engine().GetCommandSettings().screenMonitorName, "");
    EXPECT_EQ(Read("jv_ss_win_name=1 2").first, -1);
    EXPECT_TRUE(ErrorArrives("-1 : JV_P_SS_WIN_NAME"));
    EXPECT_EQ(Read("jv_ss_monitor_name=0 0").first, -1);
    EXPECT_TRUE(ErrorArrives("-1 : JV_P_SS_MONITOR_NAME"));

    EXPECT_EQ(Engine().SetProperties("jv_screen_sender_mode=3"), 0);
    EXPECT_EQ(EndPoint()->GetPropertyAsInt("ss_color_mode"), 3);

    // Sharing: the capture runs, so remote control starts its receiver; a
    // stop of the sender empties the names.
    int controlPort = 0;
    {
        // Finds a free UDP port: binding to port 0 lets the system choose one, getsockname tells
        // which, and closing the socket frees it for the remote control receiver.
        const int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), n), 0);
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
        controlPort = ntohs(a.sin_port);
        close(fd);
    }
    ASSERT_EQ(Engine().SetProperties(("ss_rc_local_addr=127.0.0.1?ss_rc_base_port=" +
                                      std::to_string(controlPort))
                                         .c_str()),
              0);
    EXPECT_EQ(Engine().SetProperties("jv_start_screen_sender=1"), 0);
    ASSERT_TRUE(Engine().ScreenCapture());
    EXPECT_TRUE(Engine().ScreenCapture()->IsRunning());
    EXPECT_EQ(Engine().SetProperties("jv_start_remote_control=1"), 0);
    EXPECT_EQ(Engine().SetProperties("jv_start_remote_control=0"), 0);
    // The names are set again because the counter reads above emptied them; otherwise the checks
    // after the stop would prove nothing.
    ASSERT_EQ(Engine().SetProperties("jv_ss_win_name=Terminal?jv_ss_monitor_name=Display 2"), 0);
    EXPECT_EQ(Engine().SetProperties("jv_start_screen_sender=0"), 0);
    EXPECT_FALSE(Engine().ScreenCapture()->IsRunning());
    EXPECT_EQ(Engine().GetCommandSettings().screenWindowName, "");
    EXPECT_EQ(Engine().GetCommandSettings().screenMonitorName, "");
    EXPECT_EQ(Engine().SetProperties("jv_start_remote_control=1"), -1) << "nothing shared";

    // Viewing: only the value 1 makes a screen render thread.
    ASSERT_EQ(Engine().SetProperties("r_local_address=127.0.0.1?ss_local_port=0"), 0);
    EXPECT_EQ(Engine().SetProperties("jv_start_screen_receiver=2"), 0);
    EXPECT_FALSE(Commands().ScreenRender());
    EXPECT_EQ(Engine().SetProperties("jv_start_screen_receiver=1"), 0);
    ASSERT_TRUE(Commands().ScreenRender());
    // Width and height start at 9, so a width of 0 afterwards shows that the call wrote it. With
    // no image, the null picture buffer is accepted.
    unsigned length = 0, width = 9, height = 9, x = 0, y = 0;
    EXPECT_EQ(Engine().GetOutputScreenImage(nullptr, &length, &width, &height, &x, &y), 1)
        << "no image yet: nothing to copy";
    EXPECT_EQ(width, 0u);
    EXPECT_EQ(Engine().SetProperties("jv_start_screen_receiver=0"), 0);
    EXPECT_FALSE(Commands().ScreenRender());
    // Without a render thread the answer is 0, yet x is still written.
    EXPECT_EQ(Engine().GetOutputScreenImage(nullptr, &length, &width, &height, &x, &y), 0);
    EXPECT_EQ(x, 0xFFE0u);
}

// The side features' commands: a failed start reports itself and does not
// end the string; the loop key is the player's setting too, so it holds for
// a player started later; the player flag follows the start's result.
TEST_F(MediaCommands, FeatureCommandsReportFailuresAndKeepTheLoopSetting)
{
    ASSERT_EQ(Engine().SetProperties("dc_file_path=/nonexistent/x?jv_start_datacast_sender=1"), 0);
    {
        std::unique_lock lock(g_errors.lock);
        EXPECT_TRUE(g_errors.changed.wait_for(lock, std::chrono::seconds(5), [] {
            return std::any_of(g_errors.texts.begin(), g_errors.texts.end(),
                               [](const std::string& t) { return t.find("[500] Exception : \n") != std::string::npos; });
        })) << "the sender's exception reaches the host";
    }

    ASSERT_EQ(Engine().SetProperties("sp_enable_loop=1"), 0);
    // Looks at the endpoint's own configuration, which shows that the key went beyond the engine's
    // settings.
    EXPECT_TRUE(EndPoint()->Configuration().GetValues().sp_enable_loop);
    // Sent after the 1, so a false result means that the other value actively turned looping off.
    ASSERT_EQ(Engine().SetProperties("sp_enable_loop=2"), 0);
    EXPECT_FALSE(EndPoint()->Configuration().GetValues().sp_enable_loop) << "only 1 loops";

    const auto playerFlag = [] { return Engine().WithSettings([](auto& s) { return s.sessionPlayerRunning; }); };
    // The string succeeds although the file cannot be played, so the flag is the only sign here
    // that no player is running.
    ASSERT_EQ(Engine().SetProperties("sp_file_path=/nonexistent/m.ivc?jv_start_session_player=1"), 0);
    EXPECT_FALSE(playerFlag()) << "a player that did not start";
    // Pausing, seeking or stopping is accepted with no player present, and the time reads below
    // then answer 0.
    for (const char* item : {"jv_start_session_player=2", "jv_start_session_player=3",
                             "jv_seek_session_player=5000", "jv_start_session_player=0"})
        EXPECT_EQ(Engine().SetProperties(item), 0) << item;
    EXPECT_EQ(Read("jv_session_player_time_length").second, "0");
    EXPECT_EQ(Read("jv_session_player_play_time").second, "0");
    ASSERT_EQ(Engine().SetProperties("sp_enable_loop=0"), 0);
}
