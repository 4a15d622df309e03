// The miniaudio device's capture callback: one 20 ms period of 960 frames
// through the echo canceller, the hand-over and the level, timed per call.
// Counters: mean and 99.9th percentile as a share of the period (goal: at
// most 2 %), and the allocations made inside the device's own callback code
// after the first second of calls (goal: none). The endpoint here takes the
// samples and does nothing, so only the device's code is measured.
#include "MiniAudioCaptureRender.h"

#include "AllocationHook.h"
#include "JVEndPoint.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

class SilentEndPoint : public CORV_JVEndPoint {
public:
    ~SilentEndPoint() override { DeInit(); }
    void PutInputAudioSample(const short*, unsigned, unsigned, unsigned, int) override {}
};

void BM_MiniAudioCaptureCallback(benchmark::State& state)
{
    setenv("PULSE_SERVER", "unix:/nonexistent/orvanta-bench", 1); // never a real server
    constexpr unsigned kFrames = CORV_MiniAudioCaptureRender::kPeriodFrames;
    constexpr double kPeriodNs = 20e6;
    auto endpoint = std::make_shared<SilentEndPoint>();
    CORV_MiniAudioCaptureRender device(endpoint);
    device.SetAECType(1);
    // Host-fed capture: the device runs its capture path with no system device.
    device.StartCapture("external");
    std::vector<short> block(kFrames);
    for (unsigned i = 0; i < kFrames; ++i)
        block[i] = static_cast<short>(8000 * std::sin(2 * M_PI * 1000 * i / 48000.0));
    // The first second: buffers settle.
    for (int i = 0; i < 50; ++i)
        device.PutInputAudioSample(block.data(), kFrames);

    std::vector<double> times;
    times.reserve(1 << 16);
    std::atomic<long> allocations{0};
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        {
            const orv::test::AllocationCount counted(allocations);
            device.PutInputAudioSample(block.data(), kFrames);
        }
        times.push_back(std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    double sum = 0;
    for (double t : times)
        sum += t;
    const double mean = times.empty() ? 0 : sum / times.size();
    const double p999 = times.empty() ? 0 : times[std::min(times.size() - 1, times.size() * 999 / 1000)];
    state.counters["mean_pct_of_period"] = 100 * mean / kPeriodNs;
    state.counters["p999_pct_of_period"] = 100 * p999 / kPeriodNs;
    state.counters["allocations"] = static_cast<double>(allocations.load());
    device.StopCapture();
}
BENCHMARK(BM_MiniAudioCaptureCallback)->Iterations(3000);

} // namespace

BENCHMARK_MAIN();
