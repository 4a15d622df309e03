/*
 * Packs and unpacks a fixed little-endian header in front of a payload, in one heap buffer that
 * the object owns. To send, the second Init fills the header fields and WriteData serialises them
 * and copies the payload behind them. To receive, Assign takes the bytes, ReadHeader loads the
 * fields from them, and Validate judges those fields before GetInfo and ReadData hand out the
 * content. Fields and bytes are separate copies: a changed field reaches the buffer only through
 * WriteData, and new bytes reach the fields only through ReadHeader.
 */
#include "ScreenSharingPacket.h"

#include "ORV_ByteOrder.h"

#include <cstdlib>
#include <cstring>

using namespace orv::bytes;

namespace {

// The layout has no padding, so multi-byte fields such as blockIndex at 25 sit on odd offsets. A
// plain struct laid over the buffer would not match it.
constexpr unsigned kOffCodec = 2;
constexpr unsigned kOffBytesPerPixel = 3;
constexpr unsigned kOffReserved1 = 4;
constexpr unsigned kOffWidth = 6;
constexpr unsigned kOffHeight = 8;
constexpr unsigned kOffReserved2 = 10;
constexpr unsigned kOffImageSize = 14;
constexpr unsigned kOffReserved3 = 18;
constexpr unsigned kOffMouseX = 20;
constexpr unsigned kOffMouseY = 22;
constexpr unsigned kOffMarker = 24;
constexpr unsigned kOffBlockIndex = 25;
constexpr unsigned kOffPayloadLength = 27;

}  // namespace

CORV_ScreenSharingPacket::~CORV_ScreenSharingPacket() { std::free(data); }

// Keeps a buffer that is already large enough. A new one does not inherit the old contents, so
// callers rewrite the packet afterwards; if allocation fails, the old buffer and capacity stay as
// they were.
bool CORV_ScreenSharingPacket::reserve(unsigned bytes, bool clearFields) {
    if (data && capacity >= bytes)
        return true;
    // aligned_alloc wants a size that is a multiple of the alignment: 100 bytes become 128. The
    // sum is done in size_t so that a request near the 32-bit limit does not wrap, and a request
    // for 0 still gets 64 bytes.
    const size_t rounded = (static_cast<size_t>(bytes) + 63) / 64 * 64;
    void* fresh = std::aligned_alloc(64, rounded ? rounded : 64);
    if (!fresh)
        return false;
    std::free(data);
    data = static_cast<unsigned char*>(fresh);
    capacity = bytes;
    if (clearFields) {
        timestamp = 0;
        field = 0;
        payloadType = 0;
        flags = 0;
    }
    return true;
}

void CORV_ScreenSharingPacket::clearHeader() {
    magic = 0;
    codec = bytesPerPixel = 0;
    reserved1 = width = height = 0;
    reserved2 = imageSize = 0;
    reserved3 = mouseX = mouseY = 0;
    marker = 0;
    blockIndex = payloadLength = 0;
}

void CORV_ScreenSharingPacket::Init(unsigned cap) {
    clearHeader();
    reserve(cap, false);
    // With length zero, ReadHeader returns at once and ReadData reports no payload, even if the
    // buffer still holds older bytes.
    length = 0;
    timestamp = 0;
    field = 0;
    payloadType = 0;
    flags = 0;
}

// The mouse position is not touched here, so one set earlier still goes out with the packet.
void CORV_ScreenSharingPacket::Init(const ORV_BITMAPINFOHEADER& info, unsigned block, unsigned char codecId) {
    magic = kMagic;
    codec = codecId;
    // Whole bytes only: 24 bits are stored as 3, which GetInfo multiplies back to 24.
    bytesPerPixel = static_cast<uint8_t>(info.bitCount >> 3);
    reserved1 = 0;
    width = static_cast<uint16_t>(info.width);
    height = static_cast<uint16_t>(info.height);
    reserved2 = 0;
    imageSize = info.size;
    marker = 1;
    payloadLength = 0;
    blockIndex = static_cast<uint16_t>(block);
}

