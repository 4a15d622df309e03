// Screen packets as the sharing receiver takes them off the wire: header
// checks, the codec following each packet (codec switches included), the
// codec-9 partition assembly and decoding, then the image fetched as the
// render path does. One input is a short session on a new receiver:
//   u8 output format choice, then repeated { u16 little-endian length,
//   u8 timestamp step, frame } (a record longer than what remains takes the
//   rest); each frame is one received screen packet, header included.
#include "ScreenSharing.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <vector>

namespace {

constexpr unsigned kFormats[] = {ORV_IMG_BGRA, ORV_IMG_I420, ORV_IMG_ABGR, ORV_IMG_RGBA};
constexpr uint64_t kMaxFetchPixels = 2048 * 2048;

void fetch(CORV_ScreenSharing& receiver, unsigned format)
{
    unsigned w = 64, h = 64, f = format;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (w == 0 || h == 0 || uint64_t{w} * h > kMaxFetchPixels || f != format)
            return;
        const size_t bytes = size_t{w} * h * 4;
        std::vector<unsigned char> image(bytes);
        unsigned char* planes[3] = {image.data(), image.data() + size_t{w} * h,
                                    image.data() + size_t{w} * h + size_t{w / 2} * (h / 2)};
        int strides[3] = {static_cast<int>(format == ORV_IMG_I420 ? w : w * 4), static_cast<int>(w / 2),
                          static_cast<int>(w / 2)};
        if (receiver.GetScreenImage(planes, strides, w, h, f))
            return;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const unsigned format = kFormats[data[0] % std::size(kFormats)];
    ++data;
    --size;
    // One receiver for the process (its buffers are large); Init rebuilds
    // its codec and its state for every input.
    static CORV_ScreenSharing receiver(false);
    receiver.SetLocalAddress("127.0.0.1");
    receiver.localPort = 0;
    receiver.outputImageFormat = format;
    if (receiver.Init() != 0)
        return 0;
    long long timestamp = 1000;
    while (size >= 3) {
        const size_t length = std::min<size_t>(data[0] | data[1] << 8, size - 3);
        timestamp += data[2];
        receiver.FeedFrame(data + 3, static_cast<unsigned>(length), timestamp);
        fetch(receiver, format);
        data += 3 + length;
        size -= 3 + length;
    }
    return 0;
}
