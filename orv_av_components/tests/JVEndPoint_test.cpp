// The engine object's audio: the codec figures, the speaker mix and its
// gain, the microphone path, the status text, the voice-activity reports,
// and a tone put in one endpoint's microphone heard in another's mix over
// loopback UDP.
#include "JVEndPoint.h"

#include "JVConnectionTestSupport.h"
#include "ORV_Configuration.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <numbers>
#include <thread>
#include <vector>

using namespace orv::test;

namespace {

// Endpoint used by the tests below. Its destructor calls DeInit while the derived object is still
// whole, so tests can leave a scope with receivers running and then compare thread counts.
class TestEndPoint : public CORV_JVEndPoint {
public:
    // Threads stop before this object's part goes.
    ~TestEndPoint() override { DeInit(); }
    // Settings are joined with '?', and later calls change single ones while the rest stay in
    // force. A refused string is a non-fatal failure that prints the string, and the test goes on.
    void Set(const std::string& properties) { EXPECT_EQ(SetProperties(properties.c_str()), 0) << properties; }
};

// `first` is the index of the block's first sample in the whole signal, so consecutive blocks join
// without a phase jump. At 48000 Hz a 1000 Hz tone has 48 samples per period and peaks at sample
// 12. The amplitude must stay within 32767 for the cast to short to hold it.
std::vector<short> ToneBlock(double hz, double amplitude, unsigned count, uint64_t first, unsigned rate)
{
    std::vector<short> s(count);
    for (unsigned i = 0; i < count; ++i)
        s[i] = static_cast<short>(std::lround(amplitude * std::sin(2 * std::numbers::pi * hz * double(first + i) / rate)));
    return s;
}

// Starts `sender` sending Opus of `generator` to a loopback port.
void SendOpus(TestConnection& sender, unsigned short port, TestConnection::Generator generator)
{
    // The generator is in place before the sender runs, and the microphone is fed last. Callers
    // stop the sender themselves at the end of their test.
    sender.Set("audio_codec_idx=6?s_dest_address=127.0.0.1?s_dest_port=" + std::to_string(port));
    sender.SetGenerator(std::move(generator));
    sender.RunJoviraAudioSender();
    sender.FeedMicrophone();
}

// What the host's receiver voice-activity callback was given.
struct VoiceReports {
    // Taken by both OnVoice and TakeVoiceReports, so a report may arrive on another thread while a
    // test collects.
    std::mutex lock;
    std::vector<std::vector<int>> reports;
};
// The callback is a plain function with no context argument, so its reports have to go to a
// global. Tests that use it therefore empty it first.
VoiceReports g_voice;
void OnVoice(int* levels)
{
    std::lock_guard guard(g_voice.lock);
    // The 20 levels, one per channel, are copied during the call; the pointer itself is not kept.
    g_voice.reports.emplace_back(levels, levels + 20);
}
std::vector<std::vector<int>> TakeVoiceReports()
{
    std::lock_guard guard(g_voice.lock);
    // Hands over the list and leaves an empty one behind in a single step under the lock, so no
    // report is lost or returned twice.
    return std::exchange(g_voice.reports, {});
}

} // namespace

