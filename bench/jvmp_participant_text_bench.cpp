// Decode of one recorded conference message plus the participant text that
// the media engine reads after it, with 100, 1,000 and 5,000 participants in
// the conference and every active channel taken.
#include <benchmark/benchmark.h>

#include "TMessageM2M_ENTER_4.h"
#include "TMessageM2M_ONLINE.h"
#include "core_engine.h"
#include "engine_frames.h"

namespace {

using orv::engine::frame_text;

void fill(TCoreEngine& engine, int count)
{
    for (int first = 0; first < count; first += 100) {
        TMessageM2M_ENTER_4 list;
        for (int i = first; i < std::min(count, first + 100); ++i) {
            msg_m2m_enter_element_4 e;
            e.UserId = 1000 + i;
            e.UserIdx = i + 1;
            e.UserNameUNI = "Participant number " + std::to_string(i);
            e.watermark = "wm " + std::to_string(i);
            list.Elements.push_back(e);
        }
        engine.ManageSessPlayerMessage(frame_text(46, list.Encode()));
    }
    for (int channel = 1; channel <= 20; ++channel) {
        TMessageM2M_ONLINE on;
        on.SrcId = 0;
        on.UserId = 1000 + channel - 1;
        on.Channel = channel;
        engine.ManageSessPlayerMessage(frame_text(10, on.Encode()));
    }
}

// A presence message that moves one participant between two channels, the
// most frequent message of a recording, then the participant text.
void BM_PresenceAndParticipantText(benchmark::State& state)
{
    TCoreEngine engine;
    const int count = static_cast<int>(state.range(0));
    fill(engine, count);
    TMessageM2M_ONLINE on;
    on.SrcId = 0;
    on.UserId = 1000 + count - 1;
    const std::string to_channel_3 = (on.Channel = 3, frame_text(10, on.Encode()));
    const std::string to_channel_4 = (on.Channel = 4, frame_text(10, on.Encode()));
    bool flip = false;
    for (auto _ : state) {
        engine.ManageSessPlayerMessage((flip = !flip) ? to_channel_3 : to_channel_4);
        benchmark::DoNotOptimize(engine.participantConfigString());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PresenceAndParticipantText)->Arg(100)->Arg(1000)->Arg(5000);

// A participant list of one participant that replaces its earlier entry.
void BM_ParticipantListAndParticipantText(benchmark::State& state)
{
    TCoreEngine engine;
    const int count = static_cast<int>(state.range(0));
    fill(engine, count);
    TMessageM2M_ENTER_4 list;
    msg_m2m_enter_element_4 e;
    e.UserId = 1000 + count / 2;
    e.UserIdx = count / 2 + 1;
    e.UserNameUNI = "Renamed participant";
    list.Elements.push_back(e);
    const std::string enter = frame_text(46, list.Encode());
    for (auto _ : state) {
        engine.ManageSessPlayerMessage(enter);
        benchmark::DoNotOptimize(engine.participantConfigString());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParticipantListAndParticipantText)->Arg(100)->Arg(1000)->Arg(5000);

}  // namespace

BENCHMARK_MAIN();
