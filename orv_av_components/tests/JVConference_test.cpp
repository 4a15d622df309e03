// One engine object receiving a conference of 20 channels over loopback UDP
// from 20 sessions of this process: every sender's tone is heard in the
// speaker mix but the endpoint's own, each channel reports its voice level,
// and the receiver light shows each sender's newest preview picture within
// one preview period.

#include "JVAudioPlayout.h"
#include "JVEndPoint.h"

#include "JVConnectionTestSupport.h"
#include "JVVideoTestSupport.h"
#include "RigRealtime.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

namespace {

using orv::test::Contains;
using orv::test::FreeEvenUdpPort;
using orv::test::Joined;
using orv::test::Power;
using orv::test::TestConnection;
using orv::test::ThreadCount;
using orv::test::ThreadNames;
using Clock = std::chrono::steady_clock;

constexpr unsigned kChannels = 20;

class ReceivingEndPoint : public CORV_JVEndPoint {
public:
    ~ReceivingEndPoint() override { DeInit(); }
    void Set(const std::string& properties) { EXPECT_EQ(SetProperties(properties.c_str()), 0) << properties; }
    std::vector<std::string> Errors() { return orv::test::QueuedErrors(Messages()); }
};

// Distinct tones, none a harmonic of another within the band.
double ToneOf(unsigned channel) { return 330.0 + 170.0 * channel; }

TestConnection::Generator Tone(double hz, double amplitude)
{
    return [hz, amplitude](short* s, unsigned count, uint64_t first, unsigned rate) {
        for (unsigned i = 0; i < count; ++i)
            s[i] = static_cast<short>(std::lround(amplitude * std::sin(2 * std::numbers::pi * hz * double(first + i) / rate)));
    };
}

// The receiving endpoint's ports: channel k (0-based) receives on ports[k].
std::string ChannelPorts(const std::array<uint16_t, kChannels>& ports, const char* key)
{
    std::string out;
    for (unsigned k = 0; k < kChannels; ++k)
        out += std::string("?") + key + "=" + std::to_string(k + 1) + " " + std::to_string(ports[k]);
    return out;
}

std::array<uint16_t, kChannels> DistinctPorts()
{
    std::array<uint16_t, kChannels> ports{};
    for (unsigned k = 0; k < kChannels; ++k) {
        bool taken = true;
        while (taken) {
            ports[k] = FreeEvenUdpPort();
            taken = false;
            for (unsigned j = 0; j < k; ++j)
                taken = taken || ports[j] / 4 == ports[k] / 4; // audio uses port + 2
        }
    }
    return ports;
}

struct VoiceReports {
    std::mutex lock;
    std::vector<std::vector<int>> reports;
} g_voice;

void OnVoice(int* levels)
{
    std::lock_guard guard(g_voice.lock);
    g_voice.reports.emplace_back(levels, levels + 20);
}

TEST(Conference, TwentyTonesMixedButTheOwnChannel)
{
    const int threadsBefore = ThreadCount();
    constexpr unsigned kOwn = 4; // the endpoint's own stream comes back on channel 5
    constexpr unsigned kRate = 48000, kBlock = 480;
    std::atomic<ORV_ReceiverVadFunction> receiverVad{&OnVoice};
    std::atomic<ORV_SenderVadFunction> senderVad{nullptr};
    {
        std::lock_guard guard(g_voice.lock);
        g_voice.reports.clear();
    }
    // Each speaker pull: how late the test's pull loop made it, and the
    // channels' media times (0: the channel's playout gave nothing).
    struct Pull {
        long long lateMs = 0;
        Clock::time_point when{};
        bool mixed = false;
        std::array<long long, kChannels> times{};
        size_t at = 0; // of its samples in `heard`
    };
    std::vector<Pull> pulls;
    std::vector<short> heard;
    std::array<unsigned, kChannels> packets{}, lost{};
    long long senderLate = 0;
    std::array<long long, kChannels> readLate{}; // each sender's latest microphone read
    std::array<std::vector<TestConnection::LateRead>, kChannels> lateReads;
    bool pullRealtime = false;
    {
        const auto ports = DistinctPorts();
        ReceivingEndPoint receiver;
        receiver.SetVoiceActivitySlots(&receiverVad, &senderVad);
        receiver.Set("audio_codec_idx=6?r_local_address=127.0.0.1?s_dest_address=127.0.0.1?s_dest_port=" +
                     std::to_string(ports[kOwn]) + ChannelPorts(ports, "r_local_port"));
        for (unsigned k = 0; k < kChannels; ++k)
            receiver.RunJoviraAudioReceiver(k);
        for (unsigned k = 0; k < kChannels; ++k)
            ASSERT_TRUE(receiver.HasAudioReceiver(k)) << k << Joined(receiver.Errors());

        // 20 x 1500 stays below full scale: the sum is never clipped.
        std::vector<std::unique_ptr<TestConnection>> senders;
        for (unsigned k = 0; k < kChannels; ++k) {
            auto s = std::make_unique<TestConnection>();
            s->Set("audio_codec_idx=6?s_dest_address=127.0.0.1?s_dest_port=" + std::to_string(ports[k]));
            s->SetGenerator(Tone(ToneOf(k), 1500));
            s->RunJoviraAudioSender();
            s->FeedMicrophone();
            senders.push_back(std::move(s));
        }

        // The speaker pulls 10 ms blocks at real-time pace for 5 s: 45
        // windows after the settling, so that one stall of one of the 20
        // senders' or the receivers' threads (it breaks two or three
        // windows) stays within the tenth a channel may break in.
        std::vector<short> block(kBlock);
        long long times[20];
        auto next = Clock::now();
        const auto end = next + std::chrono::milliseconds(5000);
        pulls.reserve(600);
        // The pull loop stands in for the speaker's device thread, which
        // runs with real-time priority (10) where allowed; so does this loop.
        const int policy = sched_getscheduler(0);
        sched_param normal{};
        sched_getparam(0, &normal);
        pullRealtime = orv::testing::EnterRigRealtime(10);
        while (Clock::now() < end) {
            Pull pull;
            pull.when = Clock::now();
            pull.lateMs = std::chrono::duration_cast<std::chrono::milliseconds>(pull.when - next).count();
            pull.mixed = receiver.GetOutputAudioSample(1, block.data(), kBlock, kRate, 1, 1, times);
            pull.at = heard.size();
            if (pull.mixed) {
                std::copy(times, times + kChannels, pull.times.begin());
                heard.insert(heard.end(), block.begin(), block.end());
            }
            pulls.push_back(pull);
            next += std::chrono::milliseconds(10);
            std::this_thread::sleep_until(next);
        }
        if (pullRealtime)
            pthread_setschedparam(pthread_self(), policy, &normal);
        for (unsigned k = 0; k < kChannels; ++k) {
            receiver.GetAudioPacketLost(k, &packets[k], &lost[k]);
            readLate[k] = senders[k]->LatestRead().count();
            lateReads[k] = senders[k]->LateReads();
            senderLate = std::max(senderLate, readLate[k]);
        }
        for (auto& s : senders)
            s->StopJoviraAudioSender();
        EXPECT_EQ(ThreadCount(), threadsBefore + int(kChannels)) << "the receivers' alone: " << ThreadNames();
        senders.clear();
        receiver.DeInit();
        EXPECT_EQ(ThreadCount(), threadsBefore) << "left: " << ThreadNames();
    }
    ASSERT_GE(heard.size(), kRate) << "less than a second of the mix";

    // A channel plays on where its playout gave this block and the one
    // before, its media time moving on by a block (the low 32 bits; a skip
    // moves it 20 ms more). Where a pull loop or a sender the load held up
    // made a playout wait or skip, by design, that channel's tone has a seam.
    const auto playsOn = [&](size_t i, unsigned k) {
        const auto step = static_cast<uint32_t>(pulls[i].times[k] - pulls[i - 1].times[k]);
        return pulls[i].mixed && pulls[i - 1].mixed && pulls[i].times[k] != 0 && pulls[i - 1].times[k] != 0 &&
               step >= 1 && step <= 20;
    };
    // Windows of 100 ms, every tone making whole cycles in them: a tone's
    // measure there holds nothing of the others. A channel is judged in the
    // windows it played on through, the own channel in all; one that broke
    // (its playout waited or skipped) in more than a tenth of them fails.
    // A pull, or a read of any sender (the other participants, threads like
    // the receivers' that the machine holds up alike), that came later than
    // the playout's margin, in the window or in the playout's watch before
    // it, makes the break the rig's: the playout then waits or skips by
    // design.
    constexpr size_t kWindowBlocks = 10, kStep = 5;
    constexpr size_t kWatchBlocks = CORV_AudioPlayout::kMinWindowMs / 10;
    const auto pullLate = [&](size_t i) { return pulls[i].lateMs > long(CORV_AudioPlayout::kMarginMs); };
    std::array<std::vector<double>, kChannels> heardIn;
    std::array<unsigned, kChannels> seams{}, broken{}, brokenRigLate{};
    // After the settling: "ms into the pulls/how late that pull came (ms)".
    std::array<std::string, kChannels> seamsAt;
    unsigned windows = 0;
    long long latest = 0;
    const size_t settle = 50; // blocks: 0.5 s
    for (size_t i = 1; i < pulls.size(); ++i) {
        latest = std::max(latest, pulls[i].lateMs);
        for (unsigned k = 0; k < kChannels; ++k) {
            const bool seam = pulls[i].mixed && !playsOn(i, k);
            seams[k] += seam;
            if (seam && i >= settle)
                seamsAt[k] += " " + std::to_string(i * 10) + "/" + std::to_string(pulls[i].lateMs);
        }
    }
    for (size_t from = settle; from + kWindowBlocks <= pulls.size(); from += kStep) {
        bool mixed = true;
        for (size_t i = from; i < from + kWindowBlocks; ++i)
            mixed = mixed && pulls[i].mixed;
        if (!mixed)
            continue;
        const std::vector<short> window(heard.begin() + long(pulls[from].at),
                                        heard.begin() + long(pulls[from].at + kWindowBlocks * kBlock));
        for (unsigned k = 0; k < kChannels; ++k) {
            bool on = true;
            for (size_t i = from + 1; i < from + kWindowBlocks && k != kOwn; ++i)
                on = on && playsOn(i, k);
            if (on)
                heardIn[k].push_back(Power(window, kRate, ToneOf(k)));
        }
        // Breaks are counted in the windows that tile the pulls, each seam
        // in one of them.
        if ((from - settle) % kWindowBlocks != 0)
            continue;
        ++windows;
        const size_t watched = from > kWatchBlocks ? from - kWatchBlocks : 0;
        bool rigWasLate = false;
        for (size_t i = watched; i < from + kWindowBlocks; ++i)
            rigWasLate = rigWasLate || pullLate(i);
        for (const auto& reads : lateReads)
            rigWasLate = rigWasLate || std::any_of(reads.begin(), reads.end(), [&](const TestConnection::LateRead& r) {
                             return r.first <= pulls[from + kWindowBlocks - 1].when &&
                                    r.first + r.second >= pulls[watched].when;
                         });
        for (unsigned k = 0; k < kChannels; ++k) {
            bool whole = true;
            for (size_t i = from; i < from + kWindowBlocks && k != kOwn; ++i)
                whole = whole && playsOn(i, k);
            broken[k] += !whole;
            brokenRigLate[k] += !whole && rigWasLate;
        }
    }
    const auto median = [](std::vector<double> v) {
        std::nth_element(v.begin(), v.begin() + long(v.size() / 2), v.end());
        return v[v.size() / 2];
    };
    std::string lostText;
    for (unsigned k = 0; k < kChannels; ++k)
        lostText += " " + std::to_string(k + 1) + ":" + std::to_string(lost[k]) + "/" + std::to_string(packets[k]);
    // The rig is named where the breaks it does not explain stay within the
    // tenth.
    const auto rigBroke = [&](unsigned k) { return (broken[k] - brokenRigLate[k]) * 10 <= windows; };
    const auto cause = [&](unsigned k) {
        return "; broken in " + std::to_string(broken[k]) + " of " + std::to_string(windows) +
               " windows of 100 ms, " + std::to_string(brokenRigLate[k]) + " of them with the rig's speaker pull (" +
               (pullRealtime ? "real-time" : "not real-time") + ") or one of its senders more than the " +
               "playout's margin (" + std::to_string(CORV_AudioPlayout::kMarginMs) +
               " ms) late in or just before them" +
               "; its playout waited or skipped " + std::to_string(seams[k]) + " times (after the settling at, ms/pull late ms:" +
               seamsAt[k] + "), the pull at most " +
               std::to_string(latest) + " ms late, the senders' microphone reads " + std::to_string(senderLate) +
               " ms late (this channel's " + std::to_string(readLate[k]) +
               " ms); packets lost (channel:lost/packets)" + lostText;
    };
    ASSERT_GT(windows, 0u) << "no 100 ms of the mix after the first 0.5 s";
    for (unsigned k = 0; k < kChannels; ++k) {
        if (k == kOwn)
            continue;
        EXPECT_LE(broken[k] * 10, windows)
            << "channel " << k + 1 << " broke in more than a tenth of its windows: "
            << (rigBroke(k) ? "the rig: its speaker pull or a sender was late then"
                            : "the mix broke it")
            << cause(k);
    }
    std::vector<double> levels;
    for (unsigned k = 0; k < kChannels; ++k) {
        if (k == kOwn)
            continue;
        ASSERT_FALSE(heardIn[k].empty()) << "channel " << k + 1 << " never played 100 ms on end" << cause(k);
        levels.push_back(median(heardIn[k]));
    }
    const double typical = median(levels);
    for (unsigned k = 0, i = 0; k < kChannels; ++k) {
        if (k == kOwn)
            continue;
        EXPECT_GT(levels[i], typical / 4) << "channel " << k + 1 << " is heard like the others ("
                                          << 10 * std::log10(levels[i] / typical) << " dB from them), in "
                                          << heardIn[k].size() << " windows where it played on" << cause(k);
        ++i;
    }
    EXPECT_LT(median(heardIn[kOwn]), typical / 1000)
        << "the own channel is never heard (" << 10 * std::log10(median(heardIn[kOwn]) / typical)
        << " dB from the others)";

    // Every other channel's detector reported a level; the own channel has
    // none in any report. A channel that missed a block shows -1 until its
    // detector's next report, after 320 ms of its audio, and the host hears
    // of it with the next report, up to 320 ms later: in the last report
    // only a channel that missed a block in the last 700 ms may have none.
    std::lock_guard guard(g_voice.lock);
    ASSERT_FALSE(g_voice.reports.empty());
    const std::vector<int>& last = g_voice.reports.back();
    for (unsigned k = 0; k < kChannels; ++k) {
        if (k == kOwn || last[k] >= 0)
            continue;
        bool missed = false;
        for (size_t i = pulls.size() > 70 ? pulls.size() - 70 : 0; i < pulls.size(); ++i)
            missed = missed || pulls[i].times[k] == 0;
        EXPECT_TRUE(missed) << "product: channel " << k + 1 << " has no level in the last report though it "
                            << "played through the last 700 ms";
    }
    for (unsigned k = 0; k < kChannels; ++k) {
        const bool leveled = std::any_of(g_voice.reports.begin(), g_voice.reports.end(),
                                         [k](const std::vector<int>& r) { return r[k] >= 0; });
        if (k == kOwn) {
            EXPECT_FALSE(leveled) << "the own channel has no level";
        } else {
            EXPECT_TRUE(leveled) << "channel " << k + 1 << " never had a level in " << g_voice.reports.size()
                                 << " reports";
        }
    }
}

// A preview sender: its camera gives picture n at its n-th read and notes
// when that read happened.
class PreviewSession : public TestConnection {
public:
    explicit PreviewSession(int first) : m_first(first) {}
    bool OnReadVideoImage(uint8_t** planes, int* strides, unsigned width, unsigned height, int&,
                          int64_t&) override
    {
        std::lock_guard guard(m_readsLock);
        const int index = m_first + int(m_reads.size());
        orv::test::CopyTestPicture(planes, strides, width, height, index);
        m_reads.push_back(Clock::now());
        return true;
    }
    void FeedCamera() { m_videoEvent.Set(); }
    // The read time of picture `index`, and how many were read.
    Clock::time_point ReadTime(int index)
    {
        std::lock_guard guard(m_readsLock);
        return m_reads.at(size_t(index - m_first));
    }
    int Reads()
    {
        std::lock_guard guard(m_readsLock);
        return int(m_reads.size());
    }

private:
    const int m_first;
    std::mutex m_readsLock;
    std::vector<Clock::time_point> m_reads;
};

// The picture of the pattern among first .. first + count - 1 that the image
// is closest to, with its PSNR over the luma plane.
std::pair<int, double> Identify(const std::vector<uint8_t>& image, unsigned w, unsigned h, int first, int count)
{
    std::pair<int, double> best{-1, 0.0};
    for (int i = first; i < first + count; ++i) {
        const auto expected = media_test::TestI420(int(w), int(h), i);
        const double psnr = media_test::Psnr(image.data(), expected.data(), size_t(w) * h);
        if (psnr > best.second)
            best = {i, psnr};
    }
    return best;
}

TEST(Conference, ReceiverLightShowsEachNewestPictureWithinOnePeriod)
{
    const int threadsBefore = ThreadCount();
    constexpr unsigned kW = 176, kH = 144, kBytes = kW * kH * 3 / 2;
    constexpr int kPeriodTenths = 5; // "rl_image_period": one picture every 500 ms
    constexpr auto kPeriod = std::chrono::milliseconds(kPeriodTenths * 100);
    {
        const auto ports = DistinctPorts();
        ReceivingEndPoint receiver;
        receiver.Set("video_codec_idx=6?r_local_address=127.0.0.1?rl_channels=20?rl_image_fourcc=4?rl_image_width=" +
                     std::to_string(kW) + "?rl_image_height=" + std::to_string(kH) +
                     ChannelPorts(ports, "rl_local_port"));
        for (unsigned k = 0; k < kChannels; ++k)
            ASSERT_TRUE(receiver.RunJoviraVideoReceiverLight(k)) << k << Joined(receiver.Errors());

        // Each sender as "jv_enable_sender=0 k" sets it up: the preview size,
        // key frames only, 64 kbit/s, the period with the top bit set.
        std::vector<std::unique_ptr<PreviewSession>> senders;
        for (unsigned k = 0; k < kChannels; ++k) {
            auto s = std::make_unique<PreviewSession>(int(k) * 40);
            s->Set("video_codec_idx=6?s_send_video=1?s_k_interval=1?s_image_fourcc=4?s_bitrate=64?s_image_width=" +
                   std::to_string(kW) + "?s_image_height=" + std::to_string(kH) + "?s_image_fps=" +
                   std::to_string(int32_t(uint32_t(kPeriodTenths) | 0x80000000u)) +
                   "?s_dest_address=127.0.0.1?s_dest_port=" + std::to_string(ports[k]));
            s->RunJoviraVideoSender();
            senders.push_back(std::move(s));
        }
        std::atomic<bool> stop{false};
        std::thread camera([&] {
            while (!stop) {
                for (auto& s : senders)
                    s->FeedCamera();
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });

        // The preview render pass: one channel after another, 1000 / 20 ms apart.
        std::array<int, kChannels> shown;
        shown.fill(-1);
        std::array<int, kChannels> distinct{};
        std::array<Clock::duration, kChannels> slowest{};
        std::vector<uint8_t> image(kBytes);
        const auto end = Clock::now() + std::chrono::milliseconds(3500);
        while (Clock::now() < end) {
            for (unsigned k = 0; k < kChannels; ++k) {
                uint8_t* planes[3] = {image.data(), image.data() + kW * kH, image.data() + kW * kH * 5 / 4};
                int strides[3] = {int(kW), int(kW / 2), int(kW / 2)};
                if (!receiver.GetOutputRLVideoImage(k, planes, strides, kBytes))
                    continue;
                const auto seen = Clock::now();
                const int reads = senders[k]->Reads();
                const auto [index, psnr] = Identify(image, kW, kH, int(k) * 40, reads);
                ASSERT_GE(psnr, 30.0) << "channel " << k + 1 << " shows a picture of its sender";
                if (index == shown[k])
                    continue;
                EXPECT_GT(index, shown[k]) << "channel " << k + 1 << " never goes back";
                shown[k] = index;
                ++distinct[k];
                slowest[k] = std::max(slowest[k], seen - senders[k]->ReadTime(index));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1000 / kChannels));
        }
        stop = true;
        camera.join();
        const auto slowestAll = *std::max_element(slowest.begin(), slowest.end());
        std::printf("slowest picture: %lld ms from the sender's read to the screen\n",
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(slowestAll).count()));
        for (unsigned k = 0; k < kChannels; ++k) {
            SCOPED_TRACE("channel " + std::to_string(k + 1));
            EXPECT_GE(distinct[k], 4) << "a new picture every period";
            EXPECT_LE(slowest[k], kPeriod) << std::chrono::duration_cast<std::chrono::milliseconds>(slowest[k]).count()
                                           << " ms from the sender's read to the screen";
            // The newest: nothing read more than a period before the end was left unseen.
            const int reads = senders[k]->Reads();
            EXPECT_GE(shown[k], int(k) * 40 + reads - 2);
        }
        for (auto& s : senders)
            s->StopJoviraVideoSender();
        senders.clear();
        receiver.DeInit();
        EXPECT_EQ(ThreadCount(), threadsBefore) << "left: " << ThreadNames();
        EXPECT_FALSE(Contains(receiver.Errors(), "error"));
    }
}

} // namespace

