/*
 * Gives each packet a recording time from the spacing of the media timestamps, judged against the
 * state the previous call left behind.
 */
#include "SessionToolStretch.h"

int64_t CORV_RtpStretch::Place(int64_t arrival, const RTPHeaderData& packet, int64_t maxStepMs,
                               int64_t maxAheadMs)
{
    // The signed 32-bit difference survives a timestamp wrap: from 4294967290 to 4 is a step of
    // 10.
    const int64_t step = int32_t(packet.timestamp - m_timestamp);
    const int64_t placed = m_placed + step;
    // After a packet placed at 5000, a step of 20 gives 5020; an arrival at 6020 still continues,
    // one at 6021 starts anew.
    const bool continues = m_open && packet.ssrc == m_ssrc && packet.sequence == uint16_t(m_sequence + 1) &&
                           step >= 0 && step <= maxStepMs && placed >= 0 && arrival - placed <= kBoundMs &&
                           placed - arrival <= maxAheadMs;
    m_open = true;
    m_ssrc = packet.ssrc;
    m_sequence = packet.sequence;
    m_timestamp = packet.timestamp;
    m_step = continues ? step : -1;
    if (!continues) {
        ++m_starts;
        m_placed = arrival;
    } else {
        m_placed = placed;
    }
    return m_placed;
}