TEST(JVEndPoint, CodecFiguresAndSamplesNeeded)
{
    struct Case {
        int codec;
        int samples, rate, ms;
    };
    // The three figures agree with each other: samples = rate * ms / 1000, for instance 32000 * 72
    // / 1000 = 2304 for codec 4 and 48000 * 20 / 1000 = 960 for codec 6.
    for (const Case c : {Case{2, 640, 8000, 80}, Case{3, 2560, 32000, 80}, Case{4, 2304, 32000, 72},
                         Case{5, 3840, 48000, 80}, Case{6, 960, 48000, 20}}) {
        SCOPED_TRACE(c.codec);
        TestEndPoint e;
        e.Set("audio_codec_idx=" + std::to_string(c.codec));
        EXPECT_EQ(e.GetOutputAudioSamples(), c.samples);
        EXPECT_EQ(e.GetInputAudioSamples(), c.samples);
        EXPECT_EQ(e.GetOutputAudioSampleRate(), c.rate);
        EXPECT_EQ(e.GetInputAudioSampleRate(), c.rate);
        EXPECT_EQ(e.GetAudioFrameInMilliseconds(), c.ms);
    }
    struct Need {
        unsigned codecRate, frames, deviceRate, need;
    };
    // The need is the device's frame count converted to the codec's rate: 480 * 8000 / 48000 = 80
    // and 441 * 32000 / 44100 = 320. A device rate of 0 leaves the count as it is, 480, instead of
    // dividing by it.
    for (const Need n : {Need{8000, 480, 48000, 80}, Need{48000, 480, 0, 480}, Need{48000, 480, 48000, 480},
                         Need{32000, 441, 44100, 320}})
        EXPECT_EQ(CORV_JVEndPoint::NeededSamples(n.codecRate, n.frames, n.deviceRate), n.need)
            << n.codecRate << " " << n.frames << " " << n.deviceRate;
    // The table is shifted by one so that format -1 reads entry 0. Formats -1 and 10 lie just
    // outside the known range and give 0 bytes. The pulls in this file use format 1 with 2-byte
    // shorts and format 3 with 4-byte floats.
    for (int f = -1; f <= 10; ++f)
        EXPECT_EQ(CORV_JVEndPoint::SampleFormatBytes(f), (std::vector<unsigned>{0, 1, 2, 4, 4, 8, 1, 2, 4, 4, 8, 0})[f + 1]);

    // The configuration refuses other ids; the table answers 0 for them.
    for (int codec : {-1, 0, 1, 7, 114}) {
        const ORV_AudioCodecFrame f = CORV_JVEndPoint::AudioCodecFrame(codec);
        EXPECT_EQ(f.samples + f.rate + f.milliseconds, 0u) << codec;
    }
    // Before a receiver made the buffers the speaker pull fails at once.
    TestEndPoint e;
    short out[480];
    long long times[20];
    EXPECT_FALSE(e.GetOutputAudioSample(1, out, 480, 48000, 1, 1, times));
}

TEST(JVEndPoint, MixOfChannelsWithGainAndClipping)
{
    struct Case {
        const char* name;
        std::vector<short> values; // one sample per channel, from channel 0
        std::vector<bool> got;
        int own;
        float gain;
        short mixed;
    };
    // Gain is applied to the full sum and clipping comes last: 3 * 20000 * 0.5 = 30000, whereas
    // clipping the sum first would give 16383. Fractions are dropped, so 7 * 0.5 = 3.5 becomes 3
    // and -3.5 becomes -3. With own channel 19, the other 19 channels add up to 19000.
    const Case cases[] = {
        {"three at 20000, gain 1", {20000, 20000, 20000}, {true, true, true}, -1, 1.0f, 32767},
        {"three at 20000, gain 0.5", {20000, 20000, 20000}, {true, true, true}, -1, 0.5f, 30000},
        {"negative clip", {-20000, -20000}, {true, true}, -1, 1.0f, -32768},
        {"own channel is never heard", {20000, 20000, 20000}, {true, true, true}, 1, 1.0f, 32767},
        {"own channel alone", {0, 1000, 0}, {true, true, true}, 1, 1.0f, 0},
        {"channels without audio are skipped", {100, 5000, 200}, {true, false, true}, -1, 1.0f, 300},
        {"truncated toward zero", {3, 4}, {true, true}, -1, 0.5f, 3},
        {"negative truncated toward zero", {-3, -4}, {true, true}, -1, 0.5f, -3},
        {"channel 19 counts", std::vector<short>(20, 1000), std::vector<bool>(20, true), 19, 1.0f, 19000},
    };
    for (const auto& c : cases) {
        // Mix gets 20 channel buffers even when a case names fewer. The rest hold zeros and are
        // marked as having no audio.
        std::vector<std::vector<short>> storage(20, std::vector<short>(2, 0));
        const short* buffers[20];
        bool got[20] = {};
        for (unsigned i = 0; i < 20; ++i) {
            if (i < c.values.size())
                storage[i].assign(2, c.values[i]);
            buffers[i] = storage[i].data();
            got[i] = i < c.got.size() && c.got[i];
        }
        // Starts at 1 rather than 0, so that the cases expecting silence prove that Mix writes the
        // output even when nothing is added.
        short out[2] = {1, 1};
        CORV_JVEndPoint::Mix(buffers, got, c.own, 2, c.gain, out);
        EXPECT_EQ(out[0], c.mixed) << c.name;
        EXPECT_EQ(out[1], c.mixed) << c.name;
    }
}

