/*
 * Buffers audio between a writer and a reader that run unevenly while keeping the delay short. Put
 * stores samples in a byte ring and their timestamps in a parallel ring of block records; Get
 * takes samples out and answers the time of the next one. Both Get and skip pass what they remove
 * to consume, which keeps the records in step with the ring. The margin wanted at a start grows
 * when reads run dry and shrinks in calm spells, and watch drops samples that stay unused above
 * it. The lower-case helpers rely on the lock that Put and Get hold.
 */
#include "JVAudioPlayout.h"

#include <algorithm>
#include <climits>

bool CORV_AudioPlayout::Allocate(uint32_t ringBytes, unsigned blockSamples, unsigned samplesPerMs)
{
    CORV_AutoLock lock(&m_lock);
    if (ringBytes == 0 || blockSamples == 0 || samplesPerMs == 0 || !m_ring.Allocate(ringBytes))
        return false;
    // Blocks of half a frame at least: a ring of whole blocks never holds more.
    m_blocks.assign(ringBytes / blockSamples + 2, Block{});
    m_skipped.assign(blockSamples, 0);
    m_head = 0;
    m_count = 0;
    m_blockSamples = blockSamples;
    m_samplesPerMs = samplesPerMs;
    m_baseMarginSamples = kMarginMs * samplesPerMs;
    m_marginSamples = m_baseMarginSamples;
    // Room for the start's block and the margin, and a block arriving.
    const unsigned ringSamples = ringBytes / 2;
    // Samples are 2 bytes: a ring of 16000 bytes holds 8000 samples, and blocks of 160 leave room
    // for a margin of 7680.
    const unsigned room = ringSamples > 2 * blockSamples ? ringSamples - 2 * blockSamples : 0;
    m_maxMarginSamples = std::max(m_baseMarginSamples, std::min(kMaxMarginMs * samplesPerMs, room));
    m_windowSamples = std::max(kWindowBlocks * blockSamples, kMinWindowMs * samplesPerMs);
    m_minExcessSamples = kMinExcessMs * samplesPerMs;
    m_playedEnd = 0;
    m_playing = false;
    m_waited = 0;
    // UINT_MAX stands for no reading yet, so the first fill seen becomes the minimum.
    m_lowWater = UINT_MAX;
    m_windowRead = 0;
    m_dry = false;
    m_dryAsked = 0;
    m_calmRead = 0;
    m_calmLow = UINT_MAX;
    return true;
}

bool CORV_AudioPlayout::Put(const short* samples, unsigned count, int64_t timestamp)
{
    CORV_AutoLock lock(&m_lock);
    if (!samples || count == 0 || m_blocks.empty())
        return false;
    // A block larger than the whole ring would not fit even after every older sample was dropped.
    if (2 * count > m_ring.Capacity()) {
        m_fullSamples += count;
        return false;
    }
    // A ring that cannot take the block (a burst after a stall longer than
    // it holds, a speaker that stopped reading) gives up its oldest samples,
    // as the playout would skip them anyway: the newest play on unbroken.
    while (m_count > 0 && (m_count == m_blocks.size() || m_ring.Capacity() - m_ring.Size() < 2 * count))
        skip(m_blocks[m_head].samples - m_blocks[m_head].read);
    if (m_count == m_blocks.size() || !m_ring.Put(reinterpret_cast<const unsigned char*>(samples), 2 * count)) {
        m_fullSamples += count;
        return false;
    }
    // Recorded only once the ring has taken the samples, so a refused block leaves no record
    // behind.
    m_blocks[(m_head + m_count) % m_blocks.size()] = Block{timestamp, count, 0};
    ++m_count;
    if (m_dry) {
        m_dry = false;
        // The first block after a dry spell widens the margin by the lateness measured in Get. A
        // gap longer than the largest margin could not have been bridged, so it leaves the margin
        // alone.
        if (m_dryAsked <= m_maxMarginSamples) {
            m_marginSamples = std::min(m_maxMarginSamples, m_marginSamples + m_dryAsked);
            m_calmRead = 0;
            m_calmLow = UINT_MAX;
        }
    }
    return true;
}

// Waiting counts only once a whole block is there. With blocks and reads of 160 and a margin of
// 320, a fill of 480 starts at once, while a fill that stays at 160 is refused twice and starts on
// the third read.
bool CORV_AudioPlayout::ready(unsigned fill, unsigned count)
{
    if (fill >= m_blockSamples && fill >= count &&
        (fill >= m_blockSamples + m_marginSamples || m_waited >= m_marginSamples))
        return true;
    if (fill >= m_blockSamples)
        m_waited = m_waited > UINT_MAX - count ? UINT_MAX : m_waited + count;
    return false;
}

