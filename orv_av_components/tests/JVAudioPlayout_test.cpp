// The playout ring of one audio channel, driven on a simulated clock: 80 ms
// blocks of 48 kHz samples from a sender, 10 ms reads by a speaker. Every
// sample carries its block's number and its place in the block, so a block
// played twice or out of order shows in what the speaker heard, and so does
// a media time that does not match it.
#include "JVAudioPlayout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr unsigned kRate = 48;         // samples per ms
constexpr unsigned kBlock = 80 * kRate; // one packet
constexpr unsigned kRead = 10 * kRate;  // one speaker period
constexpr unsigned kRingBlocks = 5;     // 400 ms
constexpr int64_t kSenderStart = 500000; // sender ms of block 0

struct Scenario {
    const char* name;
    int64_t lengthMs;
    // Receiver time (µs) at which block k arrives; negative: never.
    std::function<int64_t(int64_t k)> arrival;
    // How many periods the speaker reads at this time (ms).
    std::function<int(int64_t ms)> reads;
    // From here on the fill must be back at its target.
    int64_t settledMs;
    bool underruns = false; // later on too
    bool raisesMargin = false;
};

// A sample: its block modulo 136 and its place in the block in steps of 16.
short Mark(int64_t k, unsigned offset) { return static_cast<short>((k % 136) * 240 + offset / 16); }

// A little jitter, the same on every run.
int64_t Jitter(int64_t k) { return (k * 7919 % 9) * 1000; }

struct Outcome {
    std::vector<std::string> faults;
    // Lowest fill (samples) left after a read, per second once settled,
    // and the margin at the end of that second.
    std::vector<std::pair<unsigned, unsigned>> lowest;
    unsigned dropped = 0;
    unsigned underrunsSettled = 0;
    unsigned highestMargin = 0;
    unsigned margin = 0; // at the end
};

Outcome Play(const Scenario& s)
{
    CORV_AudioPlayout playout;
    Outcome out;
    if (!playout.Allocate(kRingBlocks * kBlock * 2, kBlock, kRate)) {
        out.faults.push_back("no ring");
        return out;
    }
    std::vector<short> block(kBlock);
    std::vector<short> heard(kRead);
    std::map<int64_t, unsigned> played; // samples heard per block
    int64_t lastBlock = -1;
    unsigned offset = 0; // of the last sample heard in its block
    int64_t lastTime = 0;
    unsigned lowest = UINT_MAX;
    unsigned underrunsAtSettle = 0;
    // Blocks in order of arrival.
    std::vector<std::pair<int64_t, int64_t>> arrivals; // time µs, block
    for (int64_t k = 0; k * 80 < s.lengthMs + 1000; ++k) {
        const int64_t at = s.arrival(k);
        if (at >= 0)
            arrivals.emplace_back(at, k);
    }
    std::stable_sort(arrivals.begin(), arrivals.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    size_t next = 0;
    for (int64_t ms = 0; ms < s.lengthMs; ms += 10) {
        for (; next < arrivals.size() && arrivals[next].first <= ms * 1000; ++next) {
            for (unsigned i = 0; i < kBlock; ++i)
                block[i] = Mark(arrivals[next].second, i);
            playout.Put(block.data(), kBlock, kSenderStart + 80 * arrivals[next].second);
        }
        if (ms == s.settledMs)
            underrunsAtSettle = playout.Underruns();
        out.highestMargin = std::max(out.highestMargin, playout.MarginSamples());
        const int reads = s.reads(ms);
        for (int r = 0; r < reads; ++r) {
            int64_t timestamp = 0;
            if (!playout.Get(heard.data(), kRead, timestamp))
                continue;
            for (unsigned i = 0; i < kRead; ++i) {
                // The first block at or after the last one heard that fits.
                int64_t k = std::max<int64_t>(lastBlock, 0);
                while (k % 136 != heard[i] / 240)
                    ++k;
                const unsigned at = unsigned(heard[i] % 240) * 16 + i % 16;
                if (++played[k] > kBlock || (k == lastBlock && at <= offset && played[k] > 1))
                    out.faults.push_back("block " + std::to_string(k) + " played twice");
                lastBlock = k;
                offset = at;
            }
            // The media time handed to lip sync: just past the last sample heard.
            const int64_t expected = kSenderStart + 80 * lastBlock + (offset + 1) / kRate;
            if (timestamp != expected && offset + 1 < kBlock)
                out.faults.push_back("time " + std::to_string(timestamp) + " at " + std::to_string(ms) +
                                     " ms, not " + std::to_string(expected));
            if (timestamp <= lastTime)
                out.faults.push_back("time went back at " + std::to_string(ms) + " ms");
            lastTime = timestamp;
            if (ms >= s.settledMs)
                lowest = std::min(lowest, playout.Fill());
        }
        if (ms >= s.settledMs && (ms - s.settledMs) % 1000 == 990 && lowest != UINT_MAX) {
            out.lowest.emplace_back(lowest, playout.MarginSamples());
            lowest = UINT_MAX;
        }
    }
    out.dropped = playout.DroppedSamples();
    out.margin = playout.MarginSamples();
    out.underrunsSettled = playout.Underruns() - underrunsAtSettle;
    return out;
}

int Always(int64_t) { return 1; }

} // namespace

