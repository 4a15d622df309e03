/*
 * Codes a shared screen either as a grid of separately coded blocks or as whole video frames, and
 * turns received blocks or frames back into a picture. On the block path Encode compares the new
 * image with the `screen` buffer and codes what differs, while Decode paints received blocks into
 * that same buffer for GetScreenImage. On the frame path EncodeImage drives a video encoder, and
 * Decode hands the payload to decodeFrame, which fills separate planes read by GetDecodedImage.
 * The codec chosen by SetVideoCodec selects the path, and block tables are rebuilt when codec,
 * direction or padded geometry changes. Decode, EncodeImage and both picture getters hold `lock`
 * while they run.
 */
#include "ImageManager.h"

#include "ORV_ByteOrder.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include <zlib.h>

namespace {

// Video codec id behind each whole-frame screen codec (3 to 9).
constexpr std::array<unsigned, ORV_SC_COUNT> kFrameCodec = {
    ORV_VC_COUNT, ORV_VC_COUNT, ORV_VC_COUNT, ORV_VC_ORV3, ORV_VC_H264,
    ORV_VC_VP8,   ORV_VC_VP9,   ORV_VC_AV1,   ORV_VC_AV1_SVC, ORV_VC_VP8_PARTITIONS,
};

// Ids are unsigned and the block codecs come first, so one comparison covers 0 to 2.
bool isBlockCodec(unsigned codec) { return codec <= ORV_SC_JPEG; }

// Rounds up to a multiple of m, which must not be zero: 1920 with m = 100 gives 2000, and 2000
// stays 2000. The 64-bit arithmetic keeps v + m - 1 from wrapping for 32-bit sizes.
uint64_t roundUp(uint64_t v, uint64_t m) { return (v + m - 1) / m * m; }

// Output size of a described image: 8-bit widths up to a multiple of 4,
// others down to even; heights down to even. False when nothing is left
// (a width or height of 1): such an image has no picture to show.
bool outputSize(const ORV_BITMAPINFOHEADER& info, unsigned& w, unsigned& h) {
    // An 8-bit image 1366 wide becomes 1368, while a 32-bit image 1365 wide becomes 1364.
    w = info.bitCount == 8 ? static_cast<unsigned>(roundUp(info.width, 4)) : (info.width & ~1u);
    h = info.height & ~1u;
    return w != 0 && h != 0;
}

// Bits and plane bytes of a decoded frame of the given output format.
bool frameLayout(unsigned format, unsigned w, unsigned h, unsigned& bitCount, uint64_t& planeSize) {
    // Widened before multiplying, so that a large size reaches the limit check in setUpFrame as
    // its true value instead of a wrapped one.
    const uint64_t px = static_cast<uint64_t>(w) * h;
    switch (format) {
    case 0: case 1: case 2: case 3: case 9: bitCount = 16; planeSize = px * 2; return true;
    // 4:2:0 layouts take one and a half bytes per pixel: 1920 x 1088 gives 3133440 bytes.
    case 4: case 5: case 6: case 16: bitCount = 12; planeSize = px * 3 / 2; return true;
    case 8: case 14: bitCount = 24; planeSize = px * 3; return true;
    case 10: case 11: case 12: case 13: bitCount = 32; planeSize = px * 4; return true;
    case 17: bitCount = 8; planeSize = px; return true;
    // An unlisted format leaves both outputs untouched, so the caller must check the result before
    // using them.
    default: return false;
    }
}

}  // namespace

// The screen buffer comes from aligned_alloc, so it has to go back through free and not through
// delete.
void CORV_ImageManager::AlignedFree::operator()(unsigned char* p) const { std::free(p); }

// A zero block size would divide by zero in roundUp, so it is replaced by 100. These sizes hold
// until SetVideoCodec or decodeFrame sets its own.
CORV_ImageManager::CORV_ImageManager(unsigned bw, unsigned bh) : blockWidth(bw ? bw : 100), blockHeight(bh ? bh : 100) {}

// The plane arrays are raw pointers and need an explicit release; freeTables covers the block
// planes, and the frame planes are freed here.
CORV_ImageManager::~CORV_ImageManager() {
    freeTables();
    CORV_VideoDecoder::ImageFree(framePlanes);
}

// An id out of range is ignored and the former codec stays. The tables are not touched here: the
// next initGeometry sees that `geometryCodec` differs and rebuilds them.
void CORV_ImageManager::SetVideoCodec(unsigned id) {
    if (id >= ORV_SC_COUNT)
        return;
    codec = id;
    blockWidth = blockHeight = isBlockCodec(id) ? 100 : 16;
}