TEST(JVEndPoint, OwnChannelIsTheOneReceivingWhatIsSent)
{
    CORV_Configuration config;
    // A receiver entry is a channel number counted from 1, then its port. Channels 3 and 5 both
    // listen on the destination port 5004; the answer is the lower one, as the zero-based index 2.
    config.SetProperties("s_dest_port=5004?r_local_port=2 6000?r_local_port=3 5004?r_local_port=5 5004");
    ORV_ConfigValues v = config.GetValues();
    EXPECT_EQ(CORV_JVEndPoint::OwnChannel(v, false), 2);
    EXPECT_EQ(CORV_JVEndPoint::OwnChannel(v, true), -1) << "a recording is played";
    // Changes only the local copy. The last check takes the values from the configuration again,
    // so its -1 comes from port 7000 matching no receiver and not from this flag.
    v.ms_enable_sender = true;
    EXPECT_EQ(CORV_JVEndPoint::OwnChannel(v, false), -1) << "a movie is sent";
    config.SetProperties("s_dest_port=7000");
    EXPECT_EQ(CORV_JVEndPoint::OwnChannel(config.GetValues(), false), -1);
}

TEST(JVEndPoint, MicrophoneSamplesAndGain)
{
    struct Gain {
        float gain;
        short in, out;
    };
    // Results are clipped to the 16-bit range and then lose their fraction toward zero: 2 * 20000
    // = 40000 gives 32767, -3 * 0.5 = -1.5 gives -1, and 3 * 1.5 = 4.5 gives 4.
    for (const Gain g : {Gain{1.0f, 12345, 12345}, Gain{2.0f, 20000, 32767}, Gain{2.0f, -20000, -32768},
                         Gain{0.5f, -3, -1}, Gain{1.5f, 3, 4}}) {
        short s = g.in;
        CORV_JVEndPoint::ApplyGain(&s, 1, g.gain);
        EXPECT_EQ(s, g.out) << g.gain << " " << g.in;
    }

    // Through the device input at the codec's rate: bit-exact with gain 1,
    // and the audio event tells the sender when a frame waits.
    TestEndPoint e;
    // One channel at 48000 Hz matches the device calls below, so no conversion alters the samples
    // and the output can be compared exactly. A frame of this codec is 960 samples.
    e.Set("audio_codec_idx=6?conference_audio_channels=1");
    const std::vector<short> tone = ToneBlock(1000, 12000, 960, 0, 48000);
    std::vector<short> out(960);
    EXPECT_FALSE(e.OnReadAudioSample(out.data(), 960, 1, 48000));
    // Two device blocks of 480 make up one frame. The read must refuse after the first block and
    // succeed only after the second.
    e.PutInputAudioSample(tone.data(), 480, 1, 48000, 1);
    EXPECT_FALSE(e.OnReadAudioSample(out.data(), 960, 1, 48000)) << "half a frame";
    e.PutInputAudioSample(tone.data() + 480, 480, 1, 48000, 1);
    ASSERT_TRUE(e.OnReadAudioSample(out.data(), 960, 1, 48000));
    EXPECT_EQ(out, tone);

    // The earlier read used up the waiting frame, so the next one holds only samples put in under
    // the new gain.
    e.Set("mic_gain=2.0");
    e.PutInputAudioSample(tone.data(), 960, 1, 48000, 1);
    ASSERT_TRUE(e.OnReadAudioSample(out.data(), 960, 1, 48000));
    // The tone peaks at 12000 and doubles to 24000, so the clamp changes nothing here; clipping is
    // covered by the table above.
    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ(out[i], std::clamp(2 * tone[i], -32768, 32767)) << i;

    // A movie replaces the microphone: device samples are dropped.
    e.Set("ms_enable_sender=1");
    e.PutInputAudioSample(tone.data(), 960, 1, 48000, 1);
    // Switched back before the read, so that the failure shows the samples were dropped on the way
    // in and not merely held back while the movie was on.
    e.Set("ms_enable_sender=0");
    EXPECT_FALSE(e.OnReadAudioSample(out.data(), 960, 1, 48000));
}

