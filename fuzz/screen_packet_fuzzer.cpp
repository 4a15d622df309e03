// Received screen-sharing frames: header parsing and the screen codec's
// block and frame decoding. One input is a short session replayed on a new
// codec instance, so that geometry and codec switches are exercised and a
// crash file reproduces on its own:
//   repeated { u16 little-endian length, u8 output format choice, packet }
// (a record longer than what remains takes the rest). After every packet the
// image is fetched as a receiver does: asked at 64 x 64, then again at the
// size the codec reports, as the owner does after reallocating.
#include "ImageManager.h"
#include "ScreenSharingPacket.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <vector>

namespace {

constexpr unsigned kFormats[] = {ORV_IMG_BGRA, ORV_IMG_I420, ORV_IMG_YUYV2, ORV_IMG_ABGR, ORV_IMG_ARGB, ORV_IMG_RGBA};
constexpr unsigned kMaxRequestPixels = 1024 * 1024;
constexpr uint64_t kMaxScreenPixels = 1024 * 1024;

// Planes for a caller's picture of the given size and format.
struct Picture {
    Picture(unsigned w, unsigned h, unsigned format) {
        const size_t px = static_cast<size_t>(w) * h;
        if (format == ORV_IMG_I420) {
            bytes.resize(px + 2 * (static_cast<size_t>((w + 1) / 2) * ((h + 1) / 2)));
            planes[0] = bytes.data();
            planes[1] = planes[0] + px;
            planes[2] = planes[1] + static_cast<size_t>((w + 1) / 2) * ((h + 1) / 2);
            strides[0] = static_cast<int>(w);
            strides[1] = strides[2] = static_cast<int>((w + 1) / 2);
        } else {
            const unsigned bpp = format == ORV_IMG_YUYV2 ? 2 : 4;
            bytes.resize(px * bpp);
            planes[0] = bytes.data();
            strides[0] = static_cast<int>(w * bpp);
        }
    }
    std::vector<unsigned char> bytes;
    unsigned char* planes[3] = {};
    int strides[3] = {};
};

void fetch(CORV_ImageManager& manager, bool frameCodec, unsigned format) {
    unsigned w = 64, h = 64, f = format;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (w == 0 || h == 0 || static_cast<uint64_t>(w) * h > kMaxRequestPixels)
            return;
        Picture picture(w, h, f);
        const bool taken = frameCodec ? manager.GetDecodedImage(picture.planes, picture.strides, w, h, f)
                                      : manager.GetScreenImage(picture.planes, picture.strides, w, h, f);
        if (taken || f != format)
            return;
    }
}

void replay(CORV_ImageManager& manager, const uint8_t* record, size_t size) {
    if (size < 1)
        return;
    const unsigned format = kFormats[record[0] % std::size(kFormats)];
    ++record;
    --size;
    CORV_ScreenSharingPacket packet;
    if (!packet.Assign(record, static_cast<unsigned>(size)))
        return;
    packet.ReadHeader();
    if (!packet.Validate() || size < packet.GetHeaderLength())
        return;
    ORV_BITMAPINFOHEADER info;
    unsigned block = 0;
    packet.GetInfo(info, block);
    // Screens up to the codec's limit (256 MiB) are valid; the fuzzer keeps
    // to smaller ones, whose handling is the same, to stay fast.
    if (static_cast<uint64_t>(info.width) * info.height > kMaxScreenPixels)
        return;
    std::vector<unsigned char> payload(size - packet.GetHeaderLength() + 1);
    unsigned length = 0;
    packet.ReadData(payload.data(), length);
    manager.SetVideoCodec(info.type);
    manager.SetImageFormat(format);
    manager.Decode(info, block, payload.data(), length);
    fetch(manager, info.type >= ORV_SC_ORV3, format);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CORV_ImageManager manager(100, 100);
    while (size >= 2) {
        const size_t length = std::min<size_t>(data[0] | data[1] << 8, size - 2);
        replay(manager, data + 2, length);
        data += 2 + length;
        size -= 2 + length;
    }
    return 0;
}
