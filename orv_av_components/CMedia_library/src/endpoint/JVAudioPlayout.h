// One channel's decoded audio between its receiver thread and the speaker
// mix: a ring of whole decoded blocks, played from a target fill instead of
// from whatever has piled up.
#pragma once

#include "AudioResample.h" // CORV_Buffer
#include "ORV_Wait.h"

#include <cstdint>
#include <vector>

// Playing starts once one block (one packet period) is there and the
// speaker has asked for a margin's worth of samples since, or at once when
// the margin is there as well; what lies beyond one block and the margin
// then (a start held on the way, a burst after a gap) is skipped before
// anything is heard. While it plays, the lowest fill left after each
// speaker read is watched over a window of played audio: when even that
// lowest fill stays clearly above the margin (a stall that piled packets
// up, a sender whose clock runs fast, hiccups that each left a little
// more), the excess is skipped at once. A read that finds too little is an
// underrun: playing waits for the target again. The media time handed out
// is that of the samples actually played, so lip sync follows every skip.
//
// The margin starts at kMarginMs, enough where the sender, the receiver and
// the speaker all wake on time (real-time threads on a machine at rest).
// Threads of normal priority on a busy machine wake tens of milliseconds
// late, now on one side, now on the other: each underrun then raises the
// margin by what the speaker missed from the read that found the ring dry
// until the next block came, and by one read more, so that the same
// lateness is covered next time, up to kMaxMarginMs (less in a ring without
// room for it). A dry spell longer than that is a pause of the stream, not
// lateness, and changes nothing. After kCalmMs played without an underrun
// the margin gives back half of what it gained, keeping what the deepest
// dip of the fill in that time used.
class CORV_AudioPlayout {
public:
    static constexpr unsigned kMarginMs = 20;
    static constexpr unsigned kMaxMarginMs = 200;
    static constexpr unsigned kCalmMs = 15000;
    // Less than this above the margin is left alone: not worth a skip.
    static constexpr unsigned kMinExcessMs = 20;
    static constexpr unsigned kMinWindowMs = 320;
    static constexpr unsigned kWindowBlocks = 4;

    // A ring of `ringBytes` for blocks of `blockSamples` at `samplesPerMs`.
    bool Allocate(uint32_t ringBytes, unsigned blockSamples, unsigned samplesPerMs);

    // Receiver thread: one decoded block whose first sample is at
    // `timestamp` (sender ms). A full ring skips its oldest blocks to take
    // it; false when it was dropped: larger than the whole ring.
    bool Put(const short* samples, unsigned count, int64_t timestamp);
    // Speaker: exactly `count` samples or nothing. `timestamp` becomes the
    // media time of the sample after the last one read, 0 when nothing was.
    bool Get(short* out, unsigned count, int64_t& timestamp);

    unsigned Fill();
    unsigned BlockSamples() const { return m_blockSamples; }
    // The margin now: kMarginMs, or more after underruns.
    unsigned MarginSamples();
    unsigned SamplesPerMs() const { return m_samplesPerMs; }
    // Samples skipped to come back to the target (not counting blocks that
    // found the ring full).
    unsigned DroppedSamples();
    // Samples of the blocks dropped for being larger than the ring.
    unsigned FullSamples();
    unsigned Underruns();

private:
    struct Block {
        int64_t timestamp = 0; // of its first sample
        unsigned samples = 0;  // stored
        unsigned read = 0;     // of them already played
    };
    bool ready(unsigned fill, unsigned count);
    void watch(unsigned fill, unsigned count);
    void consume(unsigned count, int64_t& timestamp);
    void skip(unsigned count);
    // After a read of `count` that left `fill`: gives back margin after a
    // calm spell.
    void calm(unsigned fill, unsigned count);

    // Taken before the ring's own lock.
    CORV_CriticalSection m_lock;
    CORV_Buffer m_ring;
    // A fixed queue of the stored blocks, oldest at m_head.
    std::vector<Block> m_blocks;
    std::vector<short> m_skipped; // where skipped samples go
    size_t m_head = 0;
    size_t m_count = 0;
    unsigned m_samplesPerMs = 0;
    unsigned m_blockSamples = 0;
    unsigned m_marginSamples = 0;
    unsigned m_baseMarginSamples = 0;
    unsigned m_maxMarginSamples = 0;
    unsigned m_windowSamples = 0;
    unsigned m_minExcessSamples = 0;
    // Media time just past the last sample played.
    int64_t m_playedEnd = 0;

    bool m_playing = false;
    unsigned m_waited = 0;     // samples asked for while one block waited
    unsigned m_lowWater = 0;   // lowest fill after a read in this window
    unsigned m_windowRead = 0; // samples played in this window
    bool m_dry = false;        // ran dry while playing, no block since
    unsigned m_dryAsked = 0;   // what the margin grows by when a block comes
    unsigned m_calmRead = 0;   // samples played since the margin last changed
    unsigned m_calmLow = 0;    // lowest fill after a read since then
    unsigned m_droppedSamples = 0;
    unsigned m_fullSamples = 0;
    unsigned m_underruns = 0;
};