// Selects the format in which both getters deliver pictures. A refused id keeps the former one. A
// new format also makes decodeFrame set up its planes again, because they are decoded directly
// into this format.
bool CORV_ImageManager::SetImageFormat(unsigned id) {
    switch (id) {
    case 1: case 4: case 10: case 11: case 12: case 13:
        outputFormat = id;
        return true;
    default:
        return false;
    }
}

// Drops everything sized by the block geometry. The block encoder and decoder are deliberately
// left alone, since initGeometry creates them just before calling this. `scanIndex` and
// `refreshIndex` survive too, and Encode wraps them if the new grid is smaller.
void CORV_ImageManager::freeTables() {
    CORV_VideoDecoder::ImageFree(blockPlanes);
    screen.reset();
    screenSize = 0;
    screenStride = 0;
    screenWidth = screenHeight = 0;
    encoded.clear();
    encoded.shrink_to_fit();
    encodedSizes.clear();
    encodedSlot = 0;
    scratch.clear();
    blockCount = bytesPerBlock = bytesPerBlockRow = 0;
    nextEncoded = 0;
    geometryValid = false;
}

// Maps the depth of the stored screen to the pixel format the resizer needs to read it or to draw
// the background.
unsigned CORV_ImageManager::blockStorageFormat() const {
    switch (current.bitCount) {
    case 8: return ORV_IMG_RGB332;
    case 16: return ORV_IMG_RGB555;
    case 24: return ORV_IMG_BGR24;
    default: return ORV_IMG_BGRA;
    }
}

// Compares padded sizes, so a small change of size can keep the tables: with 100-pixel blocks,
// widths 1910 and 1920 both pad to 2000. initGeometry then only updates the visible size.
bool CORV_ImageManager::keepsGeometry(const ORV_BITMAPINFOHEADER& info, bool sending) const {
    // A codec switch rebuilds too: the JPEG block coder exists only for codec 2.
    return geometryValid && screen && sendingSide == sending && geometryCodec == codec &&
           current.bitCount == info.bitCount && current.width == roundUp(info.width, blockWidth) &&
           current.height == roundUp(info.height, blockHeight) && current.type == info.type;
}

// Tries a block without touching `screen` or the tables: zlib output goes to `probe`, and JPEG
// output to the block decoder's own planes. Decode calls this before it accepts a different
// geometry in a running stream.
bool CORV_ImageManager::blockDecodes(const ORV_BITMAPINFOHEADER& info, unsigned blockIndex,
                                     const unsigned char* payload, unsigned length) {
    if (!payload)
        return false;
    // The index is checked against the described grid, not the one in force: 1920 x 1080 in
    // 100-pixel blocks gives 20 * 11 = 220 blocks, so 219 is the highest index.
    const uint64_t blocks =
        roundUp(info.width, blockWidth) / blockWidth * (roundUp(info.height, blockHeight) / blockHeight);
    if (blockIndex >= blocks)
        return false;
    const unsigned bytes = blockWidth * blockHeight * (info.bitCount >> 3);
    if (codec == ORV_SC_ZLIB) {
        probe.resize(bytes);  // at most one 32-bit block, allocated once
        uLongf out = bytes;
        // The stream must fill the described block exactly; a shorter or longer result means that
        // the header and the payload do not belong together.
        return uncompress(probe.data(), &out, payload, length) == Z_OK && out == bytes;
    }
    // JPEG blocks are drawn into 32-bit screens only.
    bool changed = false;
    return codec == ORV_SC_JPEG && info.bitCount == 32 && blockDecoder &&
           blockDecoder->DecoderDecode(payload, length, blockPlanes, blockStrides, changed) == 0;
}

// Has to pass before any size arithmetic or allocation relies on the header.
bool CORV_ImageManager::describesBlockScreen(const ORV_BITMAPINFOHEADER& info) const {
    // Whole bytes per pixel only, 1 to 4: anything else is not a screen
    // image this codec can hold. No screen is larger than the largest
    // picture (its padding aside): a header that says otherwise, which only
    // a damaged or hostile packet carries, would make the first packet of a
    // stream allocate and paint hundreds of megabytes.
    if (info.bitCount == 0 || info.bitCount > 32 || info.bitCount % 8 != 0 || info.width == 0 || info.height == 0 ||
        !ORV_IsUsableImageSize(info.width, info.height))
        return false;
    // The sizes are discarded here; the call only rejects images that round down to nothing, such
    // as one with a height of 1.
    unsigned outW = 0, outH = 0;
    return outputSize(info, outW, outH);
}