// The payload must not lie in this packet's own buffer, because reserve may free that buffer
// before the copy.
bool CORV_ScreenSharingPacket::WriteData(const unsigned char* payload, unsigned payloadBytes) {
    // The first test keeps payload plus header within 32 bits. An empty payload may come with a
    // null pointer and gives a packet that is only a header.
    if (payloadBytes > UINT32_MAX - kHeaderSize || (payloadBytes && !payload))
        return false;
    if (!reserve(payloadBytes + kHeaderSize, true))
        return false;
    length = payloadBytes + kHeaderSize;
    // The field keeps the low 16 bits: a payload of 70000 bytes is recorded as 4464. ReadData
    // works from length and does not depend on it.
    payloadLength = static_cast<uint16_t>(payloadBytes);
    unsigned char* h = data;
    StoreLE16(h, magic);
    h[kOffCodec] = codec;
    h[kOffBytesPerPixel] = bytesPerPixel;
    StoreLE16(h + kOffReserved1, reserved1);
    StoreLE16(h + kOffWidth, width);
    StoreLE16(h + kOffHeight, height);
    StoreLE32(h + kOffReserved2, reserved2);
    StoreLE32(h + kOffImageSize, imageSize);
    StoreLE16(h + kOffReserved3, reserved3);
    StoreLE16(h + kOffMouseX, mouseX);
    StoreLE16(h + kOffMouseY, mouseY);
    h[kOffMarker] = marker;
    StoreLE16(h + kOffBlockIndex, blockIndex);
    StoreLE16(h + kOffPayloadLength, payloadLength);
    if (payloadBytes)
        std::memcpy(h + kHeaderSize, payload, payloadBytes);
    return true;
}

// Takes the bytes without parsing them, so the header fields still describe the previous packet
// until ReadHeader runs.
bool CORV_ScreenSharingPacket::Assign(const unsigned char* frame, unsigned frameBytes) {
    if (frameBytes && !frame)
        return false;
    if (!reserve(frameBytes, true))
        return false;
    if (frameBytes)
        std::memcpy(data, frame, frameBytes);
    length = frameBytes;
    return true;
}

void CORV_ScreenSharingPacket::ReadHeader() {
    // A buffer shorter than the header has nothing to read.
    if (!data || length < kHeaderSize)
        return;
    const unsigned char* h = data;
    magic = LoadLE16(h);
    codec = h[kOffCodec];
    bytesPerPixel = h[kOffBytesPerPixel];
    reserved1 = LoadLE16(h + kOffReserved1);
    width = LoadLE16(h + kOffWidth);
    height = LoadLE16(h + kOffHeight);
    reserved2 = LoadLE32(h + kOffReserved2);
    imageSize = LoadLE32(h + kOffImageSize);
    reserved3 = LoadLE16(h + kOffReserved3);
    mouseX = LoadLE16(h + kOffMouseX);
    mouseY = LoadLE16(h + kOffMouseY);
    marker = h[kOffMarker];
    blockIndex = LoadLE16(h + kOffBlockIndex);
    payloadLength = LoadLE16(h + kOffPayloadLength);
}

// Covers the magic and the codec range only; dimensions, block index and payload size are left to
// the caller.
bool CORV_ScreenSharingPacket::Validate() const { return magic == kMagic && codec < kCodecCount; }

void CORV_ScreenSharingPacket::GetInfo(ORV_BITMAPINFOHEADER& info, unsigned& block) const {
    info = ORV_BITMAPINFOHEADER{};
    info.width = width;
    info.height = height;
    info.bitCount = static_cast<uint32_t>(bytesPerPixel) * 8;
    info.type = codec;
    info.size = imageSize;
    block = blockIndex;
}

// The destination needs room for length minus 29 bytes; the value that out has on entry is not
// read as a limit. With a null destination, out is left unchanged.
void CORV_ScreenSharingPacket::ReadData(unsigned char* destination, unsigned& out) const {
    if (!destination)
        return;
    if (length < kHeaderSize || !data) {
        out = 0;
        return;
    }
    out = length - kHeaderSize;
    std::memcpy(destination, data + kHeaderSize, out);
}
