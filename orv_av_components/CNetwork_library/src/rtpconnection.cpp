/*
 * Sends and receives the RTP packets of one session through either its own UDP socket or a stack
 * obtained from a factory. Create picks the mode: the socket path sets created_, the tunnel path
 * sets factory_ and stack_, and the other methods branch on these. An outgoing packet is assembled
 * in sendBuffer_, passes through fec_ when FEC is on and leaves through Transmit. An incoming one
 * is shown to fec_ before it is parsed, so that RecoverPacket can later rebuild a lost neighbour.
 * CreateNewSSRC has to run before the first send, as ssrc_ is 0 until then.
 */
#include "rtpconnection.h"

#include "ORV_ByteOrder.h"

#include "CNetworkSocket.h"
#include "SocketStack.h"
#include "ORV_Wait.h"

#include <thread>

using orv::bytes::StoreBE16;
using orv::bytes::StoreBE32;

namespace {
constexpr int kErrArgument = -1;
constexpr int kErrAlreadyCreated = -2;
constexpr int kErrOddPort = -3;
constexpr int kErrNoSocket = -4;
constexpr int kErrTooLarge = -11;
constexpr int kErrNotCreated = -12;
constexpr int kErrNothing = -14;
constexpr int kErrBuffer = -29;
constexpr int kErrTTL = -35;
constexpr int kErrNotMulticast = -36;
constexpr int kErrJoin = -39;
constexpr int kErrToS = -41;
constexpr int kErrLoop = -100;
// Equal to the default maximum packet size, so a packet of that size fits every buffer that is
// accepted.
constexpr unsigned kMinReceiveSize = 1100;
} // namespace

RTPConnection::RTPConnection() : socket_(std::make_unique<CORV_NetworkSocket>()) {}

RTPConnection::~RTPConnection()
{
    // Destroy needs factory_ to give the stack back, so the factory is let go only afterwards.
    Destroy();
    receiveEvent_.reset();
    factory_.reset();
}

int RTPConnection::Create(std::shared_ptr<IORV_SocketStackFactory> factory, int port, const char* localAddress,
    bool flag, int* reserved, bool sender)
{
    if (!factory && created_)
        return kErrAlreadyCreated;
    sender_ = sender;
    // A null or invalid address falls back to all IPv4 interfaces. The text kept here also decides
    // the socket family below: a colon in it means IPv6.
    localAddress_ = (localAddress && CORV_NetworkSocket::IsValidAddress(localAddress)) ? localAddress : "0.0.0.0";
    portBase_ = static_cast<uint32_t>(port);
    // A non-null reserved without flag fails in both modes; with flag it passes here and fails on
    // the socket path only.
    if (reserved && !flag)
        return kErrNoSocket;

    if (factory) {
        if (stack_ && factory_)
            factory_->ReleaseSocketStack(stack_);
        factory_ = std::move(factory);
        stack_ = factory_->AddSocketStack(static_cast<unsigned short>(port));
        if (!stack_)
            return kErrNoSocket;
        receiveEvent_ = stack_->GetHandle();
        return 0;
    }

    // RTP conventionally takes the even port of a pair. The test stands after the tunnel branch,
    // so tunnel ports may be odd.
    if (port & 1)
        return kErrOddPort;
    const bool ipv6 = localAddress_.find(':') != std::string::npos;
    if ((flag && reserved) || !socket_->CreateSocket(ipv6))
        return kErrNoSocket;
    // Only the buffer of the direction in use is sized.
    const int bufferRc = sender ? socket_->SetSendBufferLen(socketBufferSize_)
                                : socket_->SetReceiveBufferLen(socketBufferSize_);
    if (bufferRc != 0) {
        socket_->CloseSocket();
        return kErrBuffer;
    }
    // Port 0 binds an ephemeral port (a receiver must own one to be reached),
    // without address reuse, which would let the system hand out a port that
    // another socket holds. A failing bind is not reported.
    if (port != 0)
        socket_->SetReuseAddress();
    socket_->Bind(localAddress_.c_str(), static_cast<unsigned int>(port));
    created_ = true;
    // TTL 1 keeps multicast on the local network until SetMulticastTTL raises it. A failure undoes
    // created_, so that a later Create is not refused.
    if (sender && socket_->SetMulticastTTL(1) != 0) {
        socket_->CloseSocket();
        created_ = false;
        return kErrTTL;
    }
    return 0;
}

