// Speed of the message body codec: a typical body both ways, and escaping a
// body made only of separators (which must stay linear in its size).
#include "field_table.h"
#include "message_serializer_operator.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

using namespace MessageSerializerOperator;

// 15 fields, about 2 KB of body text.
#define TMessageBench_FIELDS(POS, NAMED)                        \
    POS(SrcId,    0, MPT_INT,         -1)                       \
    POS(DstId,    1, MPT_INT,         -1)                       \
    POS(Cookie,   2, MPT_INT64,       0)                        \
    POS(Active,   3, MPT_BOOL,        false)                    \
    POS(Name,     4, MPT_STRING,      "")                       \
    POS(Title,    5, MPT_STRING,      "")                       \
    POS(Start,    6, MPT_DATE_DASH,   orv_time_point{})         \
    POS(Channels, 7, MPT_INT_LIST,    MSG_DEL, {})              \
    POS(Members,  8, MPT_STRING_LIST, MSG_DEL, {})              \
    POS(Notes,    9, MPT_STRING,      "")                       \
    NAMED(port,      MPT_INT,         0)                        \
    NAMED(secret,    MPT_BASE64,      "")                       \
    NAMED(end,       MPT_DATE_UTC,    orv_time_point{})         \
    NAMED(extra1,    MPT_STRING,      "")                       \
    NAMED(extra2,    MPT_STRING,      "")

ORV_MESSAGE_CLASS(TMessageBench, 0, 10, true, TMessageBench_FIELDS)
ORV_DEFINE_MESSAGE_FIELDS(TMessageBench, TMessageBench_FIELDS)

namespace {

void fill(TMessageBench& m)
{
    m.SrcId = 17;
    m.DstId = 4242;
    m.Cookie = 9876543210LL;
    m.Active = true;
    m.Name = "Conference room ~ east wing $ floor 3";
    m.Title = std::string(200, 't') + "?=";
    m.Start = orv_time_point(std::chrono::microseconds(1709622489123000));
    m.Channels = std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
    std::vector<std::string> members;
    for (int i = 0; i < 30; ++i)
        members.push_back("participant-" + std::to_string(i));
    m.Members = members;
    m.Notes = std::string(600, 'n');
    m.port = 60000;
    m.secret = std::string(300, 's');
    m.end = orv_time_point(std::chrono::microseconds(1709626089123000));
    m.extra1 = std::string(150, 'x') + "a=b?c";
    m.extra2 = std::string(150, 'y');
}

void BM_EncodeDecode2KBody(benchmark::State& state)
{
    TMessageBench out;
    fill(out);
    TMessageBench in;
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string body = out.Encode();
        in.Decode(body);
        bytes = body.size();
        benchmark::DoNotOptimize(in.Notes());
    }
    state.counters["body_bytes"] = static_cast<double>(bytes);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_EncodeDecode2KBody);

// Every byte a separator: each one grows into a seven-byte token.
void BM_EscapeSeparators(benchmark::State& state)
{
    TMessageBench m;
    const std::string pattern = "$\xA7~\xA3?=";
    std::string value;
    while (value.size() < static_cast<std::size_t>(state.range(0)))
        value += pattern;
    value.resize(static_cast<std::size_t>(state.range(0)));
    m.extra1 = value;
    for (auto _ : state)
        benchmark::DoNotOptimize(m.Encode());
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * state.range(0)));
}
BENCHMARK(BM_EscapeSeparators)->RangeMultiplier(4)->Range(4 << 10, 256 << 10)->Complexity(benchmark::oN);

// The escaping alone: a value of separators, as a positional and as a named
// value; the same bytes as replacing each separator in turn.
void BM_EscapeValue(benchmark::State& state)
{
    const message_serializer codec = orv::fields::standard_shape(1, true).make();
    const std::string pattern = "$\xA7~\xA3?=";
    std::string value;
    while (value.size() < static_cast<std::size_t>(state.range(0)))
        value += pattern;
    value.resize(static_cast<std::size_t>(state.range(0)));
    const bool positional = state.range(1) != 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(codec.Escape(value, positional));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * state.range(0)));
}
// Goal: BM_EscapeSeparators at least 0.8x the named (0) value of the same
// size, at 64 KB and 256 KB.
BENCHMARK(BM_EscapeValue)->ArgsProduct({{4 << 10, 16 << 10, 64 << 10, 256 << 10}, {0, 1}});

}  // namespace

BENCHMARK_MAIN();
