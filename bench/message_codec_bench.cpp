// Speed of the message body codec: a typical body both ways, and escaping a
// body made only of separators (which must stay linear in its size).
#include "m2m_message_specialized.h"
#include "message_fields.h"
#include "message_serializer_operator.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

using message_fields::named;

// 15 fields, about 2 KB of body text.
class TMessageBench : public TM2MMessageSpecialized {
public:
    orv_property<int> SrcId, DstId, Port;
    orv_property<long long> Cookie;
    orv_property<bool> Active;
    orv_property<std::string> Name, Title, Notes, Secret, Extra1, Extra2;
    orv_property<orv_time_point> Start, End;
    orv_property<std::vector<int>> Channels;
    orv_property<std::vector<std::string>> Members;

    TMessageBench() : TM2MMessageSpecialized(10, true) { message_fields::declare(*this, serializer, fields()); }

private:
    static const message_fields::table<TMessageBench>& fields()
    {
        using F = message_fields::field<TMessageBench>;
        using namespace MessageSerializerOperator;
        static const message_fields::table<TMessageBench> rows{
            F(&TMessageBench::SrcId, MPT_INT, "SrcId", 0, -1),
            F(&TMessageBench::DstId, MPT_INT, "DstId", 1, -1),
            F(&TMessageBench::Cookie, MPT_INT64, "Cookie", 2, 0),
            F(&TMessageBench::Active, MPT_BOOL, "Active", 3, false),
            F(&TMessageBench::Name, MPT_STRING, "Name", 4, ""),
            F(&TMessageBench::Title, MPT_STRING, "Title", 5, ""),
            F(&TMessageBench::Start, MPT_DATE_DASH, "Start", 6, orv_time_point{}),
            F(&TMessageBench::Channels, MPT_INT_LIST, "Channels", 7, {}, MSG_DEL),
            F(&TMessageBench::Members, MPT_STRING_LIST, "Members", 8, {}, MSG_DEL),
            F(&TMessageBench::Notes, MPT_STRING, "Notes", 9, ""),
            F(&TMessageBench::Port, MPT_INT, "port", named, 0),
            F(&TMessageBench::Secret, MPT_BASE64, "secret", named, ""),
            F(&TMessageBench::End, MPT_DATE_UTC, "end", named, orv_time_point{}),
            F(&TMessageBench::Extra1, MPT_STRING, "extra1", named, ""),
            F(&TMessageBench::Extra2, MPT_STRING, "extra2", named, ""),
        };
        return rows;
    }
};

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
    m.Port = 60000;
    m.Secret = std::string(300, 's');
    m.End = orv_time_point(std::chrono::microseconds(1709626089123000));
    m.Extra1 = std::string(150, 'x') + "a=b?c";
    m.Extra2 = std::string(150, 'y');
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
    m.Extra1 = value;
    for (auto _ : state)
        benchmark::DoNotOptimize(m.Encode());
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * state.range(0)));
}
BENCHMARK(BM_EscapeSeparators)->RangeMultiplier(4)->Range(4 << 10, 256 << 10)->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