TEST(JVEndPoint, StatusTextAndItsCuts)
{
    TestEndPoint e;
    const std::string text = e.GetStatus();
    ASSERT_GT(text.size(), 10u);
    EXPECT_NE(text.find("Tunnel : NO"), std::string::npos) << text;
    // With no buffer the call returns the length of the text, without a terminating zero, so a
    // host can size its buffer first.
    EXPECT_EQ(e.GetStatus(nullptr, 0), int(text.size()));

    // One byte short: the text is cut at the buffer's end, the return value is the number of bytes
    // written, and no zero is added. The buffer must then be read by length.
    std::vector<char> shorter(text.size() - 1, 'x');
    EXPECT_EQ(e.GetStatus(shorter.data(), unsigned(shorter.size())), int(shorter.size()));
    EXPECT_EQ(std::string(shorter.begin(), shorter.end()), text.substr(0, text.size() - 1));

    std::vector<char> exact(text.size(), 'x');
    EXPECT_EQ(e.GetStatus(exact.data(), unsigned(exact.size())), int(text.size()));
    EXPECT_EQ(std::string(exact.begin(), exact.end()), text) << "no room for a terminating zero";

    // The bytes after the text are zeroed up to the end of the buffer, so here it can be read as a
    // C string. The 'x' fill makes an untouched last byte show.
    std::vector<char> larger(text.size() + 8, 'x');
    EXPECT_EQ(e.GetStatus(larger.data(), unsigned(larger.size())), int(text.size()));
    EXPECT_EQ(std::string(larger.data()), text);
    EXPECT_EQ(larger.back(), 0) << "cleared";

    char tiny[4];
    EXPECT_EQ(e.GetStatus(tiny, 4), 4);
    EXPECT_EQ(std::string(tiny, 4), text.substr(0, 4));
}

TEST(JVEndPoint, ChannelTwentyAndRepeatedDeInitAreHarmless)
{
    // Counted before the endpoint exists and again after its scope ends, so a receiver thread left
    // behind by any of the restarts shows up as a difference.
    const int threadsBefore = ThreadCount();
    {
        TestEndPoint e;
        e.Set("audio_codec_idx=6?r_local_address=127.0.0.1?r_local_port=1 " + std::to_string(RtpPort()));
        // Channels run from 0 to 19, so 20 is the first index out of range. Starting and stopping
        // it must leave no trace.
        e.RunJoviraAudioReceiver(20);
        e.StopJoviraAudioReceiver(20);
        EXPECT_FALSE(e.HasAudioReceiver(20));
        e.RunJoviraAudioReceiver(0);
        EXPECT_TRUE(e.HasAudioReceiver(0));
        e.DeInit();
        EXPECT_FALSE(e.HasAudioReceiver(0));
        e.DeInit();
        short out[960];
        long long times[20];
        EXPECT_FALSE(e.GetOutputAudioSample(1, out, 960, 48000, 1, 1, times)) << "buffers freed";
        // Everything starts again on the same object.
        e.RunJoviraAudioReceiver(0);
        EXPECT_TRUE(e.HasAudioReceiver(0));
        e.StopJoviraReceivers();
        EXPECT_FALSE(e.HasAudioReceiver(0));
    }
    EXPECT_EQ(ThreadCount(), threadsBefore);
}