namespace {

// A camera giving picture n stamped 1000 + 50 n, one picture per event.
class CountingCamera : public TestConnection {
public:
    bool OnReadVideoImage(uint8_t** planes, int* strides, unsigned width, unsigned height, int&,
                          int64_t& timestamp) override
    {
        const int n = m_next++;
        orv::test::CopyTestPicture(planes, strides, width, height, n);
        timestamp = 1000 + 50 * int64_t(n);
        return true;
    }
    void FeedCamera() { m_videoEvent.Set(); }
    int Sent() const { return m_next; }

private:
    std::atomic<int> m_next{0};
};

class EveryPicture : public ::testing::TestWithParam<unsigned> {};

// Over loopback every picture the sender read is decoded once, in order:
// nothing is lost between the sender and the receiver's ring. (How many the
// sender reads of the 60 put in depends on the machine: a busy one makes the
// encoder skip pictures, as it should.)
TEST_P(EveryPicture, SentIsDecodedOnce)
{
    const uint16_t port = FreeEvenUdpPort();
    const std::string settings = "video_codec_idx=" + std::to_string(GetParam()) +
                                 "?s_image_width=352?s_image_height=288?s_image_fourcc=4?s_image_fps=20"
                                 "?video_bitrate=1500?s_send_video=1?s_dest_address=127.0.0.1?s_dest_port=" +
                                 std::to_string(port) +
                                 "?r_image_width=352?r_image_height=288?r_image_fourcc=4?r_image_fps=20"
                                 "?r_local_address=127.0.0.1?r_local_port=1 " + std::to_string(port);
    CountingCamera sender;
    TestConnection receiver;
    sender.Set(settings);
    receiver.Set(settings);
    receiver.RunJoviraVideoReceiver(0);
    sender.RunJoviraVideoSender();

    std::atomic<bool> stop{false};
    std::thread camera([&] {
        auto next = Clock::now();
        for (int i = 0; i < 60 && !stop; ++i) {
            sender.FeedCamera();
            next += std::chrono::milliseconds(50);
            std::this_thread::sleep_until(next);
        }
    });
    std::vector<int64_t> stamps;
    std::vector<uint8_t> image(352 * 288 * 3 / 2);
    const auto end = Clock::now() + std::chrono::milliseconds(3600);
    while (Clock::now() < end) {
        int64_t ts = 0;
        if (receiver.GetVideoImage(0, image.data(), unsigned(image.size()), ts))
            stamps.push_back(ts);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    stop = true;
    camera.join();
    sender.StopJoviraVideoSender();
    const int sent = sender.Sent();
    ASSERT_GE(sent, 20);
    std::vector<int64_t> missing;
    for (int n = 0; n + 1 < sent; ++n) // the last may still be on its way
        if (std::find(stamps.begin(), stamps.end(), 1000 + 50 * int64_t(n)) == stamps.end())
            missing.push_back(n);
    EXPECT_TRUE(missing.empty()) << missing.size() << " of " << sent << " pictures never decoded, first "
                                 << (missing.empty() ? -1 : missing.front());
    EXPECT_TRUE(std::is_sorted(stamps.begin(), stamps.end()));
}

INSTANTIATE_TEST_SUITE_P(Codecs, EveryPicture, ::testing::Values(6u, 4u),
                         [](const auto& info) { return info.param == 6 ? "VP8" : "H264"; });

} // namespace
