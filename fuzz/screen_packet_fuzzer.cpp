// Received screen-sharing frames: header parsing and the screen codec's
// block and frame decoding, with one codec instance kept across inputs so
// that geometry and codec switches are exercised too.
#include "ImageManager.h"
#include "ScreenSharingPacket.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static CORV_ImageManager manager(100, 100);
    CORV_ScreenSharingPacket packet;
    if (!packet.Assign(data, static_cast<unsigned>(size)))
        return 0;
    packet.ReadHeader();
    if (!packet.Validate() || size < packet.GetHeaderLength())
        return 0;
    ORV_BITMAPINFOHEADER info;
    unsigned block = 0;
    packet.GetInfo(info, block);
    std::vector<unsigned char> payload(size - packet.GetHeaderLength() + 1);
    unsigned length = 0;
    packet.ReadData(payload.data(), length);
    manager.SetVideoCodec(info.type);
    manager.Decode(info, block, payload.data(), length);

    unsigned w = 64, h = 64, format = 11;
    std::vector<unsigned char> out(64 * 64 * 4);
    unsigned char* planes[3] = {out.data(), nullptr, nullptr};
    int strides[3] = {64 * 4, 0, 0};
    if (info.type <= 2)
        manager.GetScreenImage(planes, strides, w, h, format);
    else
        manager.GetDecodedImage(planes, strides, w, h, format);
    return 0;
}
