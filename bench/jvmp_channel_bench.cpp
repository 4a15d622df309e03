// The secure channel's costs: round trips of the whole transport over
// loopback TLS against a bare TLS echo of the same bytes (goal: at most 5x,
// with no page fault and at most the delivered message's one allocation per
// message on the io thread), and the frame reader on one 1 MiB frame in
// 64 KB pieces and on one read of many small frames (both should grow
// linearly).
#include "AllocationHook.h"
#include "asio_talk.h"
#include "tls_config.h"
#include "wsp_talk.h"
#include "wsp_chan.h"
#include "wsp_tls.h"

#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <asio/read.hpp>
#include <asio/ssl.hpp>
#include <asio/write.hpp>
#include <benchmark/benchmark.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>

namespace {

using orv::test::allocationCounter;

// OpenSSL's own allocations (its record layer allocates for every record
// it writes) are counted apart from the transport's.
std::atomic<long> tlsAllocations{0};
thread_local bool countTls = false;

void* TlsMalloc(std::size_t size, const char*, int)
{
    if (countTls)
        ++tlsAllocations;
    orv::test::allocationUncounted = true;
    void* p = std::malloc(size);
    orv::test::allocationUncounted = false;
    return p;
}
void* TlsRealloc(void* p, std::size_t size, const char*, int)
{
    if (countTls)
        ++tlsAllocations;
    orv::test::allocationUncounted = true;
    void* q = std::realloc(p, size);
    orv::test::allocationUncounted = false;
    return q;
}
void TlsFree(void* p, const char*, int) { std::free(p); }
// Before OpenSSL allocates anything.
const bool tlsHooked = CRYPTO_set_mem_functions(TlsMalloc, TlsRealloc, TlsFree) == 1;

using Clock = std::chrono::steady_clock;
constexpr char kPassword[] = "bench-password";

const std::string& Fixtures()
{
    static const std::string folder = [] {
        const auto dir = std::filesystem::temp_directory_path() / "jvmp_channel_bench_tls";
        std::filesystem::create_directories(dir);
        const std::string command = std::string("sh ") + ORV_SOURCE_DIR + "/messaging/tests/tls_fixtures.sh " +
                                    dir.string() + " " + kPassword + " >/dev/null";
        if (std::system(command.c_str()) != 0)
            std::abort();
        return dir.string();
    }();
    return folder;
}

// A TLS peer on 127.0.0.1: with framing it acknowledges every frame and
// echoes data frames; without it echoes raw bytes.
class EchoPeer {
public:
    explicit EchoPeer(bool framed) : framed_(framed), context_(asio::ssl::context::tls_server)
    {
        context_.use_certificate_chain_file(Fixtures() + "/server.pem");
        context_.use_private_key_file(Fixtures() + "/leaf.key", asio::ssl::context::pem);
        thread_ = std::thread([this] { Serve(); });
    }
    ~EchoPeer()
    {
        io_.stop();
        thread_.join();
    }
    unsigned short port() const { return acceptor_.local_endpoint().port(); }

private:
    void Serve()
    {
        asio::ssl::stream<asio::ip::tcp::socket> stream(io_, context_);
        std::error_code error;
        acceptor_.accept(stream.next_layer(), error);
        if (error)
            return;
        stream.next_layer().set_option(asio::ip::tcp::no_delay(true));
        stream.handshake(asio::ssl::stream_base::server, error);
        std::string header(16, '\0');
        while (!error) {
            if (!framed_) {
                char bytes[4096];
                const std::size_t n = stream.read_some(asio::buffer(bytes), error);
                if (!error)
                    asio::write(stream, asio::buffer(bytes, n), error);
                continue;
            }
            asio::read(stream, asio::buffer(header), error);
            if (error)
                break;
            std::string frame = header;
            frame.resize(16 + wspFrame::LoadLE32(header.data() + 12));
            asio::read(stream, asio::buffer(frame.data() + 16, frame.size() - 16), error);
            const auto type = static_cast<std::int32_t>(wspFrame::LoadLE32(header.data() + 8));
            if (error || type == wspFrame::kTypeAck)
                continue;
            std::string answer = wspTips::wspShakeReply(frame, wspFrame::kAckPayload);
            if (type == wspFrame::kTypeData)
                answer += wspFrame::Build(wspFrame::LoadLE32(header.data() + 4), 0, frame.substr(16));
            asio::write(stream, asio::buffer(answer), error);
        }
    }

