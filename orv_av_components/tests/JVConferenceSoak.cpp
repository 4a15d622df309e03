// The conference soak: for a given time (60 s by default) one engine object
// receives a conference over the tunnel (a relay on loopback) while threads of
// its host do everything at once:
//   churn     starts and stops receivers of the 20 channels (audio, video,
//             preview), one property call at a time;
//   quit      stops the whole session now and then (what "jv_quit" does),
//             records the call, and starts the session again;
//   mixer     pulls the speaker mix every 10 ms;
//   render    pulls every channel's picture and preview, as render threads do;
//   feeder    puts microphone samples in, feeds the peer's camera and moves
//             both senders' video bit rates;
//   external  sends host packets through the tunnel and saves host records
//             into the recording.
// Property calls (churn and quit) never overlap, as the engine's hosts
// promise; everything else runs freely beside them.
// The first phase holds the engine object itself (the bit-rate setter is
// reachable there only); the second drives libjovira.so through its exports
// as a host does, with "jv_quit" for the stops, the library's render threads
// calling back, a poller copying pictures out and the host-fed microphone
// and camera. Built with ThreadSanitizer or AddressSanitizer (scripts/soak)
// each phase must end clean, with the thread count of its start.
//
//   orv_conference_soak [SECONDS per phase] [endpoint|api|both]

#include "JVEndPoint.h"

#include "JVConnectionTestSupport.h"
#include "JVVideoTestSupport.h"
#include "TunnelPeer.h"
#include "TunnelTestSupport.h"
#include "jovira_exports.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <numbers>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using orv::test::TestConnection;
using Clock = std::chrono::steady_clock;
constexpr unsigned kChannels = 20;

class Receiver : public CORV_JVEndPoint {
public:
    ~Receiver() override { DeInit(); }
    int ErrorCount()
    {
        int n = 0;
        std::string text;
        while (Messages().GetErrorMessage(text))
            ++n;
        while (Messages().GetLogMessage(text)) {
        }
        return n;
    }
};

// The peer: a tone for its microphone, the test pattern for its camera.
class Peer : public TestConnection {
public:
    bool OnReadVideoImage(uint8_t** planes, int* strides, unsigned width, unsigned height, int&,
                          int64_t&) override
    {
        orv::test::CopyTestPicture(planes, strides, width, height, m_next++);
        return true;
    }
    void FeedCamera() { m_videoEvent.Set(); }

private:
    std::atomic<int> m_next{0};
};

struct Counts {
    std::atomic<long> starts{0}, stops{0}, quits{0}, pulls{0}, mixed{0}, pictures{0}, previews{0},
        fed{0}, externals{0}, saved{0}, recordings{0};
};

// The settings both ends of the soak's calls share: channel k on
// first + 10 k (audio + 2, preview + 4), the tunnel through the relay.
std::string ConferenceProperties(unsigned short relayPort, uint16_t first, std::array<uint16_t, kChannels>& ports)
{
    std::string out =
        "audio_codec_idx=6?video_codec_idx=6?r_local_address=127.0.0.1?s_dest_address=127.0.0.1"
        "?r_image_width=176?r_image_height=144?r_image_fourcc=4?r_image_fps=20"
        "?rl_channels=20?rl_image_width=176?rl_image_height=144?rl_image_fourcc=4?rl_image_period=2"
        "?s_image_width=176?s_image_height=144?s_image_fourcc=4?s_image_fps=20?s_send_video=1"
        "?video_bitrate=300?conference_channels=20" +
        orv::test::RelayTunnelProperties(relayPort);
    for (unsigned k = 0; k < kChannels; ++k) {
        ports[k] = static_cast<uint16_t>(first + 10 * k);
        out += "?r_local_port=" + std::to_string(k + 1) + " " + std::to_string(ports[k]) + "?rl_local_port=" +
               std::to_string(k + 1) + " " + std::to_string(ports[k] + 4);
    }
    return out;
}

TestConnection::Generator Tone(double hz, double amplitude)
{
    return [hz, amplitude](short* s, unsigned count, uint64_t first, unsigned rate) {
        for (unsigned i = 0; i < count; ++i)
            s[i] = static_cast<short>(amplitude * std::sin(2 * std::numbers::pi * hz * double(first + i) / rate));
    };
}

// Runs pass() every period until end, on the period's cadence.
void Paced(Clock::time_point end, std::chrono::milliseconds period, const std::function<void()>& pass)
{
    auto next = Clock::now();
    while (Clock::now() < end) {
        pass();
        next += period;
        std::this_thread::sleep_until(next);
    }
}

