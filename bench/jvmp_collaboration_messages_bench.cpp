// A chat text made only of "$" is the worst case of escaping: each byte
// grows to seven on the wire and shrinks back on receipt.  Both directions
// must stay linear in the text's length (run with growing lengths and
// compare the time per byte).
#include "TMessageM2M_SMS.h"
#include "TMessageM2M_SYNC3.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

namespace {

void ChatDollarsEncode(benchmark::State& state)
{
    TMessageM2M_SMS chat;
    chat.Text = std::string(static_cast<std::size_t>(state.range(0)), '$');
    for (auto _ : state)
        benchmark::DoNotOptimize(chat.Encode());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * state.range(0)));
}
BENCHMARK(ChatDollarsEncode)->Arg(7500)->Arg(15000)->Arg(30000)->Arg(60000);

void ChatDollarsDecode(benchmark::State& state)
{
    TMessageM2M_SMS chat;
    chat.Text = std::string(static_cast<std::size_t>(state.range(0)), '$');
    const std::string body = chat.Encode();
    for (auto _ : state) {
        const TMessageM2M_SMS decoded(body);
        benchmark::DoNotOptimize(decoded.Text().size());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * state.range(0)));
}
BENCHMARK(ChatDollarsDecode)->Arg(7500)->Arg(15000)->Arg(30000)->Arg(60000);

// The longest list body a peer can send within a frame: Base64 names keep
// every element to a fixed shape, so the cost is the number of users.
void SyncUsersDecode(benchmark::State& state)
{
    TMessageM2M_SYNC3 sync;
    for (int i = 0; i < state.range(0); ++i) {
        msg_m2m_sync_user user;
        user.Name = "Participant " + std::to_string(i);
        user.Id = i;
        user.Cchan = i + 1;
        user.Achan = i % 20;
        sync.Su.push_back(user);
    }
    const std::string body = sync.Encode();
    for (auto _ : state) {
        const TMessageM2M_SYNC3 decoded(body);
        benchmark::DoNotOptimize(decoded.Su.size());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(SyncUsersDecode)->Arg(100)->Arg(1000)->Arg(4000);

}  // namespace

BENCHMARK_MAIN();
