// Received video frames as the session's receiver thread takes them: the
// first byte picks the codec (VP8 partitions, VP8, H.264), then records of
// { u16 little-endian length, u8 timestamp step, bytes } (a record longer
// than what remains takes the rest), each one frame or partition handed to
// the thread with the running timestamp. Exercises the partition gathering
// and the image ring as well as the decoders.
#include "JVVideoReceiverThread.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>

namespace {
constexpr unsigned kCodecs[] = {12, 6, 4};
constexpr unsigned kWidth = 64, kHeight = 48;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    auto decoder = std::make_shared<CORV_VideoDecoder>();
    const ORV_BITMAPINFOHEADER format{kWidth, kHeight, 12, 4, kWidth * kHeight * 3 / 2};
    if (decoder->SetOutputImageFormat(format) != 0 ||
        decoder->DecoderInit(kCodecs[data[0] % std::size(kCodecs)]) != 0)
        return 0;
    CORV_JVVideoReceiverThread receiver(decoder, 2);
    ++data;
    --size;
    long long timestamp = 0;
    while (size >= 3) {
        const size_t length = std::min<size_t>(data[0] | data[1] << 8, size - 3);
        timestamp += data[2];
        CORV_Packet packet(static_cast<unsigned>(length));
        if (length)
            std::memcpy(packet.data, data + 3, length);
        packet.length = static_cast<unsigned>(length);
        packet.timestamp = timestamp;
        receiver.VideoThreadProc(packet);
        data += 3 + length;
        size -= 3 + length;
    }
    unsigned char image[kWidth * kHeight * 3 / 2];
    int64_t ts = 0;
    while (receiver.GetData(image, sizeof image, ts)) {
    }
    return 0;
}