// Brings the block tables in line with the described image and does little when the padded
// geometry is unchanged. A rebuild loses the stored picture: the sender starts from a blank
// reference and the receiver from a drawn background.
bool CORV_ImageManager::initGeometry(const ORV_BITMAPINFOHEADER& info, bool sending) {
    if (!describesBlockScreen(info))
        return false;
    const unsigned bpp = info.bitCount >> 3;
    const uint64_t paddedW = roundUp(info.width, blockWidth);
    const uint64_t paddedH = roundUp(info.height, blockHeight);
    const uint64_t imageBytes = paddedW * bpp * paddedH;
    unsigned outW = 0, outH = 0;
    outputSize(info, outW, outH);
    // Set even when the tables are kept, because decodeFrame writes the same fields with its
    // 16-pixel padding and getBlockPointer derives the number of columns from `paddedWidth`.
    outputWidth = outW;
    outputHeight = outH;
    paddedWidth = static_cast<unsigned>(paddedW);
    paddedHeight = static_cast<unsigned>(paddedH);
    bytesPerPixel = bpp;

    // The visible size may change inside the same padded grid, so it is refreshed before returning
    // early.
    if (keepsGeometry(info, sending)) {
        screenWidth = outW;
        screenHeight = outH;
        return true;
    }

    // One encoder serves every block of the screen, so its input is described as a single block
    // rather than as the whole image.
    if (codec == ORV_SC_JPEG && sending) {
        auto encoder = std::make_unique<CORV_VideoEncoder>();
        ORV_BITMAPINFOHEADER in{blockWidth, blockHeight, info.bitCount, ORV_IMG_BGRA, 0};
        in.size = ORV_GetImageSize(in);
        encoder->SetInputImageFormat(in);
        encoder->SetBitrate(bitrate);
        encoder->SetFrameRate(frameRate);
        // Consecutive inputs come from different places on the screen, so no block may depend on
        // the one before it.
        encoder->SetKeyFrameInterval(1);
        if (quality)
            encoder->SetQuality(quality);
        if (encoder->EncoderInit(ORV_VC_JPEG) != 0) {
            blockEncoder.reset();
            return false;
        }
        encoder->SetVerticalFlip(verticalFlip);
        blockEncoder = std::move(encoder);
    } else if (codec == ORV_SC_JPEG) {
        // JPEG blocks come back as 32-bit BGRA, the layout of the screen image.
        auto decoder = std::make_unique<CORV_VideoDecoder>();
        ORV_BITMAPINFOHEADER out{blockWidth, blockHeight, 32, ORV_IMG_BGRA, 0};
        out.size = ORV_GetImageSize(out);
        decoder->SetOutputImageFormat(out);
        // Failure to open the decoder does not fail the geometry. The screen is still built, and
        // Decode then returns 0 for JPEG blocks.
        if (decoder->DecoderInit(ORV_VC_JPEG) == 0)
            blockDecoder = std::move(decoder);
        else
            blockDecoder.reset();
    }

    // Must come before the new sizes are stored, since it zeroes them, and before ImageAlloc
    // below, since it frees the old block planes.
    freeTables();
    sendingSide = sending;
    geometryCodec = codec;
    current = info;
    // `current` keeps the padded size, which is what keepsGeometry compares with and what
    // GetScreenImage uses to find the padding rows.
    current.width = paddedWidth;
    current.height = paddedHeight;
    current.size = static_cast<uint32_t>(imageBytes);
    screenStride = paddedWidth * bpp;
    bytesPerBlock = blockWidth * blockHeight * bpp;
    bytesPerBlockRow = blockWidth * bpp;
    blockCount = static_cast<unsigned>(imageBytes / bytesPerBlock);

    screenSize = static_cast<size_t>(imageBytes);
    // aligned_alloc expects a size that is a multiple of the alignment: a single 8-bit block of
    // 10000 bytes is requested as 10048.
    screen.reset(static_cast<unsigned char*>(std::aligned_alloc(64, roundUp(screenSize, 64))));
    if (!screen)
        return false;
    // The sender's buffer is the reference for isBlockEqual. Filled with 0xFF, it makes the first
    // scan code the blocks that are not entirely 0xFF; the refresh pass in Encode reaches the
    // others.
    if (sending)
        std::memset(screen.get(), 0xFF, screenSize);
    else
        CORV_ImageResize::DrawBackground(screen.get(), static_cast<int>(paddedWidth), static_cast<int>(paddedHeight),
                                         static_cast<int>(screenStride), blockStorageFormat(), 1);

    if (blockDecoder) {
        // Without planes the decoder has nowhere to write, so it is dropped and the JPEG branches
        // see a null pointer.
        if (blockDecoder->ImageAlloc(blockPlanes, blockStrides) == 0)
            blockDecoder.reset();
    }
    // Every slot can take a whole zlib stream of a block, whatever codec is
    // switched to later without a geometry change.
    encodedSlot = std::max<size_t>(bytesPerBlock, compressBound(bytesPerBlock));
    encoded.assign(encodedSlot * blockCount, 0);
    encodedSizes.assign(blockCount, 0);
    scratch.assign(bytesPerBlock, 0);
    nextEncoded = 0;
    screenWidth = outW;
    screenHeight = outH;
    // Set last, so that a failed allocation above leaves the tables marked as unusable.
    geometryValid = true;
    return true;
}