// Each step on a thread of its own until end.
void RunSteps(Clock::time_point end, const std::vector<std::function<void(Clock::time_point)>>& steps)
{
    std::vector<std::thread> threads;
    for (const auto& step : steps)
        threads.emplace_back([&step, end] { step(end); });
    for (auto& t : threads)
        t.join();
}

class Soak {
public:
    explicit Soak(std::chrono::seconds length) : m_length(length) {}

    bool Run()
    {
        const int threadsBefore = orv::test::ThreadCount();
        bool ok = true;
        {
            orv::test::TunnelRelay relay({"--udp"});
            if (!relay.ready()) {
                std::fprintf(stderr, "the tunnel relay did not start\n");
                return false;
            }
            configure(relay.udpPort());
            startSession();
            startPeer();
            const auto end = Clock::now() + m_length;
            RunSteps(end, {[this](auto e) { churn(e); }, [this](auto e) { quit(e); }, [this](auto e) { mixer(e); },
                           [this](auto e) { render(e); }, [this](auto e) { feeder(e); },
                           [this](auto e) { external(e); }});
            m_peer.DeInit();
            m_receiver.DeInit();
        }
        const int threadsAfter = orv::test::ThreadCount();
        std::printf("receiver starts %ld, stops %ld, session stops %ld, recordings %ld\n", m_counts.starts.load(),
                    m_counts.stops.load(), m_counts.quits.load(), m_counts.recordings.load());
        std::printf("mix pulls %ld (%ld mixed), pictures %ld, previews %ld\n", m_counts.pulls.load(),
                    m_counts.mixed.load(), m_counts.pictures.load(), m_counts.previews.load());
        std::printf("microphone blocks %ld, external packets %ld sent, %ld saved\n", m_counts.fed.load(),
                    m_counts.externals.load(), m_counts.saved.load());
        std::printf("threads %d at the start, %d at the end\n", threadsBefore, threadsAfter);
        if (threadsAfter != threadsBefore) {
            std::fprintf(stderr, "threads left behind\n");
            ok = false;
        }
        if (m_counts.mixed == 0 || m_counts.pictures == 0 || m_counts.previews == 0) {
            std::fprintf(stderr, "no call went through: no mix, picture or preview\n");
            ok = false;
        }
        return ok;
    }

private:
    void configure(unsigned short relayPort)
    {
        const std::string common = ConferenceProperties(relayPort, 20000, m_ports);
        // The receiver sends on channel 1's port and hears the peer on channel 2.
        m_receiver.SetProperties((common + "?s_dest_port=" + std::to_string(m_ports[0])).c_str());
        m_peer.SetProperties((common + "?s_dest_port=" + std::to_string(m_ports[1])).c_str());
        m_peer.SetGenerator(Tone(1000, 8000));
    }

    // The receiver's session: tunnel, its microphone's sender, channel 2.
    void startSession()
    {
        m_receiver.Init();
        m_receiver.RunJoviraAudioSender();
        m_receiver.RunJoviraAudioReceiver(1);
        m_receiver.RunJoviraVideoReceiver(1);
    }

    void startPeer()
    {
        m_peer.Init();
        m_peer.RunJoviraAudioSender();
        m_peer.RunJoviraVideoSender();
        m_peer.FeedMicrophone();
    }

    // The peer's video sender switches between the full picture and the
    // preview (one picture every 200 ms), as "jv_enable_sender" with 1 and
    // with 0 does.
    void switchPeerVideo(bool preview)
    {
        m_peer.StopJoviraVideoSender();
        const std::string full = "s_k_interval=100?s_bitrate=300?s_image_fps=20?s_dest_port=" + std::to_string(m_ports[1]);
        const std::string light = "s_k_interval=1?s_bitrate=64?s_image_fps=" +
                                  std::to_string(int32_t(2u | 0x80000000u)) +
                                  "?s_dest_port=" + std::to_string(m_ports[1] + 4);
        m_peer.SetProperties((preview ? light : full).c_str());
        m_peer.RunJoviraVideoSender();
    }

