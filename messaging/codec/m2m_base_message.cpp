/*
 * Converts between a binary frame and its version, type and payload. Decode makes its checks
 * before it assigns a field, so a rejected frame changes nothing, and Encode writes the same
 * layout back.
 */
#include "m2m_base_message.h"

#include "orv_exception.h"

TM2MBaseMessage::TM2MBaseMessage(const std::string& frame)
{
    Decode(frame);
}

// The property members are left out of the list on purpose: their default initialisers then bind
// them to this object's own fields.
TM2MBaseMessage::TM2MBaseMessage(const TM2MBaseMessage& other)
    : version_(other.version_), type_(other.type_), payload_(other.payload_)
{
}

TM2MBaseMessage& TM2MBaseMessage::operator=(const TM2MBaseMessage& other)
{
    version_ = other.version_;
    type_ = other.type_;
    payload_ = other.payload_;
    return *this;
}

void TM2MBaseMessage::Decode(const std::string& frame)
{
    if (frame.size() < kHeaderSize)
        throw orv_exception("Bad size message too short", 2);
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(frame[i]); };
    const int version = byte(0);
    const int type = byte(1);
    if (version != kVersion)
        throw orv_exception("Bad message version", 2);
    // Bytes 0x01 0x2C mean 256 + 44 = 300, so the whole frame must be 304 bytes; a longer one is
    // refused as well as a shorter one.
    const std::size_t length = (static_cast<std::size_t>(byte(2)) << 8) | byte(3);
    if (length + kHeaderSize != frame.size())
        throw orv_exception("Bad size the message is not correct", 2);
    version_ = version;
    type_ = type;
    payload_.assign(frame, kHeaderSize);
}

std::string TM2MBaseMessage::Encode() const
{
    const std::size_t length = payload_.size();
    if (length > kMaxPayload)
        throw orv_exception("Bad size the message is too long", 3);
    std::string frame;
    frame.reserve(kHeaderSize + length);
    frame.push_back(static_cast<char>(version_ & 0xFF));
    // A type that was not set is -1 and goes out as 255.
    frame.push_back(static_cast<char>(type_ & 0xFF));
    frame.push_back(static_cast<char>((length >> 8) & 0xFF));
    frame.push_back(static_cast<char>(length & 0xFF));
    frame += payload_;
    return frame;
}