// Blocks are numbered row by row from the start of the buffer. With a padded width of 2000, 32
// bits and 100-pixel blocks, index 45 is row 2, column 5, at byte 2 * 100 * 8000 + 5 * 400 =
// 1602000. An index outside the grid gives null, which the callers below test.
unsigned char* CORV_ImageManager::getBlockPointer(unsigned index) const {
    if (!screen || index >= blockCount)
        return nullptr;
    const unsigned columns = paddedWidth / blockWidth;
    const unsigned column = index % columns;
    const unsigned row = index / columns;
    return screen.get() + static_cast<size_t>(row) * blockHeight * screenStride +
           static_cast<size_t>(column) * bytesPerBlockRow;
}

// Gathers one block into contiguous rows, the form the coders take. The offset found in `screen`
// is applied to `image`, so `image` must have the same padded width, height and stride as the
// screen buffer.
void CORV_ImageManager::getBlockData(const unsigned char* image, unsigned index, unsigned char* dst) const {
    unsigned char* at = getBlockPointer(index);
    if (!at || !image || !dst)
        return;
    const unsigned char* src = image + (at - screen.get());
    for (unsigned r = 0; r < blockHeight; ++r)
        std::memcpy(dst + static_cast<size_t>(r) * bytesPerBlockRow, src + static_cast<size_t>(r) * screenStride,
                    bytesPerBlockRow);
}

// The inverse of getBlockData: spreads contiguous rows back to their place in an image with the
// layout of the screen.
void CORV_ImageManager::putBlockData(unsigned char* image, unsigned index, const unsigned char* src) const {
    unsigned char* at = getBlockPointer(index);
    if (!at || !image || !src)
        return;
    unsigned char* dst = image + (at - screen.get());
    for (unsigned r = 0; r < blockHeight; ++r)
        std::memcpy(dst + static_cast<size_t>(r) * screenStride, src + static_cast<size_t>(r) * bytesPerBlockRow,
                    bytesPerBlockRow);
}

// Compares row by row and stops at the first difference. An index outside the grid counts as
// equal, so it leads to no coding.
bool CORV_ImageManager::isBlockEqual(const unsigned char* image, unsigned index) const {
    unsigned char* at = getBlockPointer(index);
    if (!at)
        return true;
    const unsigned char* src = image + (at - screen.get());
    for (unsigned r = 0; r < blockHeight; ++r) {
        const size_t off = static_cast<size_t>(r) * screenStride;
        if (std::memcmp(src + off, at + off, bytesPerBlockRow) != 0)
            return false;
    }
    return true;
}

// Codes one block into its own slot and returns the coded length. The size is cleared first, so a
// block that yields no data reads as empty.
unsigned CORV_ImageManager::codeBlock(const unsigned char* image, unsigned index) {
    getBlockData(image, index, scratch.data());
    unsigned char* slot = encoded.data() + encodedSlot * index;
    encodedSizes[index] = 0;
    if (codec == ORV_SC_JPEG && blockEncoder) {
        // Applied for each block, so a changed `quality` takes effect without rebuilding the
        // encoder; zero leaves the encoder's own setting.
        if (quality)
            blockEncoder->SetQuality(quality);
        unsigned char* planes[3] = {scratch.data(), nullptr, nullptr};
        int strides[3] = {static_cast<int>(bytesPerBlockRow), 0, 0};
        // Passes the room available in and receives the coded length back.
        unsigned length = bytesPerBlock;
        bool key = false;
        if (blockEncoder->EncoderEncode(planes, strides, slot, length, key) == 0)
            encodedSizes[index] = length;
    } else if (codec == ORV_SC_ZLIB) {
        uLongf length = static_cast<uLongf>(encodedSlot);
        // Level 1 is zlib's fastest, chosen over a smaller result.
        if (compress2(slot, &length, scratch.data(), bytesPerBlock, 1) == Z_OK)
            encodedSizes[index] = static_cast<unsigned>(length);
    }
    // The reference takes the uncompressed input, so the loss of JPEG coding does not make an
    // unchanged block look different in the next scan.
    putBlockData(screen.get(), index, scratch.data());
    return encodedSizes[index];
}