    bool framed_;
    asio::io_context io_;
    asio::ssl::context context_;
    asio::ip::tcp::acceptor acceptor_{io_, {asio::ip::make_address("127.0.0.1"), 0}};
    std::thread thread_;
};

void Percentiles(benchmark::State& state, std::vector<double>& us)
{
    if (us.empty())
        return;
    std::sort(us.begin(), us.end());
    state.counters["p50_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
    state.counters["msgs_per_s"] = benchmark::Counter(static_cast<double>(us.size()), benchmark::Counter::kIsRate);
}

// What the owner waits on; the handler captures one pointer, so invoking
// it costs the transport nothing of the bench's own.
struct Arrivals {
    std::mutex mutex;
    std::condition_variable arrived;
    int received = 0;
};

long MinorFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// Points the io thread's allocation counter at counter (null disarms).
void CountIoAllocations(AsioTalk& talk, std::atomic<long>* counter)
{
    std::promise<void> done;
    asio::post(talk.Manager().Io(), [&] {
        allocationCounter = counter;
        countTls = counter != nullptr;
        done.set_value();
    });
    done.get_future().wait();
}

// Counters beside the times, over the measured messages only (after the
// connection and 200 messages of warm-up): allocations per message on the
// sending thread (CommSend) and on the io thread (the whole round trip: the
// frame, its acknowledgement, the reply and its delivery), OpenSSL's own on
// the io thread apart, and page faults of the process per message.
void BM_ChannelRoundTripTls(benchmark::State& state)
{
    EchoPeer peer(true);
    TTLSConfig config = orv::network::initTlsConfig(Fixtures() + "/certs");
    config.keyPassword = kPassword;
    AsioTalk talk(&config);
    Arrivals arrivals;
    talk.events.OnMSG = [a = &arrivals](TwspRXPacket) {
        {
            std::lock_guard lock(a->mutex);
            ++a->received;
        }
        a->arrived.notify_one();
    };
    const TwspChanIPinfo target{"127.0.0.1", peer.port()};
    const TwspTXPacket packet{30000, std::string(static_cast<std::size_t>(state.range(0)), 'm'), 0, 0};
    int sent = 0;
    auto roundTrip = [&] {
        talk.CommSend(target, packet);
        ++sent;
        std::unique_lock lock(arrivals.mutex);
        arrivals.arrived.wait(lock, [&] { return arrivals.received == sent; });
    };
    for (int i = 0; i < 200; ++i)
        roundTrip();

    std::vector<double> us;
    us.reserve(static_cast<std::size_t>(state.max_iterations));
    std::atomic<long> sendAllocations{0}, ioAllocations{0};
    tlsAllocations = 0;
    CountIoAllocations(talk, &ioAllocations);
    const long faults = MinorFaults();
    for (auto _ : state) {
        const auto start = Clock::now();
        allocationCounter = &sendAllocations;
        talk.CommSend(target, packet);
        allocationCounter = nullptr;
        ++sent;
        std::unique_lock lock(arrivals.mutex);
        arrivals.arrived.wait(lock, [&] { return arrivals.received == sent; });
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    const double messages = static_cast<double>(std::max<std::size_t>(us.size(), 1));
    state.counters["faults_per_msg"] = static_cast<double>(MinorFaults() - faults) / messages;
    CountIoAllocations(talk, nullptr);
    state.counters["send_allocs_per_msg"] = static_cast<double>(sendAllocations) / messages;
    state.counters["io_allocs_per_msg"] = static_cast<double>(ioAllocations) / messages;
    if (tlsHooked)
        state.counters["tls_allocs_per_msg"] = static_cast<double>(tlsAllocations.exchange(0)) / messages;
    Percentiles(state, us);
}
BENCHMARK(BM_ChannelRoundTripTls)->Arg(64)->Arg(4096)->UseRealTime();

void BM_BareTlsEchoRoundTrip(benchmark::State& state)
{
    EchoPeer peer(false);
    asio::io_context io;
    asio::ssl::context context(asio::ssl::context::tls_client);
    asio::ssl::stream<asio::ip::tcp::socket> stream(io, context);
    stream.next_layer().connect({asio::ip::make_address("127.0.0.1"), peer.port()});
    stream.next_layer().set_option(asio::ip::tcp::no_delay(true));
    stream.handshake(asio::ssl::stream_base::client);
    // The same bytes as a framed message: header and payload.
    std::string message(16 + static_cast<std::size_t>(state.range(0)), 'm');
    std::vector<double> us;
    for (auto _ : state) {
        const auto start = Clock::now();
        asio::write(stream, asio::buffer(message));
        asio::read(stream, asio::buffer(message));
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    Percentiles(state, us);
}
BENCHMARK(BM_BareTlsEchoRoundTrip)->Arg(64)->Arg(4096)->UseRealTime();

// ---- the frame reader ------------------------------------------------------

struct Reader {
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
    TwspChan chan{&io, false};
    std::size_t delivered = 0;
    Reader()
    {
        chan.SetCompress(false);
        chan.FOnSockStr = [this](TwspChan*, TwspRXPacket p) { delivered += p.Payload.size(); };
    }
};

void BM_ReadLargeFrameIn64KPieces(benchmark::State& state)
{
    Reader reader;
    const std::string frame = wspFrame::Build(0, 0, std::string(static_cast<std::size_t>(state.range(0)), 'x'));
    for (auto _ : state) {
        for (std::size_t at = 0; at < frame.size(); at += 65536)
            reader.chan.OnRead(frame.substr(at, 65536));
    }
    benchmark::DoNotOptimize(reader.delivered);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.size()));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ReadLargeFrameIn64KPieces)->RangeMultiplier(2)->Range(128 << 10, 1 << 20)->Complexity();

void BM_ReadManySmallFramesInOneRead(benchmark::State& state)
{
    Reader reader;
    std::string stream;
    for (int i = 0; i < state.range(0); ++i)
        stream += wspFrame::Build(0, 0, "a small conference message");
    for (auto _ : state)
        reader.chan.OnRead(stream);
    benchmark::DoNotOptimize(reader.delivered);
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ReadManySmallFramesInOneRead)->RangeMultiplier(2)->Range(512, 4096)->Complexity();

}  // namespace

BENCHMARK_MAIN();
