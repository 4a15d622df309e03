// The engine object's session player on a sample meeting (tools/ivc_sample):
// the recording played into the endpoint's own receivers, which render its
// pictures (each carries its frame number in its top band) and mix its
// tone; the self-pause at the second conference message and the resume,
// the pre-roll, a seek into the third index slot, and the loop back to the
// start without a new pre-roll. Also the commands without a player.
#include "JVEndPoint.h"

#include "JVConnectionTestSupport.h"
#include "ORV_Configuration.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
constexpr unsigned kW = 352, kH = 288;
constexpr unsigned kDurationMs = 13000;
constexpr unsigned kFrameMs = 50;   // the sample's 20 pictures a second
constexpr unsigned kCounterBits = 16;
constexpr unsigned kTone = 400;     // the first participant's

class PlayerEndPoint : public CORV_JVEndPoint {
public:
    ~PlayerEndPoint() override { DeInit(); }
    void Set(const std::string& properties) { EXPECT_EQ(SetProperties(properties.c_str()), 0) << properties; }
};

std::atomic<int> g_ends{0};
std::atomic<int> g_messages{0};
void OnEnd() { ++g_ends; }
void OnData(const unsigned char*, int) { ++g_messages; }

long long Ms(Clock::time_point t) { return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count(); }

// Pictures and sound pulled at real-time pace, with the wall time of each.
struct Screen {
    explicit Screen(PlayerEndPoint& endpoint) : e(endpoint)
    {
        luma.resize(kW * kH);
        chroma[0].resize(kW * kH / 4);
        chroma[1].resize(kW * kH / 4);
        video = std::thread([this] {
            uint8_t* planes[3] = {luma.data(), chroma[0].data(), chroma[1].data()};
            int strides[3] = {int(kW), int(kW / 2), int(kW / 2)};
            while (!stop) {
                long long ts = 0;
                if (e.GetOutputVideoImage(0, planes, strides, kW, kH, ts)) {
                    std::lock_guard guard(lock);
                    pictures.push_back({Ms(Clock::now()), Counter()});
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
        audio = std::thread([this] {
            auto next = Clock::now();
            std::vector<short> block(160);
            long long times[20];
            while (!stop) {
                if (e.GetOutputAudioSample(1, block.data(), 160, 16000, 1, 1, times)) {
                    std::lock_guard guard(lock);
                    sound.push_back({Ms(Clock::now()), block});
                }
                next += std::chrono::milliseconds(10);
                std::this_thread::sleep_until(next);
            }
        });
    }
    ~Screen()
    {
        stop = true;
        video.join();
        audio.join();
    }
    // The frame number in the top band: one block per bit, white for 1.
    unsigned Counter() const
    {
        unsigned n = 0;
        const unsigned row = std::max(8u, kH / 8) / 2;
        for (unsigned bit = 0; bit < kCounterBits; ++bit) {
            const unsigned x = (2 * bit + 1) * kW / (2 * kCounterBits);
            n = (n << 1) | (luma[row * kW + x] > 128 ? 1u : 0u);
        }
        return n;
    }
    struct Picture {
        long long at;
        unsigned counter;
    };
    std::vector<Picture> PicturesSince(long long from)
    {
        std::lock_guard guard(lock);
        std::vector<Picture> out;
        for (const auto& p : pictures)
            if (p.at >= from)
                out.push_back(p);
        return out;
    }
    std::vector<short> SoundBetween(long long from, long long to)
    {
        std::lock_guard guard(lock);
        std::vector<short> out;
        for (const auto& [at, block] : sound)
            if (at >= from && at < to)
                out.insert(out.end(), block.begin(), block.end());
        return out;
    }

    PlayerEndPoint& e;
    std::atomic<bool> stop{false};
    std::vector<uint8_t> luma;
    std::vector<uint8_t> chroma[2];
    std::mutex lock;
    std::vector<Picture> pictures;
    std::vector<std::pair<long long, std::vector<short>>> sound;
    std::thread video;
    std::thread audio;
};

template <class P>
bool WaitUntil(P predicate, std::chrono::milliseconds limit)
{
    const auto end = Clock::now() + limit;
    while (!predicate()) {
        if (Clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

class JVEndPointPlayer : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        const char* binary = std::getenv("ORV_BINARY_DIR");
        s_recording = testing::TempDir() + "player_meeting_" + std::to_string(::getpid()) + ".ivc";
        const std::string command = std::string(binary ? binary : ".") + "/bin/ivc_sample -p 1 -d " +
                                    std::to_string(kDurationMs) + " -o '" + s_recording + "'";
        s_made = std::system(command.c_str()) == 0;
    }
    static void TearDownTestSuite() { std::remove(s_recording.c_str()); }
    static inline std::string s_recording;
    static inline bool s_made = false;
};

} // namespace

TEST_F(JVEndPointPlayer, PlaysIntoTheReceiversWithPauseSeekAndLoop)
{
    ASSERT_TRUE(s_made) << "ivc_sample failed";
    IORV_SessionReaderEvents2 events;
    events.OnEnd = &OnEnd;
    events.OnExternalData = &OnData;
    PlayerEndPoint e;
    e.Set("video_codec_idx=6?audio_codec_idx=5?conference_channels=2?r_image_width=352?r_image_height=288"
          "?r_image_fps=20?r_image_fourcc=4?r_local_address=127.0.0.1?r_local_port=1 60010?sp_file_path=" +
          s_recording);
    e.SetISessionReaderEvents(&events);
    ASSERT_TRUE(e.RunSessionReader());
    const int length = e.GetSessionReaderTimeLength();
    EXPECT_GT(length, 12000);
    EXPECT_LE(length, int(kDurationMs));
    // Receivers started after the player take its tunnel's stacks.
    e.RunJoviraVideoReceiver(0);
    e.RunJoviraAudioReceiver(0);
    Screen screen(e);

    // Paused at the second conference message until the host resumes.
    ASSERT_TRUE(WaitUntil([] { return g_messages >= 2; }, std::chrono::seconds(5)));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(g_messages, 2);
    EXPECT_EQ(e.GetSessionReaderPlayTime(), 0);
    const long long resumed = Ms(Clock::now());
    e.PauseSessionReader();

    // The pre-roll, then pictures in order at the recording's pace.
    ASSERT_TRUE(WaitUntil([&] { return screen.PicturesSince(resumed).size() >= 40; }, std::chrono::seconds(6)));
    const auto first = screen.PicturesSince(resumed);
    EXPECT_GE(first.front().at - resumed, 1500) << "pre-roll";
    EXPECT_LE(first.front().counter, 5u);
    const auto& later = first.back();
    const double expected = double(later.at - first.front().at) / kFrameMs;
    EXPECT_NEAR(double(later.counter - first.front().counter), expected, expected * 0.25 + 3);
    // The tone, from half a second after the first picture.
    const long long settled = first.front().at + 500;
    const std::vector<short> tone = screen.SoundBetween(settled, Ms(Clock::now()));
    ASSERT_GE(tone.size(), 8000u);
    EXPECT_NEAR(orv::test::PeakFrequency(tone, 16000), double(kTone), 5.0);

    // Seek to 12,000: playback goes on from 10,000 ms.
    EXPECT_FALSE(e.SeekSessionReader(kDurationMs + 1));
    const long long seeked = Ms(Clock::now());
    ASSERT_TRUE(e.SeekSessionReader(12000));
    const int playTime = e.GetSessionReaderPlayTime();
    EXPECT_GE(playTime, 10000);
    EXPECT_LT(playTime, 10500);
    e.SetSessionReaderLoop(true);
    const unsigned from = 10000 / kFrameMs;
    ASSERT_TRUE(WaitUntil(
        [&] {
            for (const auto& p : screen.PicturesSince(seeked + 200))
                if (p.counter >= from && p.counter < from + 20)
                    return true;
            return false;
        },
        std::chrono::seconds(3)));

    // Looped back to entry 0 without a new pre-roll: the last picture of the
    // end and the first of the start less than a second apart.
    const unsigned last = length / kFrameMs;
    long long endAt = 0, startAt = 0;
    ASSERT_TRUE(WaitUntil(
        [&] {
            for (const auto& p : screen.PicturesSince(seeked + 200)) {
                if (p.counter + 10 >= last && p.counter <= last)
                    endAt = p.at;
                else if (endAt && p.counter <= 10) {
                    startAt = p.at;
                    return true;
                }
            }
            return false;
        },
        std::chrono::seconds(6)));
    EXPECT_LT(startAt - endAt, 1000);
    EXPECT_EQ(g_ends, 0);

    e.StopSessionReader();
    EXPECT_EQ(g_ends, 0) << "a stop sends no end";
}

TEST(JVEndPointPlayerCommands, WithoutAPlayerOrWithAMissingFile)
{
    g_ends = 0;
    PlayerEndPoint e;
    EXPECT_FALSE(e.SeekSessionReader(5000));
    EXPECT_EQ(e.GetSessionReaderPlayTime(), 0);
    e.Set("sp_file_path=/nonexistent/meeting.ivc");
    EXPECT_EQ(e.GetSessionReaderTimeLength(), 0);
    EXPECT_FALSE(e.RunSessionReader());
    std::string error;
    EXPECT_TRUE(e.Messages().GetErrorMessage(error));
    EXPECT_FALSE(error.empty());
    e.PauseSessionReader();
    e.StopSessionReader();
    EXPECT_EQ(g_ends, 0);
}