void RTPConnection::Destroy()
{
    if (factory_) {
        if (stack_)
            factory_->ReleaseSocketStack(stack_);
        stack_.reset();
    } else {
        // Must come before created_ is cleared, because LeaveAllMulticastGroups returns at once
        // without it.
        LeaveAllMulticastGroups();
        created_ = false;
        socket_->CloseSocket();
    }
    groups_.clear();
    // A size given to SetMaxPacketSize does not survive Destroy and has to be set again.
    maxPacketSize_ = kDefaultMaxPacketSize;
}

unsigned int RTPConnection::GetLocalPort() const
{
    if (!created_)
        return 0;
    std::string address;
    unsigned int port = 0;
    return socket_->GetSocketIpPort(address, port) == 0 ? port : 0;
}

void RTPConnection::CreateNewSSRC()
{
    // An external SSRC of 0 means that none was set, so a random one is drawn.
    ssrc_ = externalSSRC_ ? externalSSRC_ : random_.RandomUInt32();
}

int RTPConnection::AddDestination(const char* address, short port)
{
    CORV_AutoLock guard(&destinationLock_);
    // There is one destination, which each call replaces; a null address changes the port alone.
    if (address)
        destinationAddress_ = address;
    // Ports above 32767 arrive as negative shorts: 40000 comes in as -25536 and the cast restores
    // it.
    destinationPort_ = static_cast<uint16_t>(port);
    return 0;
}

int RTPConnection::Transmit(const unsigned char* data, unsigned int length)
{
    if (stack_) {
        uint16_t port = 0;
        {
            CORV_AutoLock guard(&destinationLock_);
            port = destinationPort_;
        }
        const int rc = stack_->Send(data, length, port);
        // A full queue is reported as -1 even though this payload has already been handed to the
        // stack.
        return stack_->IsSendFull() ? -1 : rc;
    }
    // Held across the whole send, since SendTo reads the characters of destinationAddress_, which
    // AddDestination could otherwise replace meanwhile.
    CORV_AutoLock guard(&destinationLock_);
    return socket_->SendTo(destinationAddress_.c_str(), destinationPort_, data, length);
}

int RTPConnection::SendAssembled(unsigned int length, unsigned int timestamp)
{
    if (!fecEnabled_)
        return Transmit(sendBuffer_, length);

    int result = 0;
    // One media packet can lead to two transmissions. GetFECPacket answers 1 when it has another
    // packet to give, 2 when it is done and a negative code on failure; the result is that of the
    // last transmission.
    for (;;) {
        unsigned char* out = nullptr;
        unsigned int outLength = 0;
        const int step = fec_.GetFECPacket(sendBuffer_, length, &out, outLength, timestamp);
        if (out && outLength > 0)
            result = Transmit(out, outLength);
        if (step < 0) {
            // The packet could not be protected (the FEC state is reset):
            // it still goes out, unprotected, and the next one opens a pair.
            return Transmit(sendBuffer_, length);
        }
        if (step != 1)
            return result;
    }
}