// Whatever piled up, the fill comes back to the margin, no block is heard
// twice, and the media time follows what was skipped.
TEST(AudioPlayout, FillReturnsToTheTarget)
{
    const auto steady = [](int64_t k) { return k * 80000 + Jitter(k); };
    const Scenario scenarios[] = {
        {"steady", 20000, steady, Always, 2000},
        // The receiving thread stalls for 2 s; what waited comes at once.
        {"receiver stall of 2 s", 20000,
         [&](int64_t k) { return std::max<int64_t>(steady(k), k * 80 >= 4000 && k * 80 < 6000 ? 6000000 : 0); },
         Always, 8000},
        // The speaker stops reading for 2 s: the ring fills up.
        {"speaker stall of 2 s", 20000, steady, [](int64_t ms) { return int(ms < 4000 || ms >= 6000); }, 8000},
        // The sender's clock runs 0.5 % fast: 4 ms more every second.
        {"sender 0.5 % fast", 90000, [](int64_t k) { return k * 79600 + Jitter(k); }, Always, 3000},
        // Now and then a packet 45 ms late: the first underrun raises the
        // margin, which covers the next ones, and what a late packet
        // leaves over must not stand.
        {"late packets now and then", 30000,
         [&](int64_t k) { return steady(k) + (k % 25 == 10 ? 45000 : 0); }, Always, 2000, false, true},
        // Sender and receiver threads of normal priority on a busy machine:
        // every fourth packet 60 ms late, every seventh 30 ms.
        {"late packets often", 30000,
         [&](int64_t k) { return steady(k) + (k % 4 == 1 ? 60000 : k % 7 == 3 ? 30000 : 0); }, Always, 3000, false,
         true},
        // The speaker's reads late, three periods at once, for 2 s: the
        // margin grows, and goes back once they come on time for long.
        {"speaker reading in bursts, then on time", 70000, steady,
         [](int64_t ms) { return ms >= 5000 ? 1 : ms % 30 == 0 ? 3 : 0; }, 5000, false, true},
        // A second lost, then six blocks that were held on the way at once.
        {"burst after a gap", 20000,
         [&](int64_t k) -> int64_t {
             if (k * 80 >= 3000 && k * 80 < 4000)
                 return k * 80 >= 3520 ? 4000000 : -1;
             return steady(k);
         },
         Always, 7000},
    };
    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.name);
        const Outcome o = Play(s);
        EXPECT_TRUE(o.faults.empty()) << o.faults.front() << " and " << o.faults.size() - 1 << " more";
        ASSERT_FALSE(o.lowest.empty());
        for (size_t second = 0; second < o.lowest.size(); ++second)
            EXPECT_LE(o.lowest[second].first, o.lowest[second].second + CORV_AudioPlayout::kMinExcessMs * kRate + kRead)
                << "standing fill in second " << second << " after settling";
        if (!s.underruns) {
            EXPECT_EQ(o.underrunsSettled, 0u);
        }
        const unsigned base = CORV_AudioPlayout::kMarginMs * kRate;
        EXPECT_LE(o.highestMargin, CORV_AudioPlayout::kMaxMarginMs * kRate);
        if (s.raisesMargin) {
            EXPECT_GT(o.highestMargin, base);
        } else {
            EXPECT_EQ(o.highestMargin, base) << "a pause or a pile-up is no lateness";
        }
        // Calm for longer than four spells: at most an eighth of the gain left.
        if (s.raisesMargin && s.lengthMs - s.settledMs > 4 * int64_t(CORV_AudioPlayout::kCalmMs)) {
            EXPECT_LE(o.margin, base + (o.highestMargin - base) / 8 + kRate);
        }
        if (std::string(s.name) == "steady") {
            EXPECT_EQ(o.dropped, 0u);
        } else if (!s.raisesMargin) {
            EXPECT_GT(o.dropped, 0u);
        }
    }
}

