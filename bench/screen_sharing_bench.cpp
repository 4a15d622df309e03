// Screen sharing at 1920 x 1080: the sharer's frames per second with VP8
// (screen codec 5) coding and sending a screen whose top-left region changes
// every frame, alone and with two cores kept busy beside it (goal: at least
// 15 a second; allocations per picture: none), and the zlib block codec on its own with the same change.
#include "AllocationHook.h"
#include "ImageManager.h"
#include "ScreenSharing.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr unsigned kW = 1920, kH = 1080;
constexpr unsigned kCodedH = 1088;
constexpr unsigned kRegion = 320; // side of the changing square

// A text-like screen: stripes and a grid of glyph-sized marks.
std::vector<uint8_t> ScreenY(unsigned w, unsigned h)
{
    std::vector<uint8_t> y(size_t{w} * h);
    for (unsigned r = 0; r < h; ++r)
        for (unsigned c = 0; c < w; ++c)
            y[size_t{r} * w + c] = static_cast<uint8_t>(((r / 18) % 2 ? 235 : 225) - ((c % 9 < 6 && r % 18 < 12) ? 180 : 0));
    return y;
}

void ChangeRegion(uint8_t* plane, unsigned stride, unsigned bytesPerPixel, int frame)
{
    for (unsigned r = 0; r < kRegion; ++r)
        std::memset(plane + size_t{r} * stride, (frame * 37) & 0xFF, kRegion * bytesPerPixel);
}

// Threads that keep cores busy while they live.
class BusyCores {
public:
    explicit BusyCores(int n)
    {
        for (int i = 0; i < n; ++i)
            threads_.emplace_back([this] {
                volatile unsigned long spin = 0;
                while (!stop_.load(std::memory_order_relaxed))
                    spin = spin + 1;
            });
    }
    ~BusyCores()
    {
        stop_.store(true);
        for (auto& t : threads_)
            t.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

void SharerVP8(benchmark::State& state)
{
    const BusyCores busy(static_cast<int>(state.range(0)));
    CORV_ScreenSharing sharing(true);
    sharing.SetVideoCodec(ORV_SC_VP8);
    sharing.SetDestinationAddress("127.0.0.1");
    sharing.destinationPort = 9; // discard: nothing listens
    sharing.SetBitrate(2000);
    if (sharing.Init() != 0) {
        state.SkipWithError("set-up failed");
        return;
    }
    std::vector<uint8_t> image(size_t{kW} * kCodedH * 3 / 2, 128);
    const std::vector<uint8_t> y = ScreenY(kW, kCodedH);
    std::memcpy(image.data(), y.data(), y.size());
    unsigned char* planes[3] = {image.data(), image.data() + size_t{kW} * kCodedH,
                                image.data() + size_t{kW} * kCodedH * 5 / 4};
    int strides[3] = {static_cast<int>(kW), static_cast<int>(kW / 2), static_cast<int>(kW / 2)};
    int frame = 0;
    auto one = [&] {
        ChangeRegion(planes[0], kW, 1, frame++);
        const unsigned n = sharing.ScreenEncodeImage(planes, strides, kW, kCodedH, ORV_IMG_I420, 4);
        if (n > 0 && n != CORV_ImageManager::kRefused)
            sharing.SendScreenImage(kW, kH, n);
    };
    for (int i = 0; i < 5; ++i) // buffers settle
        one();
    orv::test::countedAllocations = 0;
    for (auto _ : state) {
        const orv::test::AllocationCount counted;
        one();
    }
    state.counters["allocations_per_picture"] =
        static_cast<double>(orv::test::countedAllocations.load()) / static_cast<double>(state.iterations());
    state.SetItemsProcessed(state.iterations());
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(SharerVP8)->ArgName("busy_cores")->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BlockCodecZlib(benchmark::State& state)
{
    CORV_ImageManager codec(100, 100);
    codec.SetVideoCodec(ORV_SC_ZLIB);
    std::vector<uint8_t> bgra(size_t{2000} * 1100 * 4);
    const std::vector<uint8_t> y = ScreenY(2000, 1100);
    for (size_t i = 0; i < y.size(); ++i)
        std::memset(&bgra[i * 4], y[i], 4);
    ORV_BITMAPINFOHEADER info{kW, kH, 32, 4, kW * kH * 4};
    // The first pass codes every block; the measured ones code the change.
    codec.Encode(info, bgra.data(), 0, 0xFFFFFFFFu);
    int frame = 0;
    for (auto _ : state) {
        ChangeRegion(bgra.data(), 2000 * 4, 4, frame++);
        ORV_BITMAPINFOHEADER i = info;
        benchmark::DoNotOptimize(codec.Encode(i, bgra.data(), 0, 2000u * 1000 / 8 / 20));
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BlockCodecZlib)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
