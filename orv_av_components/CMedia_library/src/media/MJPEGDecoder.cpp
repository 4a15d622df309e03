/*
 * Decodes motion-JPEG frames into planar 4:2:0 images and codes single pictures as JPEG, leaving
 * the codec work to the wrapped decoder and encoder. The decoder is set up once in its
 * constructor, whereas the snapshot side configures its scaler and encoder on demand and keeps
 * them for later calls of the same size. A snapshot goes straight to the encoder if it already has
 * the right size and layout, and otherwise passes through a temporary I420 image.
 */
#include "MJPEGDecoder.h"

#include <cstdlib>
#include <cstring>

CORV_MJPEGDecoder::CORV_MJPEGDecoder(unsigned w, unsigned h) : width(w), height(h) {
    auto d = std::make_unique<CORV_VideoDecoder>();
    ORV_BITMAPINFOHEADER out{w, h, 12, ORV_IMG_I420, 0};
    out.size = ORV_GetImageSize(out);
    // Kept only if both steps succeed; otherwise `decoder` stays null and each Decode call returns
    // -1.
    if (d->SetOutputImageFormat(out) == 0 && d->DecoderInit(ORV_VC_JPEG) == 0)
        decoder = std::move(d);
}

int CORV_MJPEGDecoder::Decode(const unsigned char* data, unsigned length, unsigned char** planes, int* strides) {
    if (!decoder || !data || length == 0)
        return -1;
    bool changed = false;
    return decoder->DecoderDecode(data, length, planes, strides, changed) == 0 ? 0 : -1;
}

CORV_Snapshot::CORV_Snapshot(int w, int h, int format)
    : srcWidth(w),
      srcHeight(h),
      srcFormat(format),
      converter(std::make_unique<CORV_ImageResize>(ORV_RESIZE_CROP)),
      encoder(std::make_unique<CORV_VideoEncoder>()) {}

int CORV_Snapshot::Encode(unsigned char** planes, int* strides, unsigned char* output, unsigned capacity,
                          int outWidth, int outHeight) {
    if (!planes || !strides || !planes[0] || !output || outWidth <= 0 || outHeight <= 0)
        return 0;
    const uint32_t inputSize = static_cast<uint32_t>(outWidth) * static_cast<uint32_t>(outHeight) * 3 / 2;
    auto code = [&](unsigned char** in, int* inStrides, unsigned type) -> int {
        ORV_BITMAPINFOHEADER header{static_cast<uint32_t>(outWidth), static_cast<uint32_t>(outHeight), 12, type,
                                    inputSize};
        if (encoder->GetCodec() != ORV_VC_JPEG || encoder->GetWidth() != header.width ||
            encoder->GetHeight() != header.height) {
            encoder->EncoderEnd();
            if (encoder->SetInputImageFormat(header) != 0 || encoder->EncoderInit(ORV_VC_JPEG) != 0)
                return 0;
        }
        // Goes in as the room in `output` and is read back as the length of the JPEG.
        unsigned length = capacity;
        bool key = false;
        if (encoder->EncoderEncode(in, inStrides, output, length, key) != 0)
            return 0;
        return static_cast<int>(length);
    };

    if (outWidth == srcWidth && outHeight == srcHeight && (srcFormat == ORV_IMG_I420 || srcFormat == ORV_IMG_IYUV))
        return code(planes, strides, static_cast<unsigned>(srcFormat));

    if (!converter->Init(srcWidth, srcHeight, srcFormat, outWidth, outHeight, ORV_IMG_I420, 1))
        return 0;
    // Rows are padded to multiples of 64 bytes: a width of 650 gives strides of 704 and 384. With
    // the aligned block, each row of each plane starts on a 64-byte boundary.
    const size_t yStride = (static_cast<size_t>(outWidth) + 63) & ~size_t{63};
    const size_t cStride = (static_cast<size_t>(outWidth / 2) + 63) & ~size_t{63};
    const size_t ySize = yStride * outHeight;
    const size_t cSize = cStride * ORV_ChromaRows420(outHeight);
    // aligned_alloc expects a size that is a multiple of the alignment, hence the rounding.
    unsigned char* block = static_cast<unsigned char*>(std::aligned_alloc(64, (ySize + 2 * cSize + 63) & ~size_t{63}));
    if (!block)
        return 0;
    // Black in video levels, so the padding the scaler does not write holds defined values when
    // the encoder reads the planes.
    std::memset(block, 16, ySize);
    std::memset(block + ySize, 128, 2 * cSize);
    unsigned char* tmp[3] = {block, block + ySize, block + ySize + cSize};
    int tmpStrides[3] = {static_cast<int>(yStride), static_cast<int>(cStride), static_cast<int>(cStride)};
    const unsigned char* src[3] = {planes[0], planes[1], planes[2]};
    converter->Resize(src, strides, tmp, tmpStrides);
    const int result = code(tmp, tmpStrides, ORV_IMG_I420);
    std::free(block);
    return result;
}
