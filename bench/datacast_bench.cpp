// DataCast pacing: one transfer over loopback at a set bit rate, sender to
// receiver in one process. Reports the time of one pass against what the
// file's bytes should take at that rate (size x 8 / rate); pass_ratio near
// 1.0 is on rate. DATACAST_BENCH_MIB sets the file size (default 100 MiB,
// cut to 20 s a pass at the slower rates).
#include "FileReceiver.h"
#include "FileSender.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <unistd.h>

namespace {

struct Ended : IORV_DataCastEvents {
    std::mutex lock;
    std::condition_variable done;
    bool ended = false;
    void OnProgress(const char*, const char*) override {}
    void OnEnd(const char*, const char*) override
    {
        std::lock_guard guard(lock);
        ended = true;
        done.notify_all();
    }
    void OnClientEnd(const char*, const char*) override {}
    void OnStart(const char*, const char*) override {}
};

void BM_DataCastPass(benchmark::State& state)
{
    const int kbps = int(state.range(0));
    const char* mib = std::getenv("DATACAST_BENCH_MIB");
    // At most what the rate sends in 20 s a pass, so the slow rates end too.
    const int64_t size = std::min(int64_t(mib ? std::atoi(mib) : 100) << 20, int64_t(kbps) * 1000 / 8 * 20);
    const auto dir = std::filesystem::temp_directory_path() / ("datacast_bench_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string file = (dir / "payload.bin").string();
    {
        std::ofstream out(file, std::ios::binary);
        std::mt19937 random(7);
        std::vector<char> chunk(1 << 20);
        for (int64_t written = 0; written < size; written += int64_t(chunk.size())) {
            for (auto& c : chunk)
                c = char(random());
            out.write(chunk.data(), std::streamsize(std::min<int64_t>(int64_t(chunk.size()), size - written)));
        }
    }
    for (auto _ : state) {
        Ended senderEvents;
        CORV_FileReceiver receiver(static_cast<IORV_DataCastEvents*>(nullptr));
        receiver.SetDestinationPath(dir.string());
        receiver.SetLocalAddress("127.0.0.1");
        receiver.answerPort = 0;
        receiver.Start(1);
        CORV_FileSender sender(&senderEvents);
        sender.SetFileName(file);
        sender.SetDestinationAddress("127.0.0.1");
        sender.dataPort = receiver.BoundDataPort();
        sender.answerPort = 0;
        sender.bitrate = kbps;
        const auto begin = std::chrono::steady_clock::now();
        sender.Start(1);
        {
            std::unique_lock guard(senderEvents.lock);
            senderEvents.done.wait(guard, [&] { return senderEvents.ended; });
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        state.SetIterationTime(seconds);
        const double packets = double(sender.BlockCount());
        const double bytesPerPass = double(size) + packets * ORV_DataCastHeader::kSize;
        const double expected = bytesPerPass * 8 / (kbps * 1000.0);
        state.counters["pass_s"] = seconds / 3;
        state.counters["expected_pass_s"] = expected;
        state.counters["pass_ratio"] = seconds / 3 / expected;
        state.counters["payload_only_s"] = double(size) * 8 / (kbps * 1000.0);
    }
    std::filesystem::remove_all(dir);
}

} // namespace

BENCHMARK(BM_DataCastPass)->Arg(50000)->Arg(20000)->Arg(2000)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK_MAIN();
