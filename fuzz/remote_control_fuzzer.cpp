// Remote-control datagrams as the sharer's receiver takes them: any length
// (a record's first bytes, or more than a record), from one of a few
// addresses, through the viewer pin and the record reader to the sink. One
// input is a sequence of { u8 source choice, u8 length, bytes } (a record
// longer than what remains takes the rest).
#include "RemoteControl.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace {

const char* const kSources[] = {"127.0.0.1", "::1", "192.0.2.1", "::ffff:127.0.0.1"};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CORV_RemoteControl receiver(false);
    while (size >= 2) {
        const char* source = kSources[data[0] % std::size(kSources)];
        const size_t length = std::min<size_t>(data[1], size - 2);
        const unsigned char* datagram = data + 2;
        if (receiver.AdmitSender(source)) {
            const ORV_RemoteControlStatus r = ORV_ReadRemoteControlRecord(datagram, length);
            // A record read back is written out as the bytes that came in.
            unsigned char bytes[kRemoteControlRecordBytes];
            ORV_WriteRemoteControlRecord(r, bytes);
            const size_t kept = std::min(length, kRemoteControlRecordBytes);
            if (std::memcmp(bytes, datagram, kept) != 0 || (kept <= 12 && r.kind != kRemoteControlNoEvent))
                std::abort();
        }
        data += 2 + length;
        size -= 2 + length;
    }
    return 0;
}
