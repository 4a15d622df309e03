// The miniaudio device's capture callback: one 20 ms period of 960 frames
// through the echo canceller, the hand-over and the level, timed per call.
// Counters: mean and 99.9th percentile as a share of the period (goal: at
// most 2 %), and the allocations made inside the device's own callback code
// after the first second of calls (goal: none). The endpoint here takes the
// samples and does nothing, so only the device's code is measured.
#include "MiniAudioCaptureRender.h"

#include "JVEndPoint.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

// The malloc hook (below): counts allocations while armed, on the armed
// thread only.
thread_local bool hookArmed = false;
std::atomic<long> hookedAllocations{0};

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
    hookedAllocations = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        hookArmed = true;
        device.PutInputAudioSample(block.data(), kFrames);
        hookArmed = false;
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
    state.counters["allocations"] = static_cast<double>(hookedAllocations.load());
    device.StopCapture();
}
BENCHMARK(BM_MiniAudioCaptureCallback)->Iterations(3000);

} // namespace

// The hook itself: the C allocator's entry points, passed on to glibc's own.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);

void* malloc(std::size_t size)
{
    if (hookArmed)
        ++hookedAllocations;
    return __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size)
{
    if (hookArmed)
        ++hookedAllocations;
    return __libc_calloc(count, size);
}

void* realloc(void* p, std::size_t size)
{
    if (hookArmed)
        ++hookedAllocations;
    return __libc_realloc(p, size);
}
}

BENCHMARK_MAIN();
