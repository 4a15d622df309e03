// Received media payloads: the first byte picks an audio or video codec id,
// the rest is a short stream for a new decoder of that codec, so that a
// crash file reproduces on its own: repeated { u16 little-endian length,
// bytes } (a record longer than what remains takes the rest), each record
// one packet, one frame, or one partition of a frame. Every record gets an
// allocation of its own size, as a received packet does.
#include "AudioCodec.h"
#include "VideoDecoder.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <vector>

namespace {
constexpr unsigned kVideoIds[] = {0, 4, 6, 7, 8, 10, 12};
constexpr unsigned kAudioIds[] = {2, 3, 4, 5, 6};

std::vector<std::vector<unsigned char>> records(const uint8_t* data, size_t size) {
    std::vector<std::vector<unsigned char>> out;
    while (size >= 2) {
        const size_t length = std::min<size_t>(data[0] | data[1] << 8, size - 2);
        out.emplace_back(data + 2, data + 2 + length);
        data += 2 + length;
        size -= 2 + length;
    }
    return out;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    const uint8_t selector = data[0];
    const auto packets = records(data + 1, size - 1);
    if (selector & 0x80) {
        const size_t k = selector % std::size(kAudioIds);
        CORV_AudioDecoder audio;
        audio.DecoderInit(kAudioIds[k], 32);
        std::vector<short> out(audio.GetMaxOutputSamples());
        for (const auto& p : packets) {
            const auto length = static_cast<unsigned>(p.size());
            if (kAudioIds[k] == 6)
                audio.Decode2(p.data(), length, out.data(), static_cast<unsigned>(out.size()), selector & 0x40);
            else
                audio.Decode(p.data(), length, out.data(), static_cast<unsigned>(out.size()));
        }
        return 0;
    }
    const size_t k = selector % std::size(kVideoIds);
    CORV_VideoDecoder video;
    video.SetOutputImageFormat(ORV_BITMAPINFOHEADER{64, 48, 12, 4, 64 * 48 * 3 / 2});
    video.DecoderInit(kVideoIds[k]);
    std::vector<unsigned char> img(64 * 48 * 3 / 2);
    unsigned char* planes[3] = {img.data(), img.data() + 64 * 48, img.data() + 64 * 48 * 5 / 4};
    int strides[3] = {64, 32, 32};
    bool changed = false;
    const bool partitions = kVideoIds[k] == 12 && (selector & 0x40);
    for (const auto& p : packets) {
        if (partitions)
            video.DecoderDecodePartitions(p.data(), static_cast<unsigned>(p.size()));
        else
            video.DecoderDecode(p.data(), static_cast<unsigned>(p.size()), planes, strides, changed);
    }
    if (partitions && (selector & 0x20))
        video.DecoderGetImage(planes, strides, changed);
    return 0;
}