bool CORV_AudioPlayout::Get(short* out, unsigned count, int64_t& timestamp)
{
    timestamp = 0;
    CORV_AutoLock lock(&m_lock);
    if (!out || count == 0 || m_blocks.empty())
        return false;
    unsigned fill = m_ring.Size() / 2;
    if (m_playing && fill < count) {
        m_playing = false;
        m_waited = 0;
        ++m_underruns;
        // What was missing, and a read more: reads come `count` at a
        // time, so the lateness is known to a read.
        m_dry = true;
        // With reads of 160 and 40 samples left, 120 are missing and a read more makes 280. Each
        // further read before the next block adds 160.
        m_dryAsked = count > UINT_MAX / 2 ? UINT_MAX : 2 * count - fill;
    } else if (m_dry) {
        m_dryAsked = m_dryAsked > UINT_MAX - count ? UINT_MAX : m_dryAsked + count;
    }
    if (!m_playing) {
        if (!ready(fill, count))
            return false;
        m_playing = true;
        m_waited = 0;
        m_lowWater = UINT_MAX;
        m_windowRead = 0;
        // A start with more than a block and the margin drops the oldest samples, so the delay
        // does not begin too long. The read itself must still be covered, hence the max.
        const unsigned keep = std::max(count, m_blockSamples + m_marginSamples);
        if (fill > keep) {
            skip(fill - keep);
            fill = m_ring.Size() / 2;
        }
    }
    if (!m_ring.Get(reinterpret_cast<unsigned char*>(out), 2 * count))
        return false;
    consume(count, timestamp);
    watch(fill - count, count);
    calm(fill - count, count);
    return true;
}

void CORV_AudioPlayout::consume(unsigned count, int64_t& timestamp)
{
    while (count > 0 && m_count > 0) {
        Block& b = m_blocks[m_head];
        const unsigned take = std::min(count, b.samples - b.read);
        b.read += take;
        count -= take;
        // Timestamps are in milliseconds: 80 samples into a block stamped 1000, at 8 samples per
        // millisecond, gives 1010.
        m_playedEnd = b.timestamp + b.read / m_samplesPerMs;
        if (b.read == b.samples) {
            m_head = (m_head + 1) % m_blocks.size();
            --m_count;
        }
    }
    // The next sample to play: the head block's, or just past the last one.
    timestamp = m_count > 0 ? m_blocks[m_head].timestamp + m_blocks[m_head].read / m_samplesPerMs : m_playedEnd;
}

void CORV_AudioPlayout::skip(unsigned count)
{
    int64_t ignored = 0;
    m_droppedSamples += count;
    while (count > 0) {
        // m_skipped holds one block, so 400 samples go as 160, 160 and 80.
        const unsigned n = std::min(count, static_cast<unsigned>(m_skipped.size()));
        if (!m_ring.Get(reinterpret_cast<unsigned char*>(m_skipped.data()), 2 * n))
            return;
        consume(n, ignored);
        count -= n;
    }
}

void CORV_AudioPlayout::watch(unsigned fill, unsigned count)
{
    m_lowWater = std::min(m_lowWater, fill);
    m_windowRead += count;
    if (m_windowRead < m_windowSamples)
        return;
    // The lowest fill of the window is what no read in it needed. Only the part above the margin
    // goes, in whole milliseconds: an excess of 325 at 8 per millisecond drops 320.
    if (m_lowWater >= m_marginSamples + m_minExcessSamples) {
        const unsigned excess = m_lowWater - m_marginSamples;
        skip(excess - excess % m_samplesPerMs);
    }
    m_lowWater = UINT_MAX;
    m_windowRead = 0;
}

void CORV_AudioPlayout::calm(unsigned fill, unsigned count)
{
    if (m_marginSamples <= m_baseMarginSamples)
        return;
    m_calmLow = std::min(m_calmLow, fill);
    m_calmRead += count;
    if (m_calmRead < kCalmMs * m_samplesPerMs)
        return;
    // Half the gain goes, but not what the spell's deepest dip used (and a
    // read more, as when it grew).
    const unsigned used = m_marginSamples - std::min(m_calmLow, m_marginSamples) + count;
    const unsigned kept = (m_marginSamples - m_baseMarginSamples) / 2;
    const unsigned half = m_baseMarginSamples + kept - kept % m_samplesPerMs;
    m_marginSamples = std::min(m_marginSamples, std::max(half, used));
    m_calmRead = 0;
    m_calmLow = UINT_MAX;
}

unsigned CORV_AudioPlayout::Fill() { return m_ring.Size() / 2; }

unsigned CORV_AudioPlayout::MarginSamples()
{
    CORV_AutoLock lock(&m_lock);
    return m_marginSamples;
}

// Covers samples given up for a new block, at a start and by watch; Allocate does not reset it.
unsigned CORV_AudioPlayout::DroppedSamples()
{
    CORV_AutoLock lock(&m_lock);
    return m_droppedSamples;
}

// Counts samples of blocks that Put refused whole, which were never in the ring.
unsigned CORV_AudioPlayout::FullSamples()
{
    CORV_AutoLock lock(&m_lock);
    return m_fullSamples;
}

// Counts dry spells, not failed reads: only the read that ends playing adds one.
unsigned CORV_AudioPlayout::Underruns()
{
    CORV_AutoLock lock(&m_lock);
    return m_underruns;
}
