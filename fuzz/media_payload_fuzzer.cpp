// Received media payloads: the first byte picks an audio or video codec id,
// the rest goes to that codec's decoder as one packet, frame or partition.
#include "AudioCodec.h"
#include "VideoDecoder.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace {
constexpr unsigned kVideoIds[] = {0, 4, 6, 7, 8, 10, 12};
constexpr unsigned kAudioIds[] = {2, 3, 4, 5, 6};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    static std::unique_ptr<CORV_VideoDecoder> video[std::size(kVideoIds)];
    static std::unique_ptr<CORV_AudioDecoder> audio[std::size(kAudioIds)];
    const uint8_t selector = data[0];
    const unsigned char* payload = data + 1;
    const unsigned length = static_cast<unsigned>(size - 1);
    if (selector & 0x80) {
        const size_t k = selector % std::size(kAudioIds);
        if (!audio[k]) {
            audio[k] = std::make_unique<CORV_AudioDecoder>();
            audio[k]->DecoderInit(kAudioIds[k], 32);
        }
        std::vector<short> out(audio[k]->GetMaxOutputSamples());
        if (kAudioIds[k] == 6)
            audio[k]->Decode2(payload, length, out.data(), static_cast<unsigned>(out.size()), selector & 0x40);
        else
            audio[k]->Decode(payload, length, out.data(), static_cast<unsigned>(out.size()));
        return 0;
    }
    const size_t k = selector % std::size(kVideoIds);
    if (!video[k]) {
        video[k] = std::make_unique<CORV_VideoDecoder>();
        video[k]->SetOutputImageFormat(ORV_BITMAPINFOHEADER{64, 48, 12, 4, 64 * 48 * 3 / 2});
        video[k]->DecoderInit(kVideoIds[k]);
    }
    std::vector<unsigned char> img(64 * 48 * 3 / 2);
    unsigned char* planes[3] = {img.data(), img.data() + 64 * 48, img.data() + 64 * 48 * 5 / 4};
    int strides[3] = {64, 32, 32};
    bool changed = false;
    if (kVideoIds[k] == 12 && (selector & 0x40)) {
        video[k]->DecoderDecodePartitions(payload, length);
        if (selector & 0x20)
            video[k]->DecoderGetImage(planes, strides, changed);
    } else {
        video[k]->DecoderDecode(payload, length, planes, strides, changed);
    }
    return 0;
}
