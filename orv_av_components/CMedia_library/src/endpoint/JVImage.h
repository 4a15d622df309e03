// Images of the session's video path: the bit counts and the allocator of
// the sender's input image, and the packing of a decoded image into the
// gap-free layout that receivers hand out.
#pragma once

#include "ORV_MediaTypes.h"

#include <cstdint>

// Bits per pixel of an image-format id as the session's sender and receivers
// count them (4:2:0 ids give 12); 0 for ids without a size rule and above 17.
int ORV_JVGetBitCount(unsigned format);

// The sender's input image in `format`, each plane 64-byte aligned and zeroed
// to black: planar 4:2:0 ids get chroma planes of (height + 1) / 2 rows of
// (width + 1) / 2 bytes, so odd sizes stay inside their planes. Returns the
// bytes of the image (0 when the format has no layout); free with
// ORV_SenderImageFree.
unsigned ORV_SenderImageAlloc(uint8_t** planes, int* strides, unsigned width, unsigned height, unsigned format);
void ORV_SenderImageFree(uint8_t** planes);

// Bytes of one gap-free image (rows of exactly the visible width, 4:2:0
// chroma of (w + 1) / 2 x (h + 1) / 2); 0 for ids receivers refuse.
unsigned ORV_PackedImageSize(unsigned width, unsigned height, unsigned format);

// Copies an image given by planes and strides into `out` in the gap-free
// layout of ORV_PackedImageSize; false when the format has none.
bool ORV_PackImage(const uint8_t* const* planes, const int* strides, unsigned width, unsigned height,
                   unsigned format, uint8_t* out);

// The image that a video or preview receiver hands out for an output format
// id: bit count, bytes and stride of the first plane. False for the ids the
// receivers refuse.
bool ORV_ReceiverImageFormat(unsigned width, unsigned height, unsigned format, ORV_BITMAPINFOHEADER& header,
                             int& stride);
