// Where a recorded RTP packet belongs on the recording's clock. A recorder
// that stalls writes what waited at once, so the records of a burst carry
// the time of the burst, not of their media. Within a stretch of one
// source's consecutive packets the spacing of their RTP timestamps (ms)
// says where each belongs, anchored at the arrival of the stretch's first
// packet.
#pragma once

#include "rtpconnection.h"

#include <cstdint>

class CORV_RtpStretch {
public:
    // How far a stretch may drift from the arrivals before it starts anew.
    static constexpr int64_t kBoundMs = 1000;

    // The recording time of a packet that arrived at `arrival` (ms). The
    // packet continues the stretch when it comes from the same source, is
    // the next in sequence, its timestamp moves on by 0 to `maxStepMs` and
    // the time it gets lies at most kBoundMs before its arrival and at most
    // `maxAheadMs` after it; otherwise a new stretch starts at its arrival.
    int64_t Place(int64_t arrival, const RTPHeaderData& packet, int64_t maxStepMs, int64_t maxAheadMs = kBoundMs);
    // Stretches started so far.
    unsigned Starts() const { return m_starts; }
    // The last packet's timestamp step (ms) from the one before it; -1 when
    // it started a stretch.
    int64_t LastStep() const { return m_step; }

private:
    bool m_open = false;
    uint32_t m_ssrc = 0;
    uint16_t m_sequence = 0;
    uint32_t m_timestamp = 0;
    int64_t m_placed = 0; // recording time given to the last packet
    int64_t m_step = -1;
    unsigned m_starts = 0;
};
