/*
 * Turns 16-bit sequence numbers into 32-bit ones by keeping the highest number seen and adding
 * 65536 at each wrap; a changed SSRC restarts the count.
 */
#include "rtpsession.h"

void RTPSequenceTracker::Start(uint16_t sequence)
{
    started_ = true;
    // A first number 0 extends to 65536, so that a late 65535 can still become 65535 instead of
    // falling below zero.
    if (sequence == 0) {
        cycles_ = 65536;
        base_ = 65535;
    } else {
        cycles_ = 0;
        base_ = sequence - 1u;
    }
    highest_ = base_ + 1;
}

bool RTPSequenceTracker::Extend(uint32_t ssrc, uint16_t sequence, uint32_t& extended)
{
    if (lastSSRC_ != 0 && lastSSRC_ != ssrc) {
        cycles_ = 0;
        base_ = 0;
        highest_ = 0;
        lastSSRC_ = ssrc;
        Start(sequence);
        extended = highest_;
        return true;
    }
    lastSSRC_ = ssrc;
    if (!started_) {
        Start(sequence);
        extended = highest_;
        return true;
    }
    const uint16_t highestLow = static_cast<uint16_t>(highest_);
    if (sequence == highestLow || orv::rtp::SequenceAfter(sequence, highestLow)) {
        if (sequence < highestLow)
            cycles_ += 65536; // the numbers wrapped
        highest_ = cycles_ + sequence;
        extended = highest_;
        return true;
    }
    // Late: from the current cycle, or from the one before when it was sent
    // before the wrap.
    if (sequence > highestLow) {
        // With cycles_ 65536 and highest_ 65538, a late 65535 extends to 65535; in cycle 0 it has
        // no value.
        if (cycles_ < 65536)
            return false;
        extended = cycles_ - 65536 + sequence;
        return true;
    }
    extended = cycles_ + sequence;
    return true;
}
