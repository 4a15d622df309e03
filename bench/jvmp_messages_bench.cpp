// Cost of the typed views: building, copying, encoding and decoding the
// largest message class and the participant entry that lists repeat.
#include "message_classes.h"
#include "msg_m2m_enter_element_4.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

// Inputs are prepared ahead of the timed loops, so the measured time covers only the operation
// itself, and results go to DoNotOptimize so that the compiler cannot drop the work. The decode
// cases get their text from Encode of the same class, which keeps it in step with the field
// layout.
void ConfigReplyDefault(benchmark::State& state)
{
    for (auto _ : state) {
        TMessageM2M_CONFIG_REPLY_4 reply;
        benchmark::DoNotOptimize(reply);
    }
}
BENCHMARK(ConfigReplyDefault);

void ConfigReplyDecode(benchmark::State& state)
{
    const std::string body = TMessageM2M_CONFIG_REPLY_4().Encode();
    for (auto _ : state) {
        // Built anew on each pass, so the time includes constructing and destroying the message as
        // well as parsing the body.
        const TMessageM2M_CONFIG_REPLY_4 reply(body);
        benchmark::DoNotOptimize(reply.VideoChannel());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(ConfigReplyDecode);

void ConfigReplyEncode(benchmark::State& state)
{
    const TMessageM2M_CONFIG_REPLY_4 reply;
    for (auto _ : state)
        benchmark::DoNotOptimize(reply.Encode());
}
BENCHMARK(ConfigReplyEncode);

void ParticipantCopy(benchmark::State& state)
{
    msg_m2m_enter_element_4 element;
    element.UserNameUNI = "Participant";
    for (auto _ : state) {
        msg_m2m_enter_element_4 copy(element);
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(ParticipantCopy);

// A participant list as the engine reads it: one entry decoded per piece.
void ParticipantListDecode(benchmark::State& state)
{
    msg_m2m_enter_element_4 element;
    element.UserNameUNI = "Participant";
    const std::string text = element.Encode();
    for (auto _ : state) {
        std::vector<msg_m2m_enter_element_4> list;
        // One allocation up front keeps regrowth, which would relocate entries already decoded,
        // out of the per-entry cost.
        list.reserve(static_cast<std::size_t>(state.range(0)));
        for (int i = 0; i < state.range(0); ++i)
            list.emplace_back(text);
        benchmark::DoNotOptimize(list.data());
    }
    // Counts entries, not lists: 1,000 passes at 500 give 500,000 items, so the rates for both
    // list sizes compare directly.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(ParticipantListDecode)->Arg(20)->Arg(500);

}  // namespace
BENCHMARK_MAIN();