// Codes changed blocks up to a byte budget, then spends what remains on refreshing blocks whether
// they changed or not. The budget is tested after each block, so the total can exceed it by the
// last one coded. The result is the number of coded bytes, or kRefused for input that cannot be
// coded.
unsigned CORV_ImageManager::Encode(ORV_BITMAPINFOHEADER& info, unsigned char* image, unsigned, unsigned budget) {
    if (!image || codec > ORV_SC_JPEG || info.bitCount != 32 || info.size == 0)
        return kRefused;
    if (info.type == 1) {
        // Palette colour mode: one byte per pixel, RGB 3-3-2.
        const size_t pixels = static_cast<size_t>(info.width) * info.height;
        // Converts in place, which works in ascending order because byte i is never ahead of the
        // source pixel at 4 * i. White (255, 255, 255) becomes 0xE0 | 0x1C | 0x03 = 0xFF.
        for (size_t i = 0; i < pixels; ++i) {
            const unsigned char* p = image + 4 * i;
            image[i] = static_cast<unsigned char>((p[2] & 0xE0) | ((p[1] >> 3) & 0x1C) | (p[0] >> 6));
        }
        // The caller's descriptor is changed as well, so it then describes the 8-bit image that
        // was coded.
        info.bitCount = 8;
        info.size = info.width * info.height;
    }
    if (!initGeometry(info, true))
        return kRefused;

    unsigned total = 0;
    // The scan resumes where the budget stopped it last time, so the lower part of a busy screen
    // also gets its turn. The test also covers a grid that has shrunk since.
    if (scanIndex >= blockCount)
        scanIndex = 0;
    // Runs at least once, so even a zero budget examines one block.
    do {
        if (!isBlockEqual(image, scanIndex))
            total += codeBlock(image, scanIndex);
        else
            encodedSizes[scanIndex] = 0;
        ++scanIndex;
    } while (scanIndex < blockCount && total < budget);

    if (refreshIndex >= blockCount)
        refreshIndex = 0;
    // With budget left over, the refresh continues until it is used up or the grid ends. Otherwise
    // exactly one block is refreshed, so the refresh advances even while the screen is busy.
    if (budget != 0 && total < budget) {
        while (refreshIndex < blockCount && total < budget)
            total += codeBlock(image, refreshIndex++);
    } else {
        total += codeBlock(image, refreshIndex++);
    }
    return total;
}

// Slots with length zero are passed over. The returned pointer leads into `encoded`: coding the
// same block again overwrites the data, and a geometry rebuild invalidates the pointer.
bool CORV_ImageManager::GetNextEncodedBlock(unsigned char** data, unsigned* length, unsigned* index) {
    if (!geometryValid || encodedSizes.empty() || !data || !length || !index)
        return false;
    while (nextEncoded < blockCount && encodedSizes[nextEncoded] == 0)
        ++nextEncoded;
    if (nextEncoded >= blockCount) {
        nextEncoded = 0;
        return false;
    }
    *data = encoded.data() + encodedSlot * nextEncoded;
    *length = encodedSizes[nextEncoded];
    *index = nextEncoded;
    if (++nextEncoded >= blockCount)
        nextEncoded = 0;
    return true;
}

// Reports only the length; the first parameter is not used. A block found unchanged by the scan
// has length 0.
bool CORV_ImageManager::GetEncodedBlock(unsigned char*, unsigned* length, unsigned index) {
    if (!geometryValid || index >= blockCount || !length)
        return false;
    *length = encodedSizes[index];
    return true;
}

