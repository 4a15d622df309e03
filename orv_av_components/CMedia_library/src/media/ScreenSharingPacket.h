// One screen-sharing packet: a 29-byte header and one coded block, frame or
// frame partition. Senders, receivers and recordings share this layout.
#pragma once

#include "ORV_MediaTypes.h"

#include <cstdint>

//  0      2     3     4      6       8        10        14          18     20       22       24     25      27      29
//  +------+-----+-----+------+-------+--------+---------+-----------+------+--------+--------+------+-------+-------+---
//  | 'OV' |codec| Bpp | rsvd | width | height |  rsvd   | imageSize | rsvd | mouseX | mouseY | mark | block | paylen| payload
//  +------+-----+-----+------+-------+--------+---------+-----------+------+--------+--------+------+-------+-------+---
//  Little-endian. Readers take the payload as everything after byte 29 and
//  ignore the reserved fields, the marker and the payload length.
class CORV_ScreenSharingPacket {
public:
    static constexpr unsigned kHeaderSize = 29;
    static constexpr uint16_t kMagic = 0x564F;  // 'O','V'
    static constexpr unsigned kCodecCount = 10;
    static constexpr uint16_t kPointerOutside = 0xFFE0;

    CORV_ScreenSharingPacket() = default;
    virtual ~CORV_ScreenSharingPacket();
    CORV_ScreenSharingPacket(const CORV_ScreenSharingPacket&) = delete;
    CORV_ScreenSharingPacket& operator=(const CORV_ScreenSharingPacket&) = delete;

    // Clears the header and makes the buffer hold at least `capacity` bytes.
    void Init(unsigned capacity);
    // Prepares the header of an outgoing packet.
    void Init(const ORV_BITMAPINFOHEADER& info, unsigned blockIndex, unsigned char codecId);
    bool WriteData(const unsigned char* payload, unsigned length);
    void ReadHeader();
    bool Validate() const;
    bool Validate(unsigned) const { return Validate(); }
    void GetInfo(ORV_BITMAPINFOHEADER& info, unsigned& blockIndex) const;
    void ReadData(unsigned char* destination, unsigned& length) const;
    unsigned GetHeaderLength() const { return kHeaderSize; }
    void SetMousePosition(unsigned short x, unsigned short y) {
        mouseX = x;
        mouseY = y;
    }
    void GetMousePosition(unsigned short& x, unsigned short& y) const {
        x = mouseX;
        y = mouseY;
    }

    // Places a received frame into the packet (the network receiver's job).
    bool Assign(const unsigned char* frame, unsigned length);

    unsigned char* data = nullptr;  // 64-byte aligned
    uint32_t capacity = 0;
    uint32_t length = 0;
    int64_t timestamp = 0;
    uint32_t field = 0;
    uint8_t payloadType = 0;
    uint8_t flags = 0;

    uint16_t magic = 0;
    uint8_t codec = 0;
    uint8_t bytesPerPixel = 0;
    uint16_t reserved1 = 0;
    uint16_t width = 0;
    uint16_t height = 0;
    uint32_t reserved2 = 0;
    uint32_t imageSize = 0;
    uint16_t reserved3 = 0;
    uint16_t mouseX = 0;
    uint16_t mouseY = 0;
    uint8_t marker = 0;
    uint16_t blockIndex = 0;
    uint16_t payloadLength = 0;

private:
    bool reserve(unsigned bytes, bool clearFields);
    void clearHeader();
};
