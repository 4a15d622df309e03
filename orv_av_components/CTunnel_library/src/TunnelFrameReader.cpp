/*
 * Cuts a byte stream into length-prefixed packets within one flat buffer. Bytes enter at the end
 * through Commit, or through Append when they lie elsewhere, and Next takes frames off the front
 * and moves the rest down. When an oversized frame has not fully arrived, m_skip makes Commit
 * remove its tail from later input.
 */
#include "TunnelFrameReader.h"

#include "ORV_ByteOrder.h"

#include <algorithm>
#include <cstring>

unsigned CORV_TunnelFrameReader::Commit(unsigned n)
{
    n = std::min(n, RoomSize());
    if (n && m_skip) {
        // The tail of an oversized frame.
        const unsigned k = unsigned(std::min<unsigned long>(m_skip, n));
        std::memmove(Room(), Room() + k, n - k);
        m_skip -= k;
        n -= k;
    }
    m_held += n;
    return m_held;
}

unsigned CORV_TunnelFrameReader::Append(const unsigned char* data, size_t n)
{
    const unsigned k = unsigned(std::min<size_t>(n, RoomSize()));
    if (k)
        std::memcpy(Room(), data, k);
    Commit(k);
    return k;
}

void CORV_TunnelFrameReader::drop(unsigned n)
{
    std::memmove(m_buffer, m_buffer + n, m_held - n);
    m_held -= n;
}

bool CORV_TunnelFrameReader::Next(unsigned char* packet, unsigned& len)
{
    for (;;) {
        if (m_held < 2)
            return false;
        const unsigned frame = orv::bytes::LoadLE16(m_buffer);
        if (frame > kMaxPacket) {
            const unsigned take = std::min(frame + 2, m_held);
            drop(take);
            // With 100 bytes held and L = 2000, take is 100 and m_skip becomes 1902.
            m_skip = frame + 2 - take;
            ++m_oversized;
            continue;
        }
        if (frame + 2 > m_held)
            return false;
        std::memcpy(packet, m_buffer + 2, frame);
        len = frame;
        drop(frame + 2);
        return true;
    }
}

void CORV_TunnelFrameReader::Clear()
{
    m_held = 0;
    m_skip = 0;
}