// The meaning of the result depends on the codec. For blocks it is the number of decoded bytes,
// with 0 when nothing was drawn and -1 for an unusable header. For frames 0 means a finished
// picture, as described at decodeFrame.
int CORV_ImageManager::Decode(const ORV_BITMAPINFOHEADER& info, unsigned blockIndex, unsigned char* payload,
                              unsigned length) {
    CORV_AutoLock guard(&lock);
    if (!isBlockCodec(codec))
        return decodeFrame(info, payload, length);
    // Within a stream a block of another geometry rebuilds the screen only
    // when it decodes: a header that merely claims another size costs no
    // rebuild and no repaint.
    if (geometryValid && !sendingSide && geometryCodec == codec && !keepsGeometry(info, false)) {
        if (!describesBlockScreen(info))
            return -1;
        if (!blockDecodes(info, blockIndex, payload, length))
            return 0;
    }
    // The first block of a stream, or the first after a change of codec or direction, gets here
    // without a trial decode and builds the screen from its header.
    if (!initGeometry(info, false))
        return -1;
    if (blockIndex >= blockCount || !payload)
        return 0;
    unsigned char* slot = encoded.data() + encodedSlot * blockIndex;
    unsigned result = 0;
    if (codec == ORV_SC_JPEG) {
        // The block decoder delivers 4 bytes per pixel, so its rows fit the slot only when the
        // screen is 32-bit too.
        if (blockDecoder && current.bitCount == 32) {
            bool changed = false;
            if (blockDecoder->DecoderDecode(payload, length, blockPlanes, blockStrides, changed) == 0) {
                // Copied by row because the decoder's stride may differ from the packed row length
                // of the slot.
                for (unsigned r = 0; r < blockHeight; ++r)
                    std::memcpy(slot + static_cast<size_t>(r) * bytesPerBlockRow,
                                blockPlanes[0] + static_cast<size_t>(r) * blockStrides[0], bytesPerBlockRow);
                result = bytesPerBlock;
            }
        }
    } else if (codec == ORV_SC_ZLIB) {
        uLongf out = static_cast<uLongf>(encodedSlot);
        if (uncompress(slot, &out, payload, length) == Z_OK)
            result = static_cast<unsigned>(out);
    }
    // A block that failed to decode leaves the earlier picture at its place.
    if (result != 0)
        putBlockData(screen.get(), blockIndex, slot);
    return static_cast<int>(result);
}

// Replaces the frame planes and the decoder together, so that both agree on size and format. It is
// called for a new stream and again when the decoder reports another picture size.
bool CORV_ImageManager::setUpFrame(unsigned width, unsigned height, unsigned videoCodec) {
    unsigned bitCount = 0;
    uint64_t planeSize = 0;
    // These checks come before anything is released, so a refused size leaves the existing frame
    // in place.
    if (width == 0 || height == 0 || !ORV_IsUsableImageSize(width, height) ||
        !frameLayout(outputFormat, width, height, bitCount, planeSize) || planeSize > kMaxImageBytes)
        return false;
    // The old planes go first: from here on a failure leaves no frame.
    CORV_VideoDecoder::ImageFree(framePlanes);
    framePlaneSize = 0;
    frameInfo = ORV_BITMAPINFOHEADER{};
    frameWidth = frameHeight = 0;
    frameDecoder.DecoderEnd();
    frameDecoder.SetFrameRate(frameRate);
    ORV_BITMAPINFOHEADER out{width, height, bitCount, outputFormat, static_cast<uint32_t>(planeSize)};
    if (frameDecoder.SetOutputImageFormat(out) != 0 || frameDecoder.DecoderInit(videoCodec) != 0)
        return false;
    framePlaneSize = frameDecoder.ImageAlloc(framePlanes, frameStrides);
    if (framePlaneSize == 0)
        return false;
    frameInfo = out;
    // Gives the planes a defined content before the first picture is decoded into them.
    resizer.DrawBackground(framePlanes, frameStrides, static_cast<int>(width), static_cast<int>(height),
                           outputFormat, 1);
    return true;
}

// Returns 0 for a finished picture, 1 for a partition that does not complete one, and otherwise
// the decoder's own result. `changed` reports a picture whose size does not match the planes. The
// marker is little-endian: bytes 00 00 01 10 are the last partition, while 01 00 01 10 announce
// more.
int CORV_ImageManager::decodeFramePayload(const unsigned char* payload, unsigned length, bool& changed) {
    if (frameDecoder.IsPartitionSupported()) {
        if (frameDecoder.DecoderDecodePartitions(payload, length) != 0)
            return -1;
        // Only the frame's last partition completes a picture.
        if (length < ORV_MARKER_SIZE || orv::bytes::LoadLE32(payload) != ORV_MARKER_KEY)
            return 1;
        return frameDecoder.DecoderGetImage(framePlanes, frameStrides, changed);
    }
    return frameDecoder.DecoderDecode(payload, length, framePlanes, frameStrides, changed);
}

