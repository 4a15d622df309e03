// One 1920 x 1080 screen picture through XShm into a bottom-row-first bitmap
// context (goal: at most 10 ms a frame), as the display calls give it and as
// the screen capture's pass takes it, beside FFmpeg's x11grab reading the
// same Xvfb. Starts an Xvfb of its own.
#include "CoreGraphics.h"
#include "WindowUtilities.h"
#include "XvfbServer.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <vector>

namespace {

constexpr int kWidth = 1920, kHeight = 1080;

XvfbServer& server()
{
    static XvfbServer xvfb(kWidth, kHeight);
    return xvfb;
}

// A bitmap context over a whole-screen buffer, as the capture makes one.
CGContextRef screenContext(std::vector<uint32_t>& buffer)
{
    buffer.assign(size_t(kWidth) * kHeight, 0);
    return CGBitmapContextCreate(buffer.data(), kWidth, kHeight, 8, 4 * kWidth, CGColorSpaceCreateDeviceRGB(),
                                 kCGImageAlphaPremultipliedFirst | kCGBitmapByteOrder32Little);
}

void BM_ScreenPicture(benchmark::State& state)
{
    if (!server().running()) {
        state.SkipWithError("Xvfb did not start");
        return;
    }
    std::vector<uint32_t> buffer;
    CGContextRef context = screenContext(buffer);
    CGDirectDisplayID display = CGMainDisplayID();
    // The first pictures set up the shared memory and wake the server up.
    for (int i = 0; i < 20; ++i)
        CGDisplayCreateImageForRect(display, CGRectMake(0, 0, kWidth, kHeight));
    for (auto _ : state) {
        CGImageRef image = CGDisplayCreateImageForRect(display, CGRectMake(0, 0, kWidth, kHeight));
        CGContextSaveGState(context);
        CGContextTranslateCTM(context, 0, kHeight);
        CGContextScaleCTM(context, 1, -1);
        CGContextDrawImage(context, CGRectMake(0, 0, kWidth, kHeight), image);
        CGContextRestoreGState(context);
        benchmark::DoNotOptimize(buffer.data());
    }
    CGContextRelease(context);
}
BENCHMARK(BM_ScreenPicture)->MinTime(2)->Unit(benchmark::kMillisecond);

// The capture pass's picture step: the shared area (bottom-left, the whole
// main display here) black-filled, then each display's part drawn in.
void BM_CapturePassPicture(benchmark::State& state)
{
    if (!server().running()) {
        state.SkipWithError("Xvfb did not start");
        return;
    }
    std::vector<uint32_t> buffer;
    CGContextRef context = screenContext(buffer);
    const CGRect main = CGDisplayBounds(CGMainDisplayID());
    for (int i = 0; i < 20; ++i)
        GetScreenShot(context, main, main);
    for (auto _ : state) {
        if (!GetScreenShot(context, main, main)) {
            state.SkipWithError("no picture");
            break;
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    CGContextRelease(context);
}
BENCHMARK(BM_CapturePassPicture)->MinTime(2)->Unit(benchmark::kMillisecond);

// FFmpeg grabbing 100 frames of the same screen; the time is per frame.
void BM_FfmpegX11Grab(benchmark::State& state)
{
    if (!server().running()) {
        state.SkipWithError("Xvfb did not start");
        return;
    }
    const std::string command = "ffmpeg -loglevel error -f x11grab -framerate 1000 -video_size 1920x1080 -i "
        + server().display() + " -frames:v 100 -f null - </dev/null";
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
        std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(took.count() / 100);
    }
}
BENCHMARK(BM_FfmpegX11Grab)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
