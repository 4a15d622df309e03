// Packets per second through the receive path (socket stack, FEC step,
// sequence extension, reordering, frame reassembly) with 5 % of the packets
// swapped with their successor, and heap allocations per packet (malloc and
// its kin, counted on the receiving thread only while it receives).

#include "AllocationHook.h"
#include "CNetwork.h"
#include "TunnelStack.h"
#include "ORV_ByteOrder.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

using orv::test::countedAllocations;

class OneStack : public IORV_SocketStackFactory {
public:
    std::shared_ptr<CORV_TunnelStack> stack = std::make_shared<CORV_TunnelStack>();
    std::shared_ptr<IORV_SocketStack> AddSocketStack(unsigned short) override { return stack; }
    void ReleaseSocketStack(std::shared_ptr<IORV_SocketStack>) override {}
};

// Frames of two packets, 5 % of the packets swapped with the next one.
std::vector<std::vector<unsigned char>> MakeStream(unsigned packets)
{
    std::mt19937 rnd(1);
    std::vector<std::vector<unsigned char>> out;
    for (unsigned i = 0; i < packets; ++i) {
        std::vector<unsigned char> p(12 + 400, static_cast<unsigned char>(i));
        p[0] = 0x80;
        p[1] = static_cast<unsigned char>(117 | (i % 2 ? 0x80 : 0));
        orv::bytes::StoreBE16(&p[2], static_cast<uint16_t>(i));
        orv::bytes::StoreBE32(&p[4], (i / 2) * 100 + (i % 2));
        orv::bytes::StoreBE32(&p[8], 0xABCD);
        out.push_back(std::move(p));
    }
    for (unsigned i = 4; i + 1 < packets; ++i) {
        if (rnd() % 100 < 5) {
            std::swap(out[i], out[i + 1]);
            ++i;
        }
    }
    return out;
}

void ReceivePath(benchmark::State& state)
{
    constexpr unsigned kBatch = 200; // within the stack's queue of 400
    auto factory = std::make_shared<OneStack>();
    CORV_NetworkReceiver receiver;
    receiver.SetTunnel(factory);
    receiver.Init(2000, nullptr, false);
    CORV_Packet frame(8192);
    // 65536 packets: the stream repeats seamlessly across the sequence wrap.
    const auto stream = MakeStream(65536);
    size_t next = 0;
    unsigned long long packets = 0, startAllocations = 0;
    bool warm = false;
    for (auto _ : state) {
        for (unsigned i = 0; i < kBatch; ++i, ++next) {
            const auto& p = stream[next % stream.size()];
            factory->stack->AddPacketToReceiveQueue(
                CORV_TunnelPacket(p.data(), static_cast<unsigned>(p.size()), 2000));
        }
        frame.payloadType = 117;
        {
            const orv::test::AllocationCount counted;
            while (receiver.Receive(frame, 0) != ORV_NET_NOTHING) {
            }
        }
        packets += kBatch;
        if (!warm) {
            warm = true;
            startAllocations = static_cast<unsigned long long>(countedAllocations.load());
            packets = 0;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kBatch);
    state.counters["allocs_per_packet"] =
        packets ? static_cast<double>(static_cast<unsigned long long>(countedAllocations.load()) - startAllocations) / static_cast<double>(packets) : 0;
    unsigned total = 0, lost = 0;
    receiver.GetPacketLost(&total, &lost);
    state.counters["lost"] = lost;
}
BENCHMARK(ReceivePath);

} // namespace

BENCHMARK_MAIN();
