// Untrusted recordings on the conversion's road, without the decoders: the
// file header and record reader, the RTP parser and the per-channel
// reordering and frame reassembly, then the flush at the end and the index.
// Input: the bytes of an ".ivc" file.

#include "SessionToolRecording.h"
#include "SessionToolRtp.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Ports relative to the base port as the conversion maps them.
constexpr int kScreenOffset = 4;
// Small enough that long frames hit the capacity check.
constexpr int kFrameCapacity = 4096;

int bufferOf(int offset)
{
    return offset == kScreenOffset ? CORV_RtpReassembly::kScreenBuffer : offset / 10 - 1;
}

void readIndex(std::istream& in, const ORV_IVCPacket& record)
{
    std::vector<unsigned char> entries(std::min<uint32_t>(record.length, CORV_SessionRecording::kMaxPayload));
    in.read(reinterpret_cast<char*>(entries.data()), std::streamsize(entries.size()));
    ORV_IVCIndex::Parse(entries.data(), uint32_t(in.gcount()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    CORV_SessionRecording reader(nullptr, nullptr);
    CORV_RtpReassembly reassembly;
    static unsigned char frame[kFrameCapacity];
    try {
        ORV_IVCFileHeader header;
        std::streampos position;
        reader.readFileHeader(in, header, position, false);
        std::vector<char> payload;
        ORV_IVCPacket record;
        while (reader.readPacket(in, record, position, payload) != 0) {
            if (record.kind == ORV_IVC_INDEX) {
                readIndex(in, record);
                break;
            }
            int offset = 0;
            if (record.kind != ORV_IVC_TUNNEL_PACKET || !reassembly.portOffset(record.value, offset))
                continue;
            RTPHeaderData packet;
            if (RTPConnection::GetRTPData(reinterpret_cast<const unsigned char*>(payload.data()), record.length,
                                          packet) != 0)
                continue;
            int room = kFrameCapacity;
            reassembly.receivePacket(bufferOf(offset), packet, frame, &room);
        }
    } catch (const ORV_BaseException&) {
        // A damaged recording ends the job; what was queued is still flushed.
    }
    for (int b = 0; b < CORV_RtpReassembly::kBuffers; ++b) {
        for (;;) {
            int room = kFrameCapacity;
            if (reassembly.flushPacket(b, frame, &room) == CORV_RtpReassembly::kNoPacket)
                break;
        }
    }
    return 0;
}