    // Receivers of random channels start and stop, each about half the time.
    void churn(Clock::time_point end)
    {
        std::mt19937 random(1);
        std::array<std::array<bool, 3>, kChannels> running{};
        while (Clock::now() < end) {
            {
                std::lock_guard calls(m_propertyCalls);
                const unsigned k = random() % kChannels;
                const unsigned what = random() % 3;
                bool& on = running[k][what];
                on = !on;
                if (on) {
                    if (what == 0)
                        m_receiver.RunJoviraAudioReceiver(k);
                    else if (what == 1)
                        m_receiver.RunJoviraVideoReceiver(k);
                    else
                        m_receiver.RunJoviraVideoReceiverLight(k);
                    ++m_counts.starts;
                } else {
                    if (what == 0)
                        m_receiver.StopJoviraAudioReceiver(k);
                    else if (what == 1)
                        m_receiver.StopJoviraVideoReceiver(k);
                    else
                        m_receiver.StopJoviraVideoReceiverLight(k);
                    ++m_counts.stops;
                }
                m_receiver.ErrorCount();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(random() % 40));
        }
    }

    // The whole session stops and starts again; some rounds record the call.
    void quit(Clock::time_point end)
    {
        orv::test::TempDir folder;
        std::mt19937 random(2);
        int round = 0;
        while (Clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1000 + random() % 2000));
            std::lock_guard calls(m_propertyCalls);
            if (++round % 2) {
                const std::string file = folder.file("call" + std::to_string(round) + ".ivc");
                if (m_receiver.SetSessionFileName(file.c_str()) == 0 && m_receiver.StartSessionRecorder())
                    ++m_counts.recordings;
            }
            m_receiver.DeInit();
            ++m_counts.quits;
            startSession();
            switchPeerVideo(round % 2 == 0);
        }
    }

    void mixer(Clock::time_point end)
    {
        std::vector<short> out(480 * 2);
        long long times[kChannels];
        Paced(end, std::chrono::milliseconds(10), [&] {
            ++m_counts.pulls;
            m_counts.mixed += m_receiver.GetOutputAudioSample(1, out.data(), 480, 48000, 2, 1, times);
        });
    }

    void render(Clock::time_point end)
    {
        constexpr unsigned kBytes = 176 * 144 * 3 / 2;
        std::vector<uint8_t> image(kBytes);
        while (Clock::now() < end) {
            for (unsigned k = 0; k < kChannels; ++k) {
                int64_t timestamp = 0;
                m_counts.pictures += m_receiver.GetVideoImage(k, image.data(), kBytes, timestamp);
                uint8_t* planes[3] = {image.data(), image.data() + 176 * 144, image.data() + 176 * 144 * 5 / 4};
                int strides[3] = {176, 88, 88};
                m_counts.previews += m_receiver.GetOutputRLVideoImage(k, planes, strides, kBytes);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    void feeder(Clock::time_point end)
    {
        std::vector<short> block(441 * 2);
        uint64_t first = 0;
        unsigned kbps = 200;
        auto next = Clock::now();
        while (Clock::now() < end) {
            for (unsigned i = 0; i < 441; ++i)
                block[2 * i] = block[2 * i + 1] = static_cast<short>(
                    6000 * std::sin(2 * std::numbers::pi * 700.0 * double(first + i) / 44100));
            first += 441;
            m_receiver.PutInputAudioSample(block.data(), 441, 2, 44100, 1);
            ++m_counts.fed;
            if (m_counts.fed % 5 == 0) {
                m_peer.FeedCamera();
                kbps = kbps >= 600 ? 200 : kbps + 25;
                m_peer.SetVideoSenderBitrate(kbps);
                m_receiver.SetVideoSenderBitrate(kbps);
            }
            next += std::chrono::milliseconds(10);
            std::this_thread::sleep_until(next);
        }
    }

    void external(Clock::time_point end)
    {
        const unsigned char packet[32] = {'s', 'o', 'a', 'k'};
        Paced(end, std::chrono::milliseconds(5), [&] {
            m_counts.externals += m_receiver.SendExternalPacket(packet, sizeof packet, 7000) == 1;
            m_counts.saved += m_receiver.SaveExternalPacket(packet, sizeof packet, 1) == 0;
        });
    }

    const std::chrono::seconds m_length;
    std::array<uint16_t, kChannels> m_ports{};
    Receiver m_receiver;
    Peer m_peer;
    std::mutex m_propertyCalls; // the host's promise: property calls never overlap
    Counts m_counts;
};


// ----------------------------------------------------------------- API phase

struct ApiCounts {
    std::atomic<long> calls{0}, quits{0}, pulls{0}, mixed{0}, rendered{0}, previews{0}, copied{0}, fed{0},
        externals{0}, saved{0}, errors{0};
};
ApiCounts g_api;

void ApiOnRender(int, unsigned char**, int*, int, int, int) { ++g_api.rendered; }
void ApiOnLight(int, unsigned char**, int*, int, int, int) { ++g_api.previews; }
void ApiOnError(const char*) { ++g_api.errors; }
void ApiOnLog(const char*, int) {}

class ApiSoak {
public:
    explicit ApiSoak(std::chrono::seconds length) : m_length(length) {}

    bool Run()
    {
        if (!m_library.Load(ORV_SOAK_LIBRARY)) {
            std::fprintf(stderr, "cannot load the library: %s\n", m_library.error().c_str());
            return false;
        }
        const int threadsBefore = orv::test::ThreadCount();
        bool ok = true;
        {
            orv::test::TunnelRelay relay({"--udp"});
            if (!relay.ready()) {
                std::fprintf(stderr, "the tunnel relay did not start\n");
                return false;
            }
            m_library.SetOnErrorFunction(&ApiOnError);
            m_library.SetOnLogFunction(&ApiOnLog);
            m_library.SetVideoReceiverOnRender2(&ApiOnRender);
            m_library.SetVideoReceiverLightOnRender2(&ApiOnLight);
            configure(relay.udpPort());
            {
                std::lock_guard calls(m_propertyCalls);
                startSession();
            }
            m_peer.Init();
            m_peer.RunJoviraAudioSender();
            m_peer.RunJoviraVideoSender();
            m_peer.FeedMicrophone();
            const auto end = Clock::now() + m_length;
            RunSteps(end, {[this](auto e) { churn(e); }, [this](auto e) { quit(e); }, [this](auto e) { mixer(e); },
                           [this](auto e) { poller(e); }, [this](auto e) { feeder(e); },
                           [this](auto e) { external(e); }});
            m_peer.DeInit();
            set("jv_quit=1");
        }
        const int threadsAfter = orv::test::ThreadCount();
        m_library.SetVideoReceiverOnRender2(nullptr);
        m_library.SetVideoReceiverLightOnRender2(nullptr);
        std::printf("api: property calls %ld, quits %ld, errors reported %ld\n", g_api.calls.load(),
                    g_api.quits.load(), g_api.errors.load());
        std::printf("api: mix pulls %ld (%ld mixed), rendered %ld, previews %ld, copied out %ld\n",
                    g_api.pulls.load(), g_api.mixed.load(), g_api.rendered.load(), g_api.previews.load(),
                    g_api.copied.load());
        std::printf("api: fed %ld, external packets %ld answered, %ld saved\n", g_api.fed.load(),
                    g_api.externals.load(), g_api.saved.load());
        std::printf("api: threads %d at the start, %d after \"jv_quit\"\n", threadsBefore, threadsAfter);
        if (threadsAfter != threadsBefore) {
            std::fprintf(stderr, "api: threads left behind\n");
            ok = false;
        }
        if (g_api.mixed == 0 || g_api.rendered == 0) {
            std::fprintf(stderr, "api: no call went through: no mix or no picture\n");
            ok = false;
        }
        return ok;
    }

private:
    int set(const std::string& properties)
    {
        ++g_api.calls;
        return m_library.SetProperties(properties.c_str());
    }

    void configure(unsigned short relayPort)
    {
        m_common = ConferenceProperties(relayPort, 21000, m_ports);
        // The peer sends on channel 2's ports (and its preview is not sent).
        m_peer.SetProperties((m_common + "?s_dest_port=" + std::to_string(m_ports[1])).c_str());
        m_peer.SetGenerator(Tone(1000, 8000));
    }

    // The host's session: its microphone and camera sent on channel 1, the
    // peer heard on channel 2. Under the property-call lock.
    void startSession()
    {
        set(m_common);
        set("jv_start_audio_render=1");
        char count[32] = "jv_mic_counter";
        m_library.GetProperties(count, sizeof count - 1);
        set("mic_idx=0");
        set("jv_start_audio_capture=1");
        set("jv_enable_sender=1 1");
        set("jv_start_receiver=2 1");
        set("jv_receiver_clear_window=2 0");
    }

    // Receivers and previews of random channels start and stop.
    void churn(Clock::time_point end)
    {
        std::mt19937 random(3);
        while (Clock::now() < end) {
            {
                std::lock_guard calls(m_propertyCalls);
                const std::string c = std::to_string(1 + random() % kChannels);
                const std::string on = random() % 2 ? "1" : "0";
                if (random() % 2) {
                    set("jv_start_receiver=" + c + " " + on);
                    set("jv_receiver_clear_window=" + c + " 0");
                } else {
                    set("jv_start_receiver_light=" + c + " " + on);
                    set("jv_rl_clear_window=" + c + " 0");
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(random() % 40));
        }
    }

    // "jv_quit" from its own thread, then the session again; some rounds
    // record the call.
    void quit(Clock::time_point end)
    {
        orv::test::TempDir folder;
        std::mt19937 random(4);
        int round = 0;
        while (Clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1000 + random() % 2000));
            std::lock_guard calls(m_propertyCalls);
            set("jv_quit=1");
            ++g_api.quits;
            startSession();
            if (++round % 2) {
                set("jv_session_writter_filename=" + folder.file("call" + std::to_string(round) + ".ivc"));
                set("jv_start_session_writter=1");
            }
        }
    }

    void mixer(Clock::time_point end)
    {
        std::vector<short> out(480 * 2);
        Paced(end, std::chrono::milliseconds(10), [&] {
            ++g_api.pulls;
            g_api.mixed += m_library.GetOutputAudioSample(1, out.data(), 480, 48000, 2, 1) > 0;
        });
    }

    // A host that polls: copies every channel's picture out while commands
    // and "jv_quit" delete the render threads.
    void poller(Clock::time_point end)
    {
        std::vector<unsigned char> image(176 * 144 * 2);
        while (Clock::now() < end) {
            for (unsigned c = 1; c <= kChannels; ++c)
                g_api.copied += m_library.GetOutputVideoImage(c, image.data(), unsigned(image.size())) == 1;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    void feeder(Clock::time_point end)
    {
        std::vector<short> block(480);
        std::vector<unsigned char> picture(176 * 144 * 3 / 2);
        uint64_t first = 0;
        unsigned kbps = 200;
        auto next = Clock::now();
        while (Clock::now() < end) {
            for (unsigned i = 0; i < 480; ++i)
                block[i] = static_cast<short>(6000 * std::sin(2 * std::numbers::pi * 700.0 * double(first + i) / 48000));
            first += 480;
            m_library.PutInputAudioSample(block.data(), 480, 1, 48000, 1);
            ++g_api.fed;
            if (g_api.fed % 5 == 0) {
                uint8_t* planes[3] = {picture.data(), picture.data() + 176 * 144, picture.data() + 176 * 144 * 5 / 4};
                orv::test::CopyTestPicture(planes, std::array<int, 3>{176, 88, 88}.data(), 176, 144,
                                           int(g_api.fed / 5));
                int strides[3] = {176, 88, 88};
                m_library.PutInputVideoImage(planes, strides, 176, 144, 4);
                m_peer.FeedCamera();
                kbps = kbps >= 600 ? 200 : kbps + 25;
                m_peer.SetVideoSenderBitrate(kbps);
            }
            next += std::chrono::milliseconds(10);
            std::this_thread::sleep_until(next);
        }
    }

    void external(Clock::time_point end)
    {
        const unsigned char packet[32] = {'s', 'o', 'a', 'k'};
        Paced(end, std::chrono::milliseconds(5), [&] {
            // (answered: the tunnel took it; the library answers 0 for sent)
            g_api.externals += m_library.SendTunnelExternalPacket(packet, sizeof packet, 7000) != -2;
            g_api.saved += m_library.SaveExternalPacket(packet, sizeof packet, 1) == 0;
        });
    }

    const std::chrono::seconds m_length;
    jovira_host::JoviraExports m_library;
    std::array<uint16_t, kChannels> m_ports{};
    std::string m_common;
    Peer m_peer;
    std::mutex m_propertyCalls; // the host's promise: property calls never overlap
};

} // namespace

int main(int argc, char** argv)
{
    const long seconds = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 60;
    const std::string phases = argc > 2 ? argv[2] : "both";
    if (seconds <= 0 || (phases != "both" && phases != "endpoint" && phases != "api")) {
        std::fprintf(stderr, "usage: %s [SECONDS per phase] [endpoint|api|both]\n", argv[0]);
        return 2;
    }
    // The relay is the tree's Python tool.
    setenv("ORV_SOURCE_DIR", ORV_SOAK_SOURCE_DIR, 0);
    bool ok = true;
    if (phases != "api") {
        Soak soak{std::chrono::seconds(seconds)};
        ok = soak.Run() && ok;
    }
    if (phases != "endpoint") {
        ApiSoak soak{std::chrono::seconds(seconds)};
        ok = soak.Run() && ok;
    }
    std::printf("%s\n", ok ? "soak passed" : "soak FAILED");
    return ok ? 0 : 1;
}