// Playing starts with one block and the margin, not with whatever the first
// read finds: one block alone waits for the margin's worth of reads, and
// more than that is skipped before anything is heard.
TEST(AudioPlayout, StartsAfterOneBlockAndTheMargin)
{
    CORV_AudioPlayout playout;
    ASSERT_TRUE(playout.Allocate(kRingBlocks * kBlock * 2, kBlock, kRate));
    std::vector<short> block(kBlock, 7);
    std::vector<short> heard(kRead);
    int64_t timestamp = -1;
    EXPECT_FALSE(playout.Get(heard.data(), kRead, timestamp)) << "nothing there";
    EXPECT_EQ(timestamp, 0);
    ASSERT_TRUE(playout.Put(block.data(), kBlock, 1000));
    int refused = 0;
    while (!playout.Get(heard.data(), kRead, timestamp))
        ASSERT_LT(++refused, 10);
    EXPECT_EQ(refused * kRead, CORV_AudioPlayout::kMarginMs * kRate);
    EXPECT_EQ(timestamp, 1010);
    // Two blocks at once (a start held on the way) start at the first read,
    // the oldest skipped: one block and the margin remain.
    CORV_AudioPlayout held;
    ASSERT_TRUE(held.Allocate(kRingBlocks * kBlock * 2, kBlock, kRate));
    ASSERT_TRUE(held.Put(block.data(), kBlock, 1000));
    ASSERT_TRUE(held.Put(block.data(), kBlock, 1080));
    EXPECT_TRUE(held.Get(heard.data(), kRead, timestamp));
    EXPECT_EQ(timestamp, 1000 + 80 - CORV_AudioPlayout::kMarginMs + 10);
    EXPECT_EQ(held.Fill(), kBlock + CORV_AudioPlayout::kMarginMs * kRate - kRead);
    // A burst longer than the ring (a stall of the receiver's path, a
    // speaker that stopped reading) keeps the newest blocks: the oldest are
    // skipped, and counted.
    CORV_AudioPlayout burst;
    ASSERT_TRUE(burst.Allocate(kRingBlocks * kBlock * 2, kBlock, kRate));
    for (unsigned k = 0; k < kRingBlocks + 3; ++k) {
        std::vector<short> marked(kBlock, static_cast<short>(k));
        ASSERT_TRUE(burst.Put(marked.data(), kBlock, 1000 + 80 * k));
    }
    EXPECT_EQ(burst.Fill(), kRingBlocks * kBlock);
    EXPECT_EQ(burst.DroppedSamples(), 3 * kBlock);
    EXPECT_EQ(burst.FullSamples(), 0u);
    ASSERT_TRUE(burst.Get(heard.data(), kRead, timestamp));
    // Then the start keeps the newest block and the margin before it.
    EXPECT_EQ(heard[0], static_cast<short>(kRingBlocks + 1));
    EXPECT_EQ(timestamp, 1000 + 80 * (kRingBlocks + 2) - CORV_AudioPlayout::kMarginMs + 10);
    // A block larger than the whole ring is dropped, and counted.
    std::vector<short> huge(kRingBlocks * kBlock + 1);
    EXPECT_FALSE(burst.Put(huge.data(), unsigned(huge.size()), 9000));
    EXPECT_EQ(burst.FullSamples(), huge.size());
    // More than the ring holds is refused and consumes nothing.
    std::vector<short> big(kRingBlocks * kBlock + 1);
    const unsigned before = held.Fill();
    EXPECT_FALSE(held.Get(big.data(), unsigned(big.size()), timestamp));
    EXPECT_EQ(held.Fill(), before);
}