// Decodes one whole frame, or one partition of it, into `framePlanes`. The visible size is updated
// only when the result is 0, so an incomplete or failed payload does not claim a new picture.
int CORV_ImageManager::decodeFrame(const ORV_BITMAPINFOHEADER& info, const unsigned char* payload, unsigned length) {
    if (!payload)
        return -1;
    // The constructor may have left another block size in force if SetVideoCodec was never called.
    blockWidth = blockHeight = 16;
    unsigned outW = 0, outH = 0;
    if (!outputSize(info, outW, outH) || !ORV_IsUsableImageSize(info.width, info.height))
        return -1;
    outputWidth = outW;
    outputHeight = outH;
    bytesPerPixel = info.bitCount >> 3;
    paddedWidth = static_cast<unsigned>(roundUp(info.width, 16));
    paddedHeight = static_cast<unsigned>(roundUp(info.height, 16));
    const unsigned videoCodec = kFrameCodec[codec];

    // The described size sets up a new stream only (its first packet, or
    // another codec or output format). Within a stream the pictures decide:
    // a packet that only claims another size costs no rebuild.
    const bool sameStream = framePlanes[0] && frameInfo.type == outputFormat &&
                            frameDecoder.GetCodec() == videoCodec && frameDecoder.IsOpen();
    // The planes are created at the padded size: a described 1366 x 768 gives 1376 x 768.
    if (!sameStream && !setUpFrame(paddedWidth, paddedHeight, videoCodec))
        return -1;
    bool changed = false;
    int result = decodeFramePayload(payload, length, changed);
    if (changed) {
        // A picture of another size (a key frame): the planes take its size
        // and it is decoded again into them.
        if (!setUpFrame(frameDecoder.GetChangedWidth(), frameDecoder.GetChangedHeight(), videoCodec))
            return -1;
        changed = false;
        result = decodeFramePayload(payload, length, changed);
    }
    if (result == 0) {
        // The described size crops the padding of a picture of its padded
        // size; a picture of any other size is shown whole.
        const bool described = paddedWidth == frameInfo.width && paddedHeight == frameInfo.height;
        // For a described 1366 x 768, a decoded 1376 x 768 picture is cropped to 1366 x 768, while
        // a decoded 1280 x 720 picture keeps its own size.
        frameWidth = described ? outW : frameInfo.width & ~1u;
        frameHeight = described ? outH : frameInfo.height & ~1u;
    }
    return result;
}

// Works as a two-step exchange. If the caller's size or format does not match, or it passes no
// planes, the needed values are written back and the result is false; the caller then allocates
// and calls again. A source size of zero means there is no picture yet, and the caller's values
// stay as they are.
bool CORV_ImageManager::output(const unsigned char* const* srcPlanes, const int* srcStrides, unsigned srcFormat,
                               unsigned srcWidth, unsigned srcHeight, unsigned char** planes, int* strides,
                               unsigned& width, unsigned& height, unsigned& format) {
    if (width != srcWidth || height != srcHeight || format != outputFormat || !planes || !strides) {
        if (srcWidth != 0 && srcHeight != 0) {
            width = srcWidth;
            height = srcHeight;
            format = outputFormat;
        }
        return false;
    }
    // Source and target have the same size, so this step only converts the format and applies the
    // flip.
    if (!resizer.Init(static_cast<int>(width), static_cast<int>(height), static_cast<int>(srcFormat),
                      static_cast<int>(width), static_cast<int>(height), static_cast<int>(format), 1))
        return false;
    resizer.verticalFlip = verticalFlip;
    int inStrides[4] = {srcStrides[0], srcStrides[1], srcStrides[2], 0};
    resizer.Resize(srcPlanes, inStrides, planes, strides);
    return true;
}

