// The session's audio: the microphone level, the sender's packets on the
// wire, and a tone carried between two sessions over loopback UDP by each
// audio codec, with the receivers' bookkeeping.
#include "AudioCodec.h"
#include "CNetworkSocket.h"
#include "JVAudioThreads.h"
#include "JVConnectionTestSupport.h"
#include "TunnelPeer.h"
#include "TunnelTestSupport.h"
#include "rtpconnection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <numbers>
#include <thread>
#include <vector>

using namespace orv::test;

namespace {

constexpr double kToneHz = 1000.0;

TestConnection::Generator Tone(double hz, double amplitude)
{
    return [hz, amplitude](short* samples, unsigned count, uint64_t first, unsigned rate) {
        for (unsigned i = 0; i < count; ++i)
            samples[i] = static_cast<short>(
                std::lround(amplitude * std::sin(2 * std::numbers::pi * hz * double(first + i) / rate)));
    };
}

// What channel 1 of a receiver delivers, pulled in small blocks until
// `wanted` samples have come or `limit` has passed.
std::vector<short> Listen(TestConnection& receiver, size_t wanted,
                          std::chrono::milliseconds limit = std::chrono::milliseconds(5000))
{
    std::vector<short> heard;
    std::vector<short> chunk(160);
    short* buffers[20] = {};
    buffers[0] = chunk.data();
    bool got[20];
    int64_t timestamps[20];
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline && heard.size() < wanted) {
        while (receiver.GetAudioSample(buffers, unsigned(chunk.size()), got, timestamps)) {
            EXPECT_TRUE(got[0]);
            EXPECT_NE(timestamps[0], 0);
            heard.insert(heard.end(), chunk.begin(), chunk.end());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return heard;
}

std::string Endpoints(unsigned codec, unsigned short port)
{
    return "audio_codec_idx=" + std::to_string(codec) + "?s_dest_address=127.0.0.1?s_dest_port=" +
           std::to_string(port) + "?r_local_address=127.0.0.1?r_local_port=1 " + std::to_string(port);
}

} // namespace

TEST(JVConnectionAudio, LevelOfAFrame)
{
    struct Case {
        const char* name;
        std::vector<short> samples;
        int level;
    };
    std::vector<short> square(960);
    std::vector<short> half(960);
    for (size_t i = 0; i < square.size(); ++i) {
        square[i] = i % 2 ? 32767 : -32767;
        half[i] = i % 2 ? 16384 : -16384;
    }
    const Case cases[] = {
        {"silence", std::vector<short>(960, 0), 0},
        {"full scale negative", std::vector<short>(960, -32768), 100},
        {"square at 32767", square, 99},
        {"square at 16384", half, 84},
        {"no samples", {}, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CORV_JVConnection::AudioLevel(c.samples.data(), unsigned(c.samples.size())), c.level) << c.name;
}

// Each codec carries a 1 kHz tone from one session's microphone to the other
// session's receiver of channel 1.
TEST(JVConnectionAudio, ToneCrossesBetweenTwoSessions)
{
    const int threadsBefore = ThreadCount();
    struct Case {
        unsigned codec;
        unsigned rate;
    };
    for (const Case c : {Case{2, 8000}, Case{3, 32000}, Case{5, 48000}, Case{6, 48000}}) {
        const unsigned codec = c.codec;
        const unsigned rate = c.rate;
        SCOPED_TRACE("codec " + std::to_string(codec));
        const unsigned short port = RtpPort();
        TestConnection receiver;
        receiver.Set(Endpoints(codec, port));
        receiver.RunJoviraAudioReceiver(0);
        ASSERT_TRUE(Contains(receiver.Logs(), "Running JoviraAudioReceiver[0]")) << Joined(receiver.Errors());

        TestConnection sender;
        sender.Set(Endpoints(codec, port));
        sender.SetGenerator(Tone(kToneHz, 8000));
        sender.RunJoviraAudioSender(); // its set-up resets the audio event
        sender.FeedMicrophone();
        ASSERT_TRUE(Contains(sender.Logs(), "[092] Running Jovira audio sender."));

        const std::vector<short> heard = Listen(receiver, c.rate * 6 / 5);
        EXPECT_EQ(sender.InputRate(), rate);
        ASSERT_GE(heard.size(), rate * 6 / 5) << "too little audio arrived";
        EXPECT_GT(sender.GetPropertyAsInt("audio_codec_sound_level"), 50);
        // The first 200 ms carry the codec's start.
        const std::vector<short> settled(heard.begin() + rate / 5, heard.end());
        EXPECT_NEAR(PeakFrequency(settled, rate), kToneHz, 5.0);

        unsigned total = 0;
        unsigned lost = 0;
        receiver.GetAudioPacketLost(0, &total, &lost);
        EXPECT_GT(total, 0u);
        EXPECT_EQ(lost, 0u);
        receiver.GetAudioPacketLost(25, &total, &lost);
        EXPECT_EQ(total, 0u) << "counts restart at each read";

        sender.StopJoviraAudioSender();
        EXPECT_TRUE(Contains(sender.Logs(), "[093] Jovira audio sender stopped."));
    }
    EXPECT_EQ(ThreadCount(), threadsBefore);
}

// The payload type and the spacing of the packets on the wire, read by a
// plain socket at the destination port plus 2.
TEST(JVConnectionAudio, PacketsOfEachCodecOnTheWire)
{
    struct Case {
        unsigned codec;
        unsigned payloadType;
        int spacingMs;
    };
    for (const Case c : {Case{6, 122, 20}, Case{2, 112, 80}}) {
        SCOPED_TRACE("codec " + std::to_string(c.codec));
        const unsigned short port = RtpPort();
        CORV_NetworkSocket listener;
        ASSERT_TRUE(listener.CreateSocket());
        ASSERT_EQ(listener.Bind("127.0.0.1", port + 2), 0);
        TestConnection sender;
        sender.Set(Endpoints(c.codec, port));
        sender.SetGenerator(Tone(kToneHz, 8000));
        sender.RunJoviraAudioSender(); // its set-up resets the audio event
        sender.FeedMicrophone();
        std::vector<int64_t> arrivals;
        unsigned char packet[2048];
        while (arrivals.size() < 8) {
            std::string from;
            unsigned short fromPort = 0;
            const int n = listener.ReceiveFrom(from, fromPort, packet, sizeof packet, 2000);
            ASSERT_GT(n, 12);
            RTPHeaderData header;
            ASSERT_EQ(RTPConnection::GetRTPData(packet, unsigned(n), header), 0);
            EXPECT_EQ(header.payloadType, c.payloadType);
            arrivals.push_back(CORV_Time::GetTimestamp());
        }
        sender.StopJoviraAudioSender();
        const double spacing = double(arrivals.back() - arrivals[1]) / double(arrivals.size() - 2);
        EXPECT_NEAR(spacing, c.spacingMs, c.spacingMs * 0.25);
    }
}

namespace {

// A session whose microphone completes its frames at the times of a script,
// on a clock that moves only when the sender waits or sleeps, and then no
// further than the next completion: the sender is paced by that clock alone.
class ScriptedMicrophone : public TestConnection {
public:
    static constexpr long long kStart = 1000000;

    explicit ScriptedMicrophone(std::vector<long long> completions) : m_clock(*this, std::move(completions))
    {
        SetAudioClock(&m_clock);
        ReadAtOnce();
    }

    bool OnReadAudioSample(short* samples, unsigned count, unsigned channels, unsigned rate) override
    {
        {
            std::lock_guard guard(m_clock.lock);
            if (m_clock.complete == 0)
                return false;
            // The last complete frame taken: the engine object resets the
            // event then.
            if (--m_clock.complete == 0)
                StopMicrophone();
        }
        return TestConnection::OnReadAudioSample(samples, count, channels, rate);
    }

private:
    class Clock : public CORV_Clock {
    public:
        Clock(ScriptedMicrophone& owner, std::vector<long long> completions)
            : m_owner(owner), m_script(std::move(completions))
        {
        }
        long long Now() override
        {
            std::lock_guard guard(lock);
            return m_now;
        }
        bool Wait(CORV_Event& event, long long ms) override { return pass(&event, ms); }
        void Sleep(long long ms) override { pass(nullptr, ms); }

        std::mutex lock;
        unsigned complete = 0; // frames complete and not yet read

    private:
        bool pass(CORV_Event* event, long long ms)
        {
            std::unique_lock guard(lock);
            const long long end = m_now + std::max(ms, 0LL);
            for (;;) {
                for (; m_next < m_script.size() && kStart + m_script[m_next] <= m_now; ++m_next) {
                    ++complete;
                    m_owner.FeedMicrophone();
                }
                if (event && event->Check())
                    return event->Wait(0);
                if (m_next < m_script.size() && kStart + m_script[m_next] <= end) {
                    m_now = kStart + m_script[m_next];
                    continue;
                }
                break;
            }
            m_now = end;
            if (m_next < m_script.size())
                return false;
            // The script is over: real waits, so that the sender does not
            // spin until the test stops it.
            guard.unlock();
            if (event)
                return event->Wait(ms);
            CORV_Time::Sleep(ms);
            return false;
        }

        ScriptedMicrophone& m_owner;
        const std::vector<long long> m_script;
        size_t m_next = 0;
        long long m_now = kStart;
    };

    Clock m_clock;
};

} // namespace

// Each frame goes out as soon as the microphone completed it, whenever that
// falls within the sender's period, and frames completed together go out
// together: no frame waits for a cadence of the sender's own. The times are
// the packets' RTP time stamps, the sender's clock in milliseconds.
TEST(JVConnectionAudio, EachFrameIsSentOnceComplete)
{
    // Opus: a frame, and the sender's period, of 20 ms. Two frames complete
    // at 40 ms, as a device that delivers 40 ms blocks makes them.
    const std::vector<long long> completions = {6, 26, 40, 40, 74, 100, 118};
    const unsigned short port = RtpPort();
    CORV_NetworkSocket listener;
    ASSERT_TRUE(listener.CreateSocket());
    ASSERT_EQ(listener.Bind("127.0.0.1", port + 2), 0);
    ScriptedMicrophone sender(completions);
    sender.Set(Endpoints(6, port));
    sender.SetGenerator(Tone(kToneHz, 8000));
    sender.RunJoviraAudioSender();
    ASSERT_TRUE(Contains(sender.Logs(), "[092] Running Jovira audio sender.")) << Joined(sender.Errors());
    std::vector<long long> sent;
    unsigned char packet[2048];
    while (sent.size() < completions.size()) {
        std::string from;
        unsigned short fromPort = 0;
        const int n = listener.ReceiveFrom(from, fromPort, packet, sizeof packet, 2000);
        ASSERT_GT(n, 12) << "product: " << sent.size() << " of " << completions.size() << " frames sent";
        RTPHeaderData header;
        ASSERT_EQ(RTPConnection::GetRTPData(packet, unsigned(n), header), 0);
        EXPECT_EQ(header.payloadType, 122u);
        sent.push_back(static_cast<long long>(header.timestamp) - ScriptedMicrophone::kStart);
    }
    sender.StopJoviraAudioSender();
    EXPECT_EQ(sent, completions) << "ms after the start at which each frame went out, against when it was complete";
}

namespace {
std::atomic<int> g_voiceCalls{0};
std::atomic<int> g_lastVoice{-1};
std::atomic<int64_t> g_lastVoiceTime{0};
std::atomic<int64_t> g_shortestGap{1 << 30};
void onVoice(int active)
{
    const int64_t now = CORV_Time::GetTimestamp();
    if (g_voiceCalls++ > 0)
        g_shortestGap = std::min<int64_t>(g_shortestGap, now - g_lastVoiceTime);
    g_lastVoiceTime = now;
    g_lastVoice = active;
}
} // namespace

TEST(JVConnectionAudio, SilentMicrophoneReportsNoVoiceAtMostOncePerSecond)
{
    std::atomic<ORV_SenderVadFunction> holder{onVoice};
    TestConnection sender;
    sender.SetVoiceActivitySlots(nullptr, &holder);
    sender.Set(Endpoints(6, RtpPort()));
    sender.RunJoviraAudioSender();
    std::this_thread::sleep_for(std::chrono::milliseconds(2300));
    sender.StopJoviraAudioSender();
    EXPECT_GE(g_voiceCalls, 2);
    EXPECT_LE(g_voiceCalls, 3);
    EXPECT_EQ(g_lastVoice, 0);
    EXPECT_GE(g_shortestGap, 1000);
    EXPECT_EQ(sender.GetPropertyAsInt("audio_codec_sound_level"), 0);
}

TEST(JVConnectionAudio, ReceiverBookkeeping)
{
    const int threadsBefore = ThreadCount();
    {
        const unsigned short port = RtpPort();
        TestConnection session;
        session.Set(Endpoints(5, port) + "?r_local_port=2 " + std::to_string(port + 10));
        session.RunJoviraAudioReceiver(0);
        session.RunJoviraAudioReceiver(1);
        const int running = ThreadCount();
        session.Logs();
        session.RunJoviraAudioReceiver(0); // already running: nothing new
        EXPECT_EQ(ThreadCount(), running);
        EXPECT_TRUE(session.Errors().empty()) << Joined(session.Errors());
        session.RunJoviraAudioReceiver(20);
        session.SetAudioTunnelLoopback(20, true);

        // Packets to channel 2 count in its figures and in the sum.
        CORV_NetworkSocket out;
        ASSERT_TRUE(out.CreateSocket());
        unsigned char packet[40] = {0x80, 115};
        for (int sequence : {0, 1, 2, 4, 5}) { // 3 is lost
            packet[3] = static_cast<unsigned char>(sequence);
            out.SendTo("127.0.0.1", port + 12, packet, sizeof packet);
        }
        unsigned total = 0;
        unsigned lost = 0;
        ASSERT_TRUE(WaitFor(
            [&] {
                unsigned t = 0;
                unsigned l = 0;
                session.GetAudioPacketLost(25, &t, &l);
                total += t;
                lost += l;
                return total >= 6;
            },
            5000));
        EXPECT_EQ(total, 6u);
        EXPECT_EQ(lost, 1u);
        session.GetAudioPacketLost(25, &total, &lost);
        EXPECT_EQ(total, 0u);

        // More than a ring holds: nothing read, nothing consumed.
        std::vector<short> big(48000);
        short* buffers[20] = {};
        buffers[1] = big.data();
        bool got[20];
        int64_t timestamps[20];
        EXPECT_FALSE(session.GetAudioSample(buffers, unsigned(big.size()), got, timestamps));
        EXPECT_FALSE(got[1]);

        std::stringstream status;
        session.GetStatus(status);
        EXPECT_NE(status.str().find("Audio receivers : max 2, active 2\n"), std::string::npos);
        session.StopJoviraAudioReceiver(1);
        EXPECT_TRUE(Contains(session.Logs(), "Stopping JoviraAudioReceiver[1]"));
    }
    EXPECT_EQ(ThreadCount(), threadsBefore);
}

// Both sessions are clients of the test relay: the tone goes through the
// sender's tunnel, the relay and the receiver's tunnel to its receiver.
TEST(JVConnectionAudio, ToneCrossesTheTunnelThroughTheRelay)
{
    TunnelRelay relay({"--udp"});
    ASSERT_TRUE(relay.ready());
    const std::string tunnel = RelayTunnelProperties(relay.udpPort());
    TestConnection receiver;
    receiver.Set(Endpoints(5, 5004) + tunnel);
    ASSERT_TRUE(receiver.Init());
    receiver.RunJoviraAudioReceiver(0);
    ASSERT_TRUE(Contains(receiver.Logs(), "Running JoviraAudioReceiver[0]")) << Joined(receiver.Errors());
    // The relay learns the receiver from what it sends.
    const unsigned char hello[8] = {'h', 'e', 'l', 'l', 'o'};
    ASSERT_EQ(receiver.SendExternalPacket(hello, sizeof hello, 7000), 1);
    // The receiving side records the call, with a configuration message.
    TempDir dir;
    const std::string recording = dir.file("call.ivc");
    ASSERT_EQ(receiver.SetSessionFileName(recording.c_str()), 0);
    ASSERT_TRUE(receiver.StartSessionRecorder());
    const std::string configuration = "codec=opus";
    ASSERT_EQ(receiver.SaveExternalPacket(reinterpret_cast<const unsigned char*>(configuration.data()),
                                          int(configuration.size()), 1),
              0);

    TestConnection sender;
    sender.Set(Endpoints(5, 5004) + tunnel);
    ASSERT_TRUE(sender.Init());
    sender.SetGenerator(Tone(kToneHz, 8000));
    sender.RunJoviraAudioSender();
    sender.FeedMicrophone();

    const std::vector<short> heard = Listen(receiver, 48000 * 6 / 5);
    ASSERT_GE(heard.size(), 48000u * 6 / 5) << Joined(receiver.Errors()) << Joined(sender.Errors());
    const std::vector<short> settled(heard.begin() + 48000 / 5, heard.end());
    EXPECT_NEAR(PeakFrequency(settled, 48000), kToneHz, 5.0);

    ASSERT_TRUE(receiver.StopSessionRecorder());
    std::string summary;
    ASSERT_EQ(RunIvcReader(recording, {}, summary), 0) << summary;
    EXPECT_NE(summary.find("\"1\": 1"), std::string::npos) << summary;   // the configuration message
    EXPECT_NE(summary.find("\"5006\": "), std::string::npos) << summary; // the audio port
}

// "r_receive_audio_loop" turns the tunnel loop-back of a running receiver on:
// the session hears its own microphone without any peer.
TEST(JVConnectionAudio, TunnelLoopbackOfAReceiverFromTheProperty)
{
    TestConnection session;
    session.Set(Endpoints(5, 5004) + "?enable_tunnel=1?t_connection_mode=udp?t_dest_addr=127.0.0.1?t_dest_port=" +
                std::to_string(FreeTcpPort()) +
                "?t_crypto_type=8?t_crypto_context=1 "
                "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f a0a1a2a3a4a5a6a7a8a9aaabacad 0");
    ASSERT_TRUE(session.Init());
    session.RunJoviraAudioReceiver(0);
    session.SetGenerator(Tone(kToneHz, 8000));
    session.RunJoviraAudioSender();
    session.FeedMicrophone();
    EXPECT_TRUE(Listen(session, 4800, std::chrono::milliseconds(500)).empty()) << "no loop-back yet";
    EXPECT_EQ(session.SetProperties("r_receive_audio_loop=1 1"), 0);
    const std::vector<short> heard = Listen(session, 48000);
    ASSERT_GE(heard.size(), 48000u);
    EXPECT_NEAR(PeakFrequency(std::vector<short>(heard.begin() + 9600, heard.end()), 48000), kToneHz, 5.0);
}

// A block that finds the ring full is dropped and does not count as
// pending: once the ring has drained, the read time is again that of the
// stored packets.
TEST(JVConnectionAudio, DroppedBlocksLeaveTheReadTimeRight)
{
    auto decoder = std::make_shared<CORV_AudioDecoder>();
    ASSERT_EQ(decoder->DecoderInit(5, 32), 0);
    CORV_AudioEncoder encoder;
    ASSERT_EQ(encoder.EncoderInit(5, 32), 0);
    const unsigned frame = encoder.GetInputSamplesxFrame();
    const long long period = decoder->GetPeriod();
    const int capacity = int(400 / period); // frames in the ring
    std::vector<short> silence(frame, 0);
    CORV_Packet packet(4096);
    packet.length = unsigned(encoder.Encode(silence.data(), frame, packet.data, packet.capacity));
    ASSERT_GT(packet.length, 0u);

    CORV_JVAudioReceiverThread receiver(decoder, unsigned(capacity));
    const long long t0 = 100000;
    for (int i = 0; i < capacity + 10; ++i) { // the last 10 find the ring full
        packet.timestamp = t0 + period * i;
        receiver.AudioThreadProc(packet);
    }
    std::vector<short> out(frame);
    int64_t timestamp = 0;
    int frames = 0;
    while (receiver.GetData(out.data(), frame, timestamp))
        ++frames;
    // Playing starts from one frame and the playout margin, the rest skipped.
    EXPECT_EQ(frames, 1);
    EXPECT_EQ(timestamp, 0); // nothing left
    packet.timestamp = t0 + period * (capacity + 10);
    receiver.AudioThreadProc(packet);
    // The read that found too little raised the margin, which playing
    // waits for; then the margin's rest plays first, then the new packet.
    EXPECT_GT(receiver.Playout().MarginSamples(), CORV_AudioPlayout::kMarginMs * 48u);
    int waited = 0;
    while (!receiver.GetData(out.data(), frame, timestamp))
        ASSERT_LT(++waited, 10);
    const unsigned margin = CORV_AudioPlayout::kMarginMs * 48;
    EXPECT_EQ(timestamp, packet.timestamp + (frame - margin) / 48);
}

// A movie's soundtrack is no microphone: a steady tone keeps its level
// through the send path, where the microphone's noise suppressor would take
// it down within a second. The sender's passes run here one by one.
TEST(JVConnectionAudio, MovieToneKeepsItsLevel)
{
    struct Case {
        const char* properties;
        bool movie;
    };
    for (const Case c : {Case{"?ms_enable_sender=1", true}, Case{"", false}}) {
        SCOPED_TRACE(c.movie ? "movie" : "microphone");
        const unsigned short port = RtpPort();
        CORV_NetworkSocket listener;
        ASSERT_TRUE(listener.CreateSocket());
        ASSERT_EQ(listener.Bind("127.0.0.1", port + 2), 0);
        TestConnection sender;
        sender.Set(Endpoints(5, port) + c.properties);
        sender.SetGenerator(Tone(kToneHz, 8000));
        sender.ReadAtOnce();
        ASSERT_TRUE(sender.initJoviraAudioSender());
        sender.FeedMicrophone();
        auto decoder = std::make_shared<CORV_AudioDecoder>();
        ASSERT_EQ(decoder->DecoderInit(5, 32), 0);
        std::vector<short> heard;
        std::vector<short> decoded(decoder->GetMaxOutputSamples());
        unsigned char packet[8192];
        for (int pass = 0; pass < 3000 / 80; ++pass) {
            sender.joviraAudioSenderThread();
            std::string from;
            unsigned short fromPort = 0;
            const int n = listener.ReceiveFrom(from, fromPort, packet, sizeof packet, 2000);
            ASSERT_GT(n, 12) << "pass " << pass;
            const int samples = decoder->Decode(packet + 12, unsigned(n - 12), decoded.data(), unsigned(decoded.size()));
            ASSERT_GT(samples, 0);
            heard.insert(heard.end(), decoded.begin(), decoded.begin() + samples);
        }
        sender.deinitJoviraAudioSender();
        auto levelDb = [&](unsigned fromMs, unsigned toMs) {
            double sum = 0;
            for (size_t i = fromMs * 48; i < toMs * 48; ++i)
                sum += double(heard[i]) * heard[i];
            return 10 * std::log10(sum / ((toMs - fromMs) * 48.0));
        };
        const double early = levelDb(200, 700);
        const double late = levelDb(2000, 2900);
        if (c.movie)
            EXPECT_NEAR(late, early, 1.0) << "the movie's tone changed its level";
        else
            EXPECT_LT(late, early - 10) << "the microphone's noise suppressor takes a steady tone down";
    }
}