// Without audio the host hears of levels at most once per 1001 ms: 0 for
// running receivers, -1 for the own channel and the others.
TEST(JVEndPoint, SilentReceiversReportRarely)
{
    // The endpoint is given the addresses of these slots, so they are declared outside its scope
    // and outlive it.
    std::atomic<ORV_ReceiverVadFunction> receiverVad{&OnVoice};
    std::atomic<ORV_SenderVadFunction> senderVad{nullptr};
    TakeVoiceReports();
    {
        TestEndPoint e;
        e.SetVoiceActivitySlots(&receiverVad, &senderVad);
        const unsigned short own = RtpPort();
        const unsigned short other = RtpPort();
        // Channel index 0 listens on the port that is also the send destination, which makes it
        // the own channel. Index 3 listens on another port and is the only one expected to report
        // 0.
        e.Set("audio_codec_idx=6?r_local_address=127.0.0.1?s_dest_address=127.0.0.1?s_dest_port=" +
              std::to_string(own) + "?r_local_port=1 " + std::to_string(own) + "?r_local_port=4 " +
              std::to_string(other));
        e.RunJoviraAudioReceiver(0);
        e.RunJoviraAudioReceiver(3);
        short out[480];
        long long times[20];
        // 1500 ms leaves room for a report at the start and one more after 1001 ms, hence one or
        // two in total.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
        while (std::chrono::steady_clock::now() < end) {
            EXPECT_FALSE(e.GetOutputAudioSample(1, out, 480, 48000, 1, 1, times));
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    const auto reports = TakeVoiceReports();
    ASSERT_GE(reports.size(), 1u);
    EXPECT_LE(reports.size(), 2u);
    std::vector<int> expected(20, -1);
    expected[3] = 0;
    EXPECT_EQ(reports.front(), expected);
}

// A tone put into one endpoint's microphone is heard in the other's speaker
// mix, and its channel reports voice.
TEST(JVEndPoint, ToneIsHeardInTheOtherEndpointsMix)
{
    const int threadsBefore = ThreadCount();
    std::atomic<ORV_ReceiverVadFunction> receiverVad{&OnVoice};
    std::atomic<ORV_SenderVadFunction> senderVad{nullptr};
    TakeVoiceReports();
    std::vector<short> heard;
    {
        const unsigned short port = RtpPort();
        // The receiver's own destination differs from the port it listens on; otherwise channel 0
        // would count as its own channel and be left out of the mix.
        const unsigned short elsewhere = RtpPort();
        TestEndPoint receiver;
        receiver.SetVoiceActivitySlots(&receiverVad, &senderVad);
        receiver.Set("audio_codec_idx=6?r_local_address=127.0.0.1?r_local_port=1 " + std::to_string(port) +
                     "?s_dest_address=127.0.0.1?s_dest_port=" + std::to_string(elsewhere));
        receiver.RunJoviraAudioReceiver(0);

        TestEndPoint sender;
        sender.Set("audio_codec_idx=6?conference_audio_channels=1?s_dest_address=127.0.0.1?s_dest_port=" +
                   std::to_string(port));
        sender.RunJoviraAudioSender();

        // The microphone: 44.1 kHz stereo, 10 ms blocks at real-time pace.
        std::atomic<bool> stop{false};
        std::thread microphone([&] {
            uint64_t first = 0;
            auto next = std::chrono::steady_clock::now();
            while (!stop) {
                // 441 samples are 10 ms at 44100 Hz. Advancing `first` by the same number keeps
                // the tone continuous across blocks.
                const std::vector<short> mono = ToneBlock(1000, 10000, 441, first, 44100);
                std::vector<short> stereo(882);
                for (size_t i = 0; i < mono.size(); ++i)
                    stereo[2 * i] = stereo[2 * i + 1] = mono[i];
                sender.PutInputAudioSample(stereo.data(), 441, 2, 44100, 1);
                first += 441;
                // Sleeping until a deadline that moves by a fixed step keeps the average pace
                // right even when one round runs late. The speaker loop does the same.
                next += std::chrono::milliseconds(10);
                std::this_thread::sleep_until(next);
            }
        });
        // The speaker: 16 kHz mono float, 10 ms pulls.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        auto next = std::chrono::steady_clock::now();
        std::vector<float> block(160);
        long long times[20];
        while (std::chrono::steady_clock::now() < end) {
            // Format 3 makes the call write 160 floats, 10 ms at 16000 Hz; the cast only satisfies
            // the parameter type. The samples lie within about -1 to 1 and are scaled back to 16
            // bits for the frequency check.
            if (receiver.GetOutputAudioSample(1, reinterpret_cast<short*>(block.data()), 160, 16000, 1, 3, times)) {
                for (float f : block)
                    heard.push_back(static_cast<short>(std::lround(f * 32767.0f)));
                EXPECT_NE(times[0], 0);
            }
            next += std::chrono::milliseconds(10);
            std::this_thread::sleep_until(next);
        }
        // The microphone thread uses `sender` and `stop` by reference, so it is joined before
        // either of them is destroyed.
        stop = true;
        microphone.join();
    }
    EXPECT_EQ(ThreadCount(), threadsBefore);
    ASSERT_GE(heard.size(), 16000u) << "too little audio arrived";
    // Leaves out the first 200 ms (3200 samples at 16000 Hz), where the stream is still starting
    // up. At least one second in total must have arrived by then.
    const std::vector<short> settled(heard.begin() + 3200, heard.end());
    EXPECT_NEAR(PeakFrequency(settled, 16000), 1000.0, 5.0);

    const auto reports = TakeVoiceReports();
    ASSERT_FALSE(reports.empty());
    bool voice = false;
    // A positive level on channel 0 in a single report is enough, but the channels without a
    // receiver must show -1 in all of them.
    for (const auto& r : reports) {
        voice = voice || r[0] > 0;
        for (unsigned c = 1; c < 20; ++c)
            EXPECT_EQ(r[c], -1) << c;
    }
    EXPECT_TRUE(voice);
}

// A receiver started under one codec keeps its buffer when a later one
// starts under a codec with longer frames: a pull of the longer frame
// skips it instead of writing past its end.
TEST(JVEndPoint, PullLongerThanAnOlderChannelsBuffer)
{
    const unsigned short port = RtpPort();
    const unsigned short idle = RtpPort();
    TestEndPoint receiver;
    receiver.Set("audio_codec_idx=6?r_local_address=127.0.0.1?r_local_port=1 " + std::to_string(port) +
                 "?r_local_port=2 " + std::to_string(idle));
    receiver.RunJoviraAudioReceiver(0);
    // Channel 0 keeps the 960-sample buffer it was started with, while channel 1 starts with room
    // for 3840. Nothing is sent to channel 1, so whatever is heard comes from channel 0.
    receiver.Set("audio_codec_idx=5");
    receiver.RunJoviraAudioReceiver(1);

    TestConnection sender;
    SendOpus(sender, port, [](short* s, unsigned count, uint64_t first, unsigned rate) {
        const auto block = ToneBlock(1000, 8000, count, first, rate);
        std::copy(block.begin(), block.end(), s);
    });

    // Let channel 0's ring fill past one long frame, then pull one.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::vector<short> out(3840);
    long long times[20];
    EXPECT_FALSE(receiver.GetOutputAudioSample(1, out.data(), 3840, 48000, 1, 1, times));
    bool heardShort = false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < end && !heardShort) {
        // A pull of 960 fits channel 0's buffer again. It is retried for up to 3 seconds, since a
        // single pull may find no full frame waiting.
        heardShort = receiver.GetOutputAudioSample(1, out.data(), 960, 48000, 1, 1, times);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(heardShort) << "channel 0 still plays its own frames";
    sender.StopJoviraAudioSender();
}

// The mixer reads its settings from a copy taken after each change: a gain
// or an own channel set between two pulls holds from the next pull on.
TEST(JVEndPoint, MixerFollowsSettingsChangedBetweenPulls)
{
    const unsigned short port = RtpPort();
    const unsigned short elsewhere = RtpPort();
    TestEndPoint receiver;
    receiver.Set("audio_codec_idx=6?r_local_address=127.0.0.1?r_local_port=1 " + std::to_string(port) +
                 "?s_dest_port=" + std::to_string(elsewhere));
    receiver.RunJoviraAudioReceiver(0);

    // Tone bursts: the sender's noise suppression keeps them, where it
    // would fade a steady tone away.
    TestConnection sender;
    SendOpus(sender, port, [](short* s, unsigned count, uint64_t first, unsigned rate) {
        const auto block = ToneBlock(1000, 8000, count, first, rate);
        // Tone and silence alternate every 100 ms: at 48000 Hz samples 0 to 4799 carry the tone
        // and 4800 to 9599 are zero.
        for (unsigned i = 0; i < count; ++i)
            s[i] = (first + i) / (rate / 10) % 2 ? 0 : block[i];
    });

    // The loudest sample of what the speaker pulls over a while.
    auto peak = [&](std::chrono::milliseconds during) {
        int loudest = 0;
        std::vector<short> out(960);
        long long times[20];
        const auto end = std::chrono::steady_clock::now() + during;
        auto next = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() < end) {
            if (receiver.GetOutputAudioSample(1, out.data(), 960, 48000, 1, 1, times))
                for (short s : out)
                    loudest = std::max(loudest, std::abs(int(s)));
            next += std::chrono::milliseconds(20);
            std::this_thread::sleep_until(next);
        }
        return loudest;
    };
    peak(std::chrono::milliseconds(500)); // the codec settles
    const int loud = peak(std::chrono::milliseconds(600));
    ASSERT_GT(loud, 4000);
    receiver.Set("speaker_gain=0.25");
    peak(std::chrono::milliseconds(200)); // frames mixed before the change
    // With a peak of 8000 before the change, a quarter is 2000 and the tolerance is 800, which
    // allows for the codec's variation yet excludes an unchanged gain.
    EXPECT_NEAR(peak(std::chrono::milliseconds(600)), loud / 4, loud / 10);
    // Pointing the receiver's destination at the port channel 0 listens on makes that channel its
    // own. The sender keeps sending as before, so the silence comes from the mixer alone.
    receiver.Set("s_dest_port=" + std::to_string(port));
    peak(std::chrono::milliseconds(200));
    EXPECT_EQ(peak(std::chrono::milliseconds(400)), 0) << "the own channel is never heard";
    sender.StopJoviraAudioSender();
}
