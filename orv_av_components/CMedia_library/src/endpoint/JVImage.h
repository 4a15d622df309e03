// Images of the session's video path: the bit counts, the two allocators
// (the sender's gap-free input image and the engine object's 64-byte-strided
// images), the one plane-by-plane copy, and the packing of a decoded image
// into the gap-free layout that receivers hand out.
#pragma once

#include "ORV_MediaTypes.h"

#include <cstdint>

// Bits per pixel of an image-format id as the session's sender and receivers
// count them (4:2:0 ids give 12); 0 for ids without a size rule and above 17.
int ORV_JVGetBitCount(unsigned format);

// The sender's input image in `format`, each plane 64-byte aligned and zeroed
// to black, rows exactly as wide as the picture: planar 4:2:0 ids get chroma
// planes of (height + 1) / 2 rows of (width + 1) / 2 bytes, so odd sizes stay
// inside their planes. Returns the bytes of the image (0 when the format has
// no layout); free with ORV_ImageFree.
unsigned ORV_SenderImageAlloc(uint8_t** planes, int* strides, unsigned width, unsigned height, unsigned format);

// The engine object's image in `format`: one 64-byte-aligned block, every
// stride rounded up to a multiple of 64 bytes, filled black. 4:2:0 chroma
// planes hold (height + 1) / 2 rows of at least (width + 1) / 2 bytes. The
// bytes of the image, or 0 when allocation fails or the format has no layout
// (7, 15, 18, 19, above 17): an existing plane 0 is then only cleared over
// height x strides[0]. Free with ORV_ImageFree.
unsigned ORV_ImageAlloc(uint8_t** planes, int* strides, unsigned width, unsigned height, unsigned format);

// Frees an image of either allocator and clears its plane pointers.
void ORV_ImageFree(uint8_t** planes);

// Copies `height` rows of each plane of `format` from src to dst: the
// narrower stride's bytes per row, or the whole plane in one copy when the
// strides are equal. 4:2:0 chroma (both planes, only when all four pointers
// exist) and the NV12 chroma plane have (height + 1) / 2 rows; other ids copy
// plane 0 alone. Nothing happens for a null plane 0; a plane whose stride is
// not positive is skipped.
void ORV_CopyImage(const uint8_t* const* src, const int* srcStrides, uint8_t* const* dst, const int* dstStrides,
                   int height, unsigned format);

// Bytes of one gap-free image (rows of exactly the visible width, 4:2:0
// chroma of (w + 1) / 2 x (h + 1) / 2); 0 for ids receivers refuse.
unsigned ORV_PackedImageSize(unsigned width, unsigned height, unsigned format);

// The planes and strides of a gap-free image at `block` (for the receivers'
// formats ORV_PackedImageSize bytes; also packed BGR, 14); false when the
// format has no such layout.
bool ORV_PackedImagePlanes(uint8_t* block, unsigned width, unsigned height, unsigned format, uint8_t** planes,
                           int* strides);

// Copies an image given by planes and strides into `out` in the gap-free
// layout of ORV_PackedImageSize; false when the format has none.
bool ORV_PackImage(const uint8_t* const* planes, const int* strides, unsigned width, unsigned height,
                   unsigned format, uint8_t* out);

// The image that a video or preview receiver hands out for an output format
// id: bit count, bytes and stride of the first plane. False for the ids the
// receivers refuse.
bool ORV_ReceiverImageFormat(unsigned width, unsigned height, unsigned format, ORV_BITMAPINFOHEADER& header,
                             int& stride);
