// The copy-out exports of libjovira against memcpy of the same bytes: the
// host that polls for pictures instead of being called copies the latest
// image of a channel's render thread with ORV_AVC_GetOutputVideoImage, which
// takes the render thread's image lock around one copy. The library is loaded
// as a host loads it, through its exports only.
#include "JVVideoTestSupport.h"
#include "jovira_exports.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

jovira_host::JoviraExports& Library()
{
    static jovira_host::JoviraExports library;
    if (!library.loaded()) {
        const char* path = std::getenv("JOVIRA_LIBRARY");
        library.Load(path ? path : JOVIRA_DEFAULT_LIBRARY);
    }
    return library;
}

// The receiver of channel 1 at W x H, 4:2:0: its render thread holds the
// image that the export copies out (black until a picture arrives).
void GetOutputVideoImage(benchmark::State& state)
{
    auto& library = Library();
    if (!library.loaded()) {
        state.SkipWithError(library.error().c_str());
        return;
    }
    const int width = int(state.range(0));
    const int height = int(state.range(1));
    const std::string properties = "r_image_width=" + std::to_string(width) + "?r_image_height=" +
                                   std::to_string(height) + "?r_image_fourcc=4?r_image_fps=20?conference_channels=1" +
                                   "?r_local_address=127.0.0.1?r_local_port=1 " + std::to_string(orv::test::FreeEvenUdpPort());
    if (library.SetProperties(properties.c_str()) != 0 || library.SetProperties("jv_start_receiver=1 1") != 0) {
        state.SkipWithError("the receiver did not start");
        return;
    }
    std::vector<unsigned char> out(size_t(width) * height * 2);
    if (library.GetOutputVideoImage(1, out.data(), unsigned(out.size())) != 1) {
        state.SkipWithError("no image to copy");
        library.SetProperties("jv_quit=1");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(library.GetOutputVideoImage(1, out.data(), unsigned(out.size())));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * width * height * 3 / 2);
    library.SetProperties("jv_quit=1");
}
BENCHMARK(GetOutputVideoImage)->Args({352, 288})->Args({640, 480})->Args({1280, 720})->Unit(benchmark::kMicrosecond);

// The same bytes with memcpy: the floor of any copy-out.
void Memcpy(benchmark::State& state)
{
    const size_t bytes = size_t(state.range(0)) * size_t(state.range(1)) * 3 / 2;
    std::vector<unsigned char> in(bytes, 16), out(bytes);
    for (auto _ : state) {
        std::memcpy(out.data(), in.data(), bytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}
BENCHMARK(Memcpy)->Args({352, 288})->Args({640, 480})->Args({1280, 720})->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