int RTPConnection::SendPacket(const unsigned char* payload, int length, unsigned char payloadType, bool marker,
    unsigned short sequence, unsigned int timestamp)
{
    if (!stack_ && !created_)
        return kErrNotCreated;
    if (length <= 0)
        return 0;
    // With the default limit of 1100 the largest payload is 1088 bytes.
    if (length + static_cast<int>(kHeaderSize) > maxPacketSize_)
        return kErrTooLarge;
    // Version 2, with no padding, extension or CSRCs.
    sendBuffer_[0] = 0x80;
    sendBuffer_[1] = static_cast<unsigned char>((marker ? 0x80 : 0) | (payloadType & 0x7F));
    StoreBE16(sendBuffer_ + 2, sequence);
    StoreBE32(sendBuffer_ + 4, timestamp);
    StoreBE32(sendBuffer_ + 8, ssrc_);
    if (payload)
        std::memcpy(sendBuffer_ + kHeaderSize, payload, static_cast<size_t>(length));
    return SendAssembled(static_cast<unsigned int>(length) + kHeaderSize, timestamp);
}

int RTPConnection::SendPacket(const unsigned char* payload, int length, unsigned char payloadType, bool marker,
    unsigned short sequence, unsigned int timestamp, unsigned short profile, const unsigned char* extension,
    int words)
{
    if (!stack_ && !created_)
        return kErrNotCreated;
    if (length <= 0)
        return 0;
    // The extension's length field has 16 bits and counts 32-bit words.
    if (words < 0 || words > 0xFFFF)
        return kErrArgument;
    // The 16 bytes are the fixed header plus the 4-byte extension header: 100 payload bytes with 2
    // words make 124.
    const int total = length + 4 * words + 16;
    if (total > maxPacketSize_)
        return kErrTooLarge;
    // Version 2 with the extension bit. RTPFec refuses such packets, so with FEC on they go out
    // unprotected and the pair being built is dropped.
    sendBuffer_[0] = 0x90;
    sendBuffer_[1] = static_cast<unsigned char>((marker ? 0x80 : 0) | (payloadType & 0x7F));
    StoreBE16(sendBuffer_ + 2, sequence);
    StoreBE32(sendBuffer_ + 4, timestamp);
    StoreBE32(sendBuffer_ + 8, ssrc_);
    StoreBE16(sendBuffer_ + 12, profile);
    StoreBE16(sendBuffer_ + 14, static_cast<uint16_t>(words));
    if (extension && words > 0)
        std::memcpy(sendBuffer_ + 16, extension, 4u * static_cast<unsigned>(words));
    if (payload)
        std::memcpy(sendBuffer_ + 16 + 4 * words, payload, static_cast<size_t>(length));
    return SendAssembled(static_cast<unsigned int>(total), timestamp);
}

int RTPConnection::ReceivePacket(unsigned char* buffer, unsigned int size, RTPHeaderData& out, long long timeoutMs)
{
    if (!buffer || size < kMinReceiveSize)
        return kErrArgument;
    int received;
    if (factory_) {
        if (!receiveEvent_ || !stack_) {
            // Sleeps for the timeout so that a caller polling in a loop does not spin while there
            // is no stack.
            std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0));
            return kErrNotCreated;
        }
        // SetExitEvent can end this wait with no payload queued; Receive then gives 0 and the
        // caller gets kErrNothing.
        if (!receiveEvent_->Wait(timeoutMs))
            return kErrNothing;
        received = stack_->Receive(buffer, size); // drops a payload too long for the buffer
    } else {
        if (!created_)
            return kErrNotCreated;
        std::string address;
        unsigned short port = 0;
        received = socket_->ReceiveFrom(address, port, buffer, size, timeoutMs);
    }
    if (received <= 0)
        return kErrNothing;

    const unsigned length = static_cast<unsigned>(received);
    // Runs whether or not FEC is enabled, so a receiver needs no SetEnableFEC. Other results are
    // ignored: a packet that the FEC code declines is still parsed and delivered.
    if (fec_.AnalyzeRTPPacket(buffer, length) == 1)
        return 0; // a parity packet, kept for recovery
    if (GetRTPData(buffer, length, out) != 0)
        return kErrNothing;
    // The length of the whole packet, not of its payload; that one is in out.
    return received;
}

