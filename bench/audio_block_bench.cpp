// The audio devices' per-block work: one 10 ms block through the echo
// canceller's capture and far-end paths and the microphone level. The capture
// callback's share of its period (10 ms here) should stay within 2 %: about
// 200 us a block for all of it.
#include "AudioLevel.h"
#include "WebRTCAEC.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

void CancellerBlock(benchmark::State& state) {
    const bool denoise = state.range(0) != 0;
    const bool agc = state.range(1) != 0;
    CORV_WebRTCAEC aec;
    aec.create(1, 2, denoise ? 2 : 0, agc);
    if (!aec.apm) {
        state.SkipWithError("no processor");
        return;
    }
    std::mt19937 random(3);
    std::uniform_int_distribution<int> noise(-6000, 6000);
    std::vector<int16_t> far(480 * 2), near(480);
    for (auto _ : state) {
        for (auto& s : far) s = static_cast<int16_t>(noise(random));
        for (size_t i = 0; i < 480; ++i) near[i] = static_cast<int16_t>(far[i * 2] / 2 + noise(random) / 8);
        aec.ProcessRender(far.data(), 480);
        aec.ProcessCapture(near.data(), 480);
        benchmark::DoNotOptimize(ORV_GetAudioVolume(near.data(), 480));
    }
    state.counters["share_of_period_%"] =
        benchmark::Counter(state.iterations() / 10000.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(CancellerBlock)->Args({0, 0})->Args({2, 1})->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
