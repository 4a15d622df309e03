// Untrusted RTP and parity packets: parsing, the FEC step and recovery.
// Input: a sequence of packets, each a 2-byte big-endian length and its bytes;
// after each, a recovery of the packet's predecessor is attempted.

#include "rtpconnection.h"
#include "rtpfec.h"
#include "ORV_ByteOrder.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    RTPFec fec;
    unsigned char buffer[1112];
    while (size >= 2) {
        const size_t n = std::min<size_t>((size_t{data[0]} << 8) | data[1], size - 2);
        const unsigned char* packet = data + 2;
        RTPHeaderData header;
        RTPConnection::GetRTPData(packet, static_cast<unsigned>(n), header);
        fec.AnalyzeRTPPacket(packet, static_cast<unsigned>(n));
        if (n >= 12) {
            const uint32_t ssrc = orv::bytes::LoadBE32(packet + 8);
            const uint16_t sequence = static_cast<uint16_t>(orv::bytes::LoadBE16(packet + 2) - 1);
            const int rebuilt = fec.RecoverRTPPacket(ssrc, sequence, buffer, sizeof buffer);
            if (rebuilt > 0)
                RTPConnection::GetRTPData(buffer, static_cast<unsigned>(rebuilt), header);
        }
        data += 2 + n;
        size -= 2 + n;
    }
    return 0;
}
