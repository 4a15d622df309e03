/*
 * Puts a life-cycle check, sequence numbering and sequence extension around one RTPConnection.
 * Create must succeed before packets can flow. Outgoing packets then take consecutive numbers from
 * nextSequence_, while received and recovered ones pass through the same tracker and so share one
 * highest number. AddDestination and SetMaxPacketSize work without Create; the multicast, TTL and
 * ToS calls return kErrNotCreated.
 */
#include "rtpsession.h"

namespace {
constexpr int kErrNotCreated = -25;
constexpr int kErrAlreadyCreated = -26;
constexpr int kErrSizeTooSmall = -13;
constexpr int kErrSizeTooLarge = -31;
} // namespace

RTPSession::RTPSession() = default;

RTPSession::~RTPSession()
{
    if (created_)
        Destroy();
}

int RTPSession::Create(std::shared_ptr<IORV_SocketStackFactory> factory, int port, const char* localAddress,
    bool flag, int* reserved, bool sender)
{
    if (created_)
        return kErrAlreadyCreated;
    const int rc = connection_.Create(std::move(factory), port, localAddress, flag, reserved, sender);
    if (rc < 0)
        return rc;
    // Reached only when the connection was created. The first number is random, as RFC 3550
    // advises, and created_ is set last, so a failed Create leaves the session uncreated.
    connection_.CreateNewSSRC();
    nextSequence_ = random_.RandomUInt16();
    created_ = true;
    return 0;
}

int RTPSession::Destroy()
{
    if (!created_)
        return kErrNotCreated;
    created_ = false;
    connection_.Destroy();
    return 0;
}

int RTPSession::SendPacket(const unsigned char* payload, int length, unsigned char payloadType, bool marker,
    unsigned int timestamp)
{
    if (!created_)
        return kErrNotCreated;
    if (length <= 0)
        return 0;
    const int rc = connection_.SendPacket(payload, length, payloadType, marker, nextSequence_, timestamp);
    ++nextSequence_; // a failed send consumes its number too
    return rc < 0 ? rc : 0;
}

int RTPSession::ReceivePacket(unsigned char* buffer, unsigned int size, RTPHeaderData& out, long long timeoutMs)
{
    if (!created_)
        return kErrNotCreated;
    const int rc = connection_.ReceivePacket(buffer, size, out, timeoutMs);
    // Errors become 0 here, as does a late packet the tracker cannot extend, so a positive result
    // always comes with a valid extendedSequence.
    if (rc <= 0)
        return 0;
    if (!tracking_.Extend(out.ssrc, out.sequence, out.extendedSequence))
        return 0;
    return rc;
}

bool RTPSession::RecoverPacket(unsigned char* buffer, unsigned int size, RTPHeaderData& inout)
{
    // A rebuilt packet is extended like a received one; if it is too old for that, the result is
    // false although the connection did rebuild it.
    if (!created_ || connection_.RecoverPacket(buffer, size, inout) <= 0)
        return false;
    return tracking_.Extend(inout.ssrc, inout.sequence, inout.extendedSequence);
}

unsigned int RTPSession::processPacket(RTPHeaderData& data)
{
    // When Extend returns false, extendedSequence keeps the value the caller passed in.
    tracking_.Extend(data.ssrc, data.sequence, data.extendedSequence);
    return data.extendedSequence;
}

int RTPSession::SetMaxPacketSize(int size)
{
    // Accepts 300 up to kDefaultMaxPacketSize inclusive; a refused size leaves the limits of
    // session and connection unchanged.
    if (size < 300)
        return kErrSizeTooSmall;
    if (size > RTPConnection::kDefaultMaxPacketSize)
        return kErrSizeTooLarge;
    maxPacketSize_ = size;
    connection_.SetMaxPacketSize(size);
    return 0;
}

int RTPSession::GetPortBase() const
{
    return created_ ? connection_.GetPortBase() : kErrNotCreated;
}

int RTPSession::GetLocalSSRC(unsigned int* ssrc) const
{
    if (!created_)
        return kErrNotCreated;
    if (ssrc)
        *ssrc = connection_.GetSSRC();
    return 0;
}

int RTPSession::AddDestination(const char* address, int port)
{
    connection_.AddDestination(address, static_cast<short>(port));
    return 0;
}

int RTPSession::JoinMulticastGroup(const char* group)
{
    return created_ ? connection_.JoinMulticastGroup(group) : kErrNotCreated;
}

int RTPSession::LeaveMulticastGroup(const char* group)
{
    return created_ ? connection_.LeaveMulticastGroup(group) : kErrNotCreated;
}

int RTPSession::SetMulticastTTL(unsigned char ttl)
{
    return created_ ? connection_.SetMulticastTTL(ttl) : kErrNotCreated;
}

int RTPSession::SetMulticastLoop(int loop)
{
    return created_ ? connection_.SetMulticastLoop(loop) : kErrNotCreated;
}

int RTPSession::SetToS(int tos)
{
    return created_ ? connection_.SetToS(tos) : kErrNotCreated;
}