int RTPConnection::RecoverPacket(unsigned char* buffer, unsigned int size, RTPHeaderData& inout)
{
    if (!buffer || size < kMinReceiveSize)
        return kErrArgument;
    // The SSRC and sequence in inout select the pair. On success inout describes the rebuilt
    // packet, whose sequence may differ from the one passed in.
    const int length = fec_.RecoverRTPPacket(inout.ssrc, inout.sequence, buffer, size);
    if (length <= 0 || GetRTPData(buffer, static_cast<unsigned>(length), inout) != 0)
        return kErrNothing;
    return length;
}

std::optional<int> RTPConnection::MulticastShortcut(const char* group) const
{
    if (factory_)
        return 0;
    if (!created_)
        return kErrNotCreated;
    if (!group || !CORV_NetworkSocket::IsMulticastAddress(group))
        return kErrNotMulticast;
    return std::nullopt;
}

int RTPConnection::JoinMulticastGroup(const char* group)
{
    // Tests whether a value is present, not what it is: a contained 0 also returns here.
    if (const auto rc = MulticastShortcut(group))
        return *rc;
    // A repeated join succeeds without a second entry, so one leave undoes any number of joins.
    for (const std::string& g : groups_) {
        if (g == group)
            return 0;
    }
    if (socket_->JoinMulticastGroup(localAddress_.c_str(), group) != 0)
        return kErrJoin;
    groups_.emplace_back(group);
    return 0;
}

int RTPConnection::LeaveMulticastGroup(const char* group)
{
    if (const auto rc = MulticastShortcut(group))
        return *rc;
    for (auto it = groups_.begin(); it != groups_.end(); ++it) {
        if (*it == group) {
            // The group is forgotten whatever the socket answers, and leaving a group that was not
            // joined also gives 0.
            socket_->LeaveMulticastGroup(nullptr, group);
            groups_.erase(it);
            break;
        }
    }
    return 0;
}

void RTPConnection::LeaveAllMulticastGroups()
{
    if (factory_ || !created_)
        return;
    for (const std::string& g : groups_)
        socket_->LeaveMulticastGroup(nullptr, g.c_str());
    groups_.clear();
}

int RTPConnection::SetMulticastTTL(unsigned char ttl)
{
    if (factory_)
        return 0;
    if (!created_)
        return kErrNotCreated;
    return socket_->SetMulticastTTL(ttl) == 0 ? 0 : kErrTTL;
}

int RTPConnection::SetToS(int tos)
{
    if (factory_)
        return 0;
    if (!created_)
        return kErrNotCreated;
    return socket_->SetTOS(static_cast<unsigned int>(tos)) == 0 ? 0 : kErrToS;
}

int RTPConnection::SetMulticastLoop(int loop)
{
    if (factory_)
        return 0;
    if (!created_)
        return kErrNotCreated;
    return socket_->SetMulticastLoop(static_cast<unsigned int>(loop)) == 0 ? 0 : kErrLoop;
}

void RTPConnection::SetEnableFEC(unsigned int mode)
{
    // Mode 1 sends a parity packet after each pair; mode 2 chains the pairs, so that neighbouring
    // pairs share a packet.
    if (mode == 1 || mode == 2) {
        fecEnabled_ = true;
        fec_.SetPayloadType(mode == 1 ? 96 : 97);
        return;
    }
    fecEnabled_ = false;
    fec_.SetPayloadType(0);
    // Drops a half-built pair, which must not be completed by a packet sent after FEC is enabled
    // again.
    fec_.reset();
}

void RTPConnection::SetTunnelLoopback(bool on)
{
    if (stack_)
        stack_->SetEnableLoopback(on);
}

void RTPConnection::SetExitEvent(bool set)
{
    if (!factory_ || !receiveEvent_)
        return;
    // Setting the event wakes a thread blocked in ReceivePacket; it has to be reset before waits
    // block again.
    if (set)
        receiveEvent_->Set();
    else
        receiveEvent_->Reset();
}
