// The speaker mix of a 20-channel conference, which runs on the audio
// device's real-time thread once per 10 ms period: its goal is at most 2 % of
// the period (200 us a call).
//   Mix20         the summing, gain and clipping of 20 channels alone;
//   SpeakerPull20 the whole pull (ring reads of 20 live Opus receivers fed
//                 over loopback by 20 senders of this process, voice
//                 detection, mix, resampling to the device), one call every
//                 10 ms; "answered_%" is the share of calls that mixed.
#include "JVEndPoint.h"

#include "JVConnectionTestSupport.h"
#include "JVVideoTestSupport.h"

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cmath>
#include <memory>
#include <numbers>
#include <thread>
#include <vector>

namespace {

constexpr unsigned kChannels = 20;

void Mix20(benchmark::State& state)
{
    const unsigned need = static_cast<unsigned>(state.range(0));
    std::vector<std::vector<short>> storage(kChannels, std::vector<short>(need));
    const short* buffers[kChannels];
    bool got[kChannels];
    for (unsigned k = 0; k < kChannels; ++k) {
        for (unsigned i = 0; i < need; ++i)
            storage[k][i] = static_cast<short>(1500 * std::sin(0.01 * (k + 1) * i));
        buffers[k] = storage[k].data();
        got[k] = true;
    }
    std::vector<short> out(need);
    const float gain = state.range(1) ? 0.8f : 1.0f;
    for (auto _ : state) {
        CORV_JVEndPoint::Mix(buffers, got, 4, need, gain, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["share_of_period_%"] =
        benchmark::Counter(state.iterations() / 10000.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(Mix20)->Args({480, 0})->Args({480, 1})->Unit(benchmark::kMicrosecond);

class Receiver : public CORV_JVEndPoint {
public:
    ~Receiver() override { DeInit(); }
};

void SpeakerPull20(benchmark::State& state)
{
    std::array<uint16_t, kChannels> ports{};
    std::string properties = "audio_codec_idx=6?r_local_address=127.0.0.1?s_dest_address=127.0.0.1";
    for (unsigned k = 0; k < kChannels; ++k) {
        ports[k] = orv::test::FreeEvenUdpPort();
        properties += "?r_local_port=" + std::to_string(k + 1) + " " + std::to_string(ports[k]);
    }
    Receiver receiver;
    properties += "?s_dest_port=" + std::to_string(ports[4]);
    receiver.SetProperties(properties.c_str());
    for (unsigned k = 0; k < kChannels; ++k)
        receiver.RunJoviraAudioReceiver(k);
    std::vector<std::unique_ptr<orv::test::TestConnection>> senders;
    for (unsigned k = 0; k < kChannels; ++k) {
        auto s = std::make_unique<orv::test::TestConnection>();
        s->SetProperties(("audio_codec_idx=6?s_dest_address=127.0.0.1?s_dest_port=" + std::to_string(ports[k])).c_str());
        const double hz = 330.0 + 170.0 * k;
        s->SetGenerator([hz](short* out, unsigned count, uint64_t first, unsigned rate) {
            for (unsigned i = 0; i < count; ++i)
                out[i] = static_cast<short>(1500 * std::sin(2 * std::numbers::pi * hz * double(first + i) / rate));
        });
        s->RunJoviraAudioSender();
        s->FeedMicrophone();
        senders.push_back(std::move(s));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the rings fill

    // A 48 kHz stereo device of 10 ms periods.
    std::vector<short> out(480 * 2);
    long long times[kChannels];
    unsigned answered = 0;
    auto next = std::chrono::steady_clock::now();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        answered += receiver.GetOutputAudioSample(1, out.data(), 480, 48000, 2, 1, times);
        const auto spent = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(std::chrono::duration<double>(spent).count());
        next += std::chrono::milliseconds(10);
        std::this_thread::sleep_until(next);
    }
    state.counters["answered_%"] = 100.0 * answered / double(state.iterations());
    state.counters["share_of_period_%"] =
        benchmark::Counter(state.iterations() / 10000.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    for (auto& s : senders)
        s->StopJoviraAudioSender();
}
BENCHMARK(SpeakerPull20)->UseManualTime()->Iterations(500)->Unit(benchmark::kMicrosecond);

} // namespace
BENCHMARK_MAIN();
