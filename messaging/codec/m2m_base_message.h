// The frame of one conference message: a four-byte header and the body text.
#pragma once

#include "orv_property.h"

#include <string>

//  0        1        2        3        4
// +--------+--------+--------+--------+----------------------------+
// |version |  type  | payload length  | payload (n bytes)          |
// |   2    | 0..255 | n, big-endian   | the body text, no end mark |
// +--------+--------+--------+--------+----------------------------+
// The frame is exactly 4 + n bytes; nothing follows, no checksum.
class TM2MBaseMessage {
public:
    static constexpr std::size_t kHeaderSize = 4;
    static constexpr int kVersion = 2;
    static constexpr std::size_t kMaxPayload = 0xFFFF;

    TM2MBaseMessage() = default;
    // Decodes the frame; its failure leaves the constructor.
    explicit TM2MBaseMessage(const std::string& frame);
    TM2MBaseMessage(const TM2MBaseMessage& other);
    TM2MBaseMessage& operator=(const TM2MBaseMessage& other);

    // Throws orv_exception code 2 ("Bad size message too short", "Bad message
    // version", "Bad size the message is not correct"); on failure the frame
    // keeps what it held.
    void Decode(const std::string& frame);
    // Throws orv_exception code 3 for a payload the 16-bit length cannot
    // announce (over 65,535 bytes).  Only the low bytes of version and type
    // are written.
    std::string Encode() const;

private:
    int version_ = kVersion;
    int type_ = -1;  // not set
    std::string payload_;

public:
    orv_property<int> Version{&version_};
    orv_property<int> Type{&type_};
    orv_property<std::string> Payload{&payload_};
};
