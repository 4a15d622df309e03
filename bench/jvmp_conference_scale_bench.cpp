// The conference engine as meetings grow: the cost of one received message,
// of a whole participant list, and of the synchronisation message whose
// names are full of separators (each escaped), with 100, 1,000 and 5,000
// participants.  Per-message costs should not grow with the meeting.
#include <benchmark/benchmark.h>

#include <algorithm>

#include "TMessageM2M_ENTER_4.h"
#include "TMessageM2M_ONLINE.h"
#include "core_engine.h"
#include "engine_frames.h"

namespace {

using orv::engine::frame_text;

// The participant lists of `count` participants, 100 to a message, whose
// names hold every separator of the body codec.
std::vector<std::string> participant_lists(int count)
{
    std::vector<std::string> frames;
    for (int first = 0; first < count; first += 100) {
        TMessageM2M_ENTER_4 list;
        for (int i = first; i < std::min(count, first + 100); ++i) {
            msg_m2m_enter_element_4 e;
            e.UserId = 1000000000 + i;
            e.UserIdx = i + 1;
            e.UserNameUNI = "P$" + std::to_string(i) + "\xA7~\xA3?=";
            e.watermark = "wm " + std::to_string(i);
            list.Elements.push_back(e);
        }
        frames.push_back(frame_text(46, list.Encode()));
    }
    return frames;
}

void fill(TCoreEngine& engine, int count)
{
    for (const std::string& f : participant_lists(count))
        engine.ManageSessPlayerMessage(f);
}

// One presence message, decoded and handled: a participant moves between
// two active channels.
void BM_PresenceMessage(benchmark::State& state)
{
    TCoreEngine engine;
    const int count = static_cast<int>(state.range(0));
    fill(engine, count);
    TMessageM2M_ONLINE on;
    on.UserId = 1000000000 + count - 1;
    const std::string to_3 = (on.Channel = 3, frame_text(10, on.Encode()));
    const std::string to_4 = (on.Channel = 4, frame_text(10, on.Encode()));
    bool flip = false;
    for (auto _ : state)
        engine.ManageSessPlayerMessage((flip = !flip) ? to_3 : to_4);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PresenceMessage)->Arg(100)->Arg(1000)->Arg(5000);

// The whole participant list received into an empty conference; items are
// participants, so the rate should not fall as the list grows.
void BM_ParticipantListBuilt(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    const std::vector<std::string> frames = participant_lists(count);
    for (auto _ : state) {
        TCoreEngine engine;
        for (const std::string& f : frames)
            engine.ManageSessPlayerMessage(f);
        benchmark::DoNotOptimize(engine.FConference.lastChannel());
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_ParticipantListBuilt)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMicrosecond);

// The plain-text synchronisation message of the whole meeting built for the
// recorder, every name escaped (a body over one frame is built, then
// refused by the frame).
void BM_SyncMessageBuilt(benchmark::State& state)
{
    TCoreEngine engine;
    const int count = static_cast<int>(state.range(0));
    fill(engine, count);
    for (auto _ : state)
        engine.CreateSyncMessage(false);
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_SyncMessageBuilt)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
