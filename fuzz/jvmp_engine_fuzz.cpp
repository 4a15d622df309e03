// Mutated sequences of recorded frames through the exported functions, with
// both Get functions read after each frame, as the media engine does.
//
// Input: frames one after another, each preceded by one byte of control
// (bit 0: reset the engine first; bit 1: read into a small buffer); a frame
// takes its declared body length when enough bytes remain, else the rest.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "jvmp_api.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<char> buffer(8192);
    std::size_t pos = 0;
    while (pos < size) {
        const std::uint8_t control = data[pos++];
        if (control & 1)
            JvmpReset();
        std::size_t length = size - pos;
        if (length >= 4) {
            const std::size_t declared = 4 + ((std::size_t{data[pos + 2]} << 8) | data[pos + 3]);
            if (declared <= length)
                length = declared;
        }
        JvmpDecodeConferenceConfiguration(data + pos, static_cast<int>(length));
        pos += length;

        const int capacity = (control & 2) ? 64 : 8000;
        int got = capacity;
        JvmpGetConferenceConfiguration(buffer.data(), &got);
        if (got < 0 || got > capacity)
            __builtin_trap();
        got = (control & 2) ? 64 : 8192;
        JvmpGetParticipantConfiguration(buffer.data(), &got);
    }
    JvmpReset();
    return 0;
}