// Delivers the screen painted by Decode. On the sending side `screen` is the comparison reference,
// so no picture is given out, though a known size is still reported.
bool CORV_ImageManager::GetScreenImage(unsigned char** planes, int* strides, unsigned& width, unsigned& height,
                                       unsigned& format) {
    CORV_AutoLock guard(&lock);
    if (!screen || !isBlockCodec(codec) || sendingSide) {
        if (screenWidth != 0 && screenHeight != 0) {
            width = screenWidth;
            height = screenHeight;
            format = outputFormat;
        }
        return false;
    }
    // The picture is the bottom rows of the padded image (screens arrive
    // bottom row first); the top rows are padding.
    const unsigned skip = height <= current.height ? current.height - height : 0;
    // A 1080-row picture in a 1100-row buffer skips 20 rows, or 160000 bytes at a stride of 8000.
    // The skip uses the caller's height, which is harmless when it is wrong because `output`
    // returns before reading the source.
    const unsigned char* src[3] = {screen.get() + static_cast<size_t>(skip) * screenStride, nullptr, nullptr};
    const int srcStrides[3] = {static_cast<int>(screenStride), 0, 0};
    return output(src, srcStrides, blockStorageFormat(), screenWidth, screenHeight, planes, strides, width, height,
                  format);
}

bool CORV_ImageManager::GetDecodedImage(unsigned char** planes, int* strides, unsigned& width, unsigned& height,
                                        unsigned& format) {
    CORV_AutoLock guard(&lock);
    if (!framePlanes[0])
        return false;
    // The planes keep the format they were decoded in until the next frame.
    const unsigned char* src[3] = {framePlanes[0], framePlanes[1], framePlanes[2]};
    // The size comes from the last finished picture and not from the last header, so a failed
    // packet cannot enlarge what is read.
    return output(src, frameStrides, frameInfo.type, frameWidth, frameHeight, planes, strides, width, height, format);
}

// Encodes one frame and returns its length, 0 when the encoder gave no data for it, or kRefused.
// Width and height in `info` are rounded up to multiples of 16 for the caller too, so the planes
// must cover the padded size.
unsigned CORV_ImageManager::EncodeImage(ORV_BITMAPINFOHEADER& info, unsigned char** planes, int* strides,
                                        unsigned char* out, unsigned capacity) {
    CORV_AutoLock guard(&lock);
    if (!planes || !planes[0] || isBlockCodec(codec))
        return kRefused;
    info.width = static_cast<uint32_t>(roundUp(info.width, 16));
    info.height = static_cast<uint32_t>(roundUp(info.height, 16));
    const unsigned videoCodec = kFrameCodec[codec];
    // The encoder is reopened only for a new size, codec or bitrate. Changes to `frameRate`,
    // `keyFrameInterval` or `verticalFlip` wait until the next reopening.
    if (encoderInfo.width != info.width || encoderInfo.height != info.height || frameEncoder.GetCodec() != videoCodec ||
        frameEncoder.GetBitrate() != bitrate) {
        ORV_BITMAPINFOHEADER in = info;
        in.size = ORV_GetImageSize(in);
        frameEncoder.EncoderEnd();
        if (frameEncoder.SetInputImageFormat(in) != 0)
            return kRefused;
        frameEncoder.SetBitrate(bitrate);
        frameEncoder.SetFrameRate(frameRate);
        frameEncoder.SetKeyFrameInterval(keyFrameInterval);
        frameEncoder.SetScreenContent(true);
        if (frameEncoder.EncoderInit(videoCodec) != 0) {
            frameEncoder.EncoderEnd();
            // A cleared size matches no real frame, so the next call tries to open the encoder
            // again.
            encoderInfo = ORV_BITMAPINFOHEADER{};
            return kRefused;
        }
        frameEncoder.SetVerticalFlip(verticalFlip);
        encoderInfo = in;
    }
    // Nothing is written to `out` in this mode. The returned capacity only signals success, and
    // the data is fetched afterwards with EncoderGetNextPartition.
    if (frameEncoder.IsPartitionSuported())
        return frameEncoder.EncoderEncodePartitions(planes, strides) == 0 ? capacity : kRefused;
    unsigned length = capacity;
    bool key = false;
    const int r = frameEncoder.EncoderEncode(planes, strides, out, length, key);
    if (r < 0)
        return kRefused;
    return r == 0 ? length : 0;
}

// Call repeatedly after EncodeImage with a partition codec, until it returns false. `length` holds
// the room in `out` on entry and the partition's size on success; on failure it is unchanged, so
// it must be set again before each call.
bool CORV_ImageManager::EncoderGetNextPartition(unsigned char* out, int* length) {
    if (!length || *length < 0)
        return false;
    unsigned len = static_cast<unsigned>(*length);
    bool key = false;
    if (frameEncoder.EncoderGetNextPartition(out, len, key) != 0)
        return false;
    *length = static_cast<int>(len);
    return true;
}
