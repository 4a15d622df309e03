/*
 * Cuts media frames into RTP packets and rebuilds frames from the packets that arrive. PlanFrame
 * decides the cut and SendChunk sends one piece; the direct sender loops over the pieces at once,
 * while the threaded one queues frames and its worker spreads the packets over the frame interval.
 * On the receiving side NextPacket yields a due packet from the reorder list or a fresh one from
 * the socket, and Receive or ReceivePackets appends it to the caller's packet. Expected number,
 * resync flag and fill position persist between calls, so one frame may take several calls.
 */
#include "CNetwork.h"

#include "ORV_Exception.h"

#include <algorithm>
#include <cstring>

namespace {

struct ErrorText {
    int code;
    const char* text;
};

// Searched in this order; the entry of code 0 ends it.
constexpr ErrorText errorstrings[] = {
    {-1, "Out of memory"},
    {-2, "Connection already created"},
    {-3, "Specified portbase not even"},
    {-4, "Can't create a socket"},
    {-5, "Can't bind a socket"},
    {-10, "Entry not in list of destinations"},
    {-6, "Invalid receive mode"},
    {-7, "Illegal port number"},
    {-8, "IP entry already exists"},
    {-9, "IP entry was not found"},
    {-11, "Data won't fit within the current RTP packet size"},
    {-12, "Sockets not opened"},
    {-13, "The specified maximum packet size is too small"},
    {-14, "No RTP data available"},
    {-15, "No RTCP data available"},
    {-16, "Specified SSRC not the list"},
    {-17, "SDES index out of range"},
    {-18, "The CSRC was not found in the list"},
    {-19, "Function argument may not be null"},
    {-20, "Packet processor was not initialized"},
    {-21, "Error while inserting packet: ssrc's don't match"},
    {-22, "Source table not initialized"},
    {-23, "Collision between two SSRCs"},
    {-24, "RTCP module not initialized"},
    {-25, "Session was not created"},
    {-26, "Session already initialized"},
    {-27, "No default values set"},
    {-28, "Contributing sources not initialized"},
    {-29, "Can't set a socket buffer"},
    {-30, "No default timestamp increment set"},
    {-31, "Maximum packet size to large"},
    {-32, "Can't get the send socket's port number"},
    {-33, "Can't get the local IP address"},
    {-34, "Multicasting not supported in this library"},
    {-35, "Can't set the IP Time To Live field for multicast datagrams"},
    {-36, "Not a multicast address"},
    {-37, "Already in specified multicast group"},
    {-38, "Not in the specified multicast group"},
    {-39, "Unable to join multicast group"},
    {-40, "Specified subtype value too large (maximum is 31)"},
    {-41, "Unable to set the IP ToS (Type of Service) field"},
    {0, nullptr},
};

constexpr unsigned char kAudioPayloadType = 112; // its packets may start a frame whatever bit 0 says

} // namespace

std::string GetRTPErrorString(int code)
{
    if (code >= 0)
        return "No error";
    for (const ErrorText* e = errorstrings; e->code != 0; ++e) {
        if (e->code == code)
            return e->text;
    }
    return "Unknown error";
}

// ---------------------------------------------------------------------------
// CORV_Network

CORV_Network::CORV_Network() : session_(std::make_shared<RTPSession>())
{
    if (!session_->SupportsMulticasting())
        ORV_THROW(exc_ORVNetwork, "Multicast unsupported.");
}

CORV_Network::~CORV_Network() = default;

int CORV_Network::Init(unsigned int port, const char* localAddress, bool sender)
{
    if (port > 65535)
        lastError_ = "Invalid local port.";
    const int rc = session_->Create(factory_, static_cast<int>(port), localAddress, false, nullptr, sender);
    initialised_ = rc == 0;
    return rc;
}

int CORV_Network::Destroy()
{
    initialised_ = false;
    return session_->Destroy();
}

// ---------------------------------------------------------------------------
// CORV_NetworkSender

CORV_NetworkSender::CORV_NetworkSender()
{
    floodSocket_.CreateSocket(false);
}

CORV_NetworkSender::~CORV_NetworkSender() = default;

int CORV_NetworkSender::SetPacketMaxSize(int bytes)
{
    // The size is kept within 300 to 1100 bytes, 12 of them for the RTP header: 200 is raised to
    // 300 and gives 288 payload bytes, 1500 gives 1088 with a session limit of 1100.
    bytes = std::max(bytes, 300);
    payloadSize_ = bytes <= 1100 ? bytes - 12 : kDefaultPayloadSize;
    return session_->SetMaxPacketSize(std::min(bytes, 1100));
}

void CORV_NetworkSender::SetNetworkFlood(double bitsPerFrame, unsigned int port)
{
    floodBytes_ = static_cast<int>(bitsPerFrame * 0.125);
    floodPort_ = port;
}

CORV_NetworkSender::FramePlan CORV_NetworkSender::PlanFrame(unsigned int length, bool fec) const
{
    FramePlan plan;
    if (payloadSize_ <= 0 || length == 0)
        return plan;
    const unsigned p = static_cast<unsigned>(payloadSize_);
    plan.chunk = p;
    plan.count = (length + p - 1) / p;
    plan.fecMode = fecMode_.load(std::memory_order_relaxed);
    plan.fec = fec && plan.fecMode != 0 && plan.count >= 2;
    if (plan.fec && p > static_cast<unsigned>(kMaxProtectedPayload)) {
        // Shorter packets, so that every parity packet fits.
        plan.chunk = kMaxProtectedPayload;
        // The shorter chunk can add a packet: 2176 bytes are 2 packets of 1088, but 3 when cut at
        // 1076.
        plan.count = (length + plan.chunk - 1) / plan.chunk;
    }
    return plan;
}

int CORV_NetworkSender::SendChunk(const unsigned char* frame, unsigned int length, const FramePlan& plan,
    unsigned int i, uint32_t timestamp, unsigned char payloadType)
{
    const unsigned offset = i * plan.chunk;
    const unsigned size = std::min(plan.chunk, length - offset);
    const bool last = offset + size >= length;
    // Bit 0 of the timestamp tells the receiver where a frame begins: 9001 goes out as 9000 on
    // chunk 0 and as 9001 on the others. The caller's own lowest bit does not survive this.
    const uint32_t ts = i == 0 ? (timestamp & ~1u) : (timestamp | 1u);
    return session_->SendPacket(frame + offset, static_cast<int>(size), payloadType, last, ts);
}

int CORV_NetworkSender::SendPacket(const unsigned char* frame, unsigned int length, long long timestamp,
    unsigned char payloadType, bool fec)
{
    const FramePlan plan = PlanFrame(length, fec);
    if (plan.count == 0 || !frame)
        return 0;
    if (plan.fec)
        session_->SetEnableFEC(plan.fecMode);
    int result = 0;
    for (unsigned i = 0; i < plan.count; ++i) {
        const int rc = SendChunk(frame, length, plan, i, static_cast<uint32_t>(timestamp), payloadType);
        // A failed chunk does not end the frame: the rest is still sent and the first error is
        // returned.
        if (rc != 0 && result == 0)
            result = rc;
    }
    session_->SetEnableFEC(0);
    return result;
}

// Fills a frame up to the target size with datagrams of payload size. With a target of 10000, a
// frame of 12000 leaves a deficit of 2000; after a next frame of 3000, 7000 - 2000 = 5000 bytes
// remain, which makes 4 datagrams of 1088 and leaves 648 unsent. When several large frames follow
// each other, the deficit is overwritten, not added up.
void CORV_NetworkSender::networkFlood(const unsigned char* data, unsigned int sentBytes)
{
    int rest = floodBytes_ - static_cast<int>(sentBytes);
    if (rest <= 0) {
        floodDeficit_ = -rest;
        return;
    }
    if (floodDeficit_ > 0) {
        rest -= floodDeficit_;
        floodDeficit_ = 0;
    }
    if (!data || payloadSize_ <= 0)
        return;
    for (; rest >= payloadSize_; rest -= payloadSize_) {
        floodSocket_.SendTo(floodAddress_.c_str(), floodPort_, data, static_cast<unsigned>(payloadSize_));
    }
}

// ---------------------------------------------------------------------------
// CORV_NetworkSenderThread

CORV_NetworkSenderThread::CORV_NetworkSenderThread(unsigned int queueLength)
    : queue_(std::make_shared<CORV_NetworkBuffer>(queueLength))
{
}

void CORV_NetworkSenderThread::ReserveFrames(unsigned int bytes)
{
    queue_->Reserve(bytes);
    if (working_.capacity < bytes)
        working_.Allocate(bytes);
}

CORV_NetworkSenderThread::~CORV_NetworkSenderThread()
{
    if (IsRunning())
        Stop();
    CORV_MediaThread::Stop();
}

bool CORV_NetworkSenderThread::Run()
{
    const unsigned bytesPerSecond = bitrate_ / 8;
    const unsigned p = static_cast<unsigned>(payloadSize_);
    // Less than one payload per second would make packetsPerSecond zero and the division below
    // fail. The bitrate starts at 0, so SetBitrate must come before Run.
    if (p == 0 || bytesPerSecond < p)
        return false;
    const unsigned packetsPerSecond = bytesPerSecond / p;
    // For 1000000 bit/s and 1088-byte payloads, 125000 / 1088 gives 114 packets a second, hence 8
    // ms. Above 1000 packets a second the division would give 0, so 1 ms is used.
    packetInterval_ = packetsPerSecond <= 1000 ? 1000 / packetsPerSecond : 1;
    dataEvent_.Reset();
    stopEvent_.Reset();
    return CORV_MediaThread::Run();
}

bool CORV_NetworkSenderThread::Stop()
{
    // Set before dataEvent_, so that a worker woken by the data event finds the stop already
    // signalled.
    stopEvent_.Set();
    dataEvent_.Set();
    return CORV_MediaThread::Stop();
}

int CORV_NetworkSenderThread::SendPacket(const unsigned char* frame, unsigned int length, long long timestamp,
    unsigned char payloadType, bool fec)
{
    // Before Run there is no packet interval yet: wait in short steps.
    while (queue_->IsFull()) {
        if (stopEvent_.Wait(packetInterval_ ? packetInterval_ : 10))
            return 0;
    }
    queue_->PutElement(frame, length, static_cast<unsigned int>(timestamp), payloadType, fec);
    dataEvent_.Set();
    return static_cast<int>(length);
}

int CORV_NetworkSenderThread::SendQueuedFrame()
{
    const unsigned length = working_.length;
    // The marker of a queued frame is read here as the request for FEC, not as an end of frame.
    const FramePlan plan = PlanFrame(length, working_.marker);
    if (plan.count == 0)
        return 0;
    // Spreads the packets over the frame time: 5 packets at 50 ms leave 10 ms between them. More
    // packets than milliseconds give 0, and the frame goes out without pauses.
    const unsigned delay = plan.count >= 2 ? frameInterval_ / plan.count : 0;
    if (plan.fec)
        session_->SetEnableFEC(plan.fecMode);
    // Pairs of parity packets never span frames, whatever ends this one.
    struct FecOff {
        RTPSession& session;
        ~FecOff() { session.SetEnableFEC(0); }
    } fecOff{*session_};

    const uint32_t timestamp = static_cast<uint32_t>(working_.timestamp);
    unsigned sent = 0;
    for (unsigned i = 0; i < plan.count; ++i) {
        if (stopEvent_.Check())
            return CORV_MediaThread::kStopWorker;
        const int rc = SendChunk(working_.data, length, plan, i, timestamp, working_.payloadType);
        // Unlike in the direct sender, an error gives up the rest of the frame.
        if (rc < 0)
            return rc;
        sent += std::min(plan.chunk, length - i * plan.chunk);
        if (delay > 0 && i + 1 < plan.count && stopEvent_.Wait(delay))
            return CORV_MediaThread::kStopWorker;
    }
    networkFlood(working_.data, sent);
    return 0;
}

int CORV_NetworkSenderThread::MediaThread()
{
    dataEvent_.Wait(5000);
    // One signal can stand for several queued frames, so the queue is emptied before the next
    // wait.
    while (queue_->GetElement(working_)) {
        const int rc = SendQueuedFrame();
        if (rc != 0)
            return rc;
    }
    return stopEvent_.Check() ? CORV_MediaThread::kStopWorker : 0;
}

// ---------------------------------------------------------------------------
// CORV_NetworkReceiver

CORV_NetworkReceiver::CORV_NetworkReceiver()
{
    if (buffer_.Reserve(kDefaultBufferLength))
        bufferLength_ = kDefaultBufferLength;
    reorder_.reserve(2 * kDefaultReorderingLength + 4);
    pool_.reserve(2 * kDefaultReorderingLength + 4);
}

CORV_NetworkReceiver::~CORV_NetworkReceiver() = default;

void CORV_NetworkReceiver::SetBufferLen(unsigned int bytes)
{
    if (bytes <= kDefaultBufferLength)
        return;
    orv::rtp::AlignedBytes area;
    // Allocated outside the lock, so a failure leaves the old buffer in place. The exchange itself
    // needs the lock, because a receive reads from the socket into buffer_ while holding it.
    if (!area.Reserve(bytes))
        return;
    CORV_AutoLock guard(&lock_);
    buffer_ = std::move(area);
    bufferLength_ = bytes;
}

void CORV_NetworkReceiver::SetReorderingBufferLen(unsigned int n)
{
    if (n >= 1 && n <= kDefaultReorderingLength)
        reorderingLength_ = n;
}

void CORV_NetworkReceiver::GetPacketLost(unsigned int* expected, unsigned int* lost)
{
    if (!expected || !lost)
        return;
    // Each counter is read and reset in one atomic step, so a packet counted meanwhile shows up in
    // the next query. With 90 received and 10 lost, expected becomes 100.
    const unsigned l = lost_.exchange(0);
    const unsigned r = received_.exchange(0);
    *expected = r + l;
    *lost = l;
}

void CORV_NetworkReceiver::ClearReorderigBuffer()
{
    for (auto& d : reorder_)
        pool_.push_back(std::move(d));
    reorder_.clear();
    restart_ = true;
}

std::unique_ptr<ORV_RTPData> CORV_NetworkReceiver::TakeElement()
{
    if (pool_.empty())
        return std::make_unique<ORV_RTPData>();
    std::unique_ptr<ORV_RTPData> d = std::move(pool_.back());
    pool_.pop_back();
    return d;
}

void CORV_NetworkReceiver::Recycle(std::unique_ptr<ORV_RTPData> data)
{
    if (data)
        pool_.push_back(std::move(data));
}

std::unique_ptr<ORV_RTPData> CORV_NetworkReceiver::MakeElement(const RTPHeaderData& h)
{
    std::unique_ptr<ORV_RTPData> d = TakeElement();
    d->arrivalTime = CORV_Time::GetTimestamp();
    // A pooled element still has its old length and bytes; with the length at 0 first, an empty
    // payload or a failed Reserve cannot bring them back.
    d->payloadLength = 0;
    if (h.payloadLength > 0 && d->payload.Reserve(h.payloadLength)) {
        // The payload lies in the receive buffer, which the next read reuses, so it has to be
        // copied.
        std::memcpy(d->payload.data(), h.payload, h.payloadLength);
        d->payloadLength = h.payloadLength;
    }
    d->ssrc = h.ssrc;
    d->timestamp = h.timestamp;
    d->extendedSequence = h.extendedSequence;
    d->sequence = h.sequence;
    d->payloadType = h.payloadType;
    d->marker = h.marker;
    return d;
}

void CORV_NetworkReceiver::PutReorderedPacket(const RTPHeaderData& header)
{
    const uint32_t e = header.extendedSequence;
    // With expected_ at 1000, numbers 961 to 999 are dropped. 960 and below are kept, which lets a
    // stream that restarted its numbering be picked up again. The last test rules out a
    // subtraction that wrapped below 0.
    if (!restart_ && e < expected_ && e > expected_ - kLateWindow && expected_ >= kLateWindow)
        return; // late or a duplicate of a packet already taken
    auto at = reorder_.end();
    for (auto it = reorder_.begin(); it != reorder_.end(); ++it) {
        if ((*it)->extendedSequence == e && (*it)->ssrc == header.ssrc)
            return; // a duplicate of a waiting packet
        if ((*it)->extendedSequence > e) {
            at = it;
            break;
        }
    }
    reorder_.insert(at, MakeElement(header));
}

bool CORV_NetworkReceiver::HeadWaitedOut() const
{
    return !restart_ && !reorder_.empty()
        && CORV_Time::GetTimestamp() - reorder_.front()->arrivalTime >= kReorderWaitMs;
}

bool CORV_NetworkReceiver::GetReorderedPacket(std::unique_ptr<ORV_RTPData>& out, bool takeAged)
{
    if (reorder_.empty())
        return false;
    // At a fresh start there is no number to compare with, so two packets are awaited and the
    // lower one goes first.
    if (restart_) {
        if (reorder_.size() < 2)
            return false;
        restart_ = false;
    } else {
        const ORV_RTPData& first = *reorder_.front();
        // A missing packet holds up the list until it arrives, the list reaches reorderingLength_,
        // or the head has waited 100 ms and takeAged is set. If 50 is expected and 52 is released
        // this way, the receive loop then counts the gap.
        const bool ready = first.extendedSequence == expected_ || reorder_.size() >= reorderingLength_
            || (takeAged && HeadWaitedOut());
        if (!ready)
            return false;
    }
    out = std::move(reorder_.front());
    reorder_.erase(reorder_.begin());
    return true;
}

void CORV_NetworkReceiver::CountGap(uint32_t c)
{
    resync_ = true;
    // Expected 100 and got 103 makes 3 lost packets; a number below the expected one gives no
    // usable distance and counts as 1.
    lost_ += c > expected_ ? c - expected_ : 1;
    frameAfterLoss_ = true;
}

bool CORV_NetworkReceiver::Append(CORV_Packet& packet, const ORV_RTPData& d, bool grow)
{
    const size_t needed = size_t{frameLength_} + d.payloadLength;
    if (needed > packet.capacity || !packet.data) {
        // Receive passes grow as false, so its frame must fit the caller's buffer. For
        // ReceivePackets the capacity at least doubles, up to the ceiling: 1000 bytes with 1100
        // needed become 2000.
        if (!grow || needed > maxFrameBytes_)
            return false;
        // Grow, keeping the frame built so far.
        const unsigned newCapacity = static_cast<unsigned>(std::min<size_t>(maxFrameBytes_, std::max(needed, size_t{packet.capacity} * 2)));
        orv::rtp::AlignedBytes keep;
        if (frameLength_ > 0) {
            if (!keep.Reserve(frameLength_))
                return false;
            std::memcpy(keep.data(), packet.data, frameLength_);
        }
        if (!packet.Allocate(newCapacity))
            return false;
        if (frameLength_ > 0)
            std::memcpy(packet.data, keep.data(), frameLength_);
    }
    if (d.payloadLength)
        std::memcpy(packet.data + frameLength_, d.payload.data(), d.payloadLength);
    frameLength_ += d.payloadLength;
    return true;
}

int CORV_NetworkReceiver::NextPacket(std::unique_ptr<ORV_RTPData>& data, RTPHeaderData& header,
                                     unsigned char payloadType, long long timeoutMs)
{
    if (GetReorderedPacket(data, false))
        return kNextTaken;
    // A packet that waited out its time is taken only once nothing more is
    // waiting at the socket: the thread may have been busy.
    const bool waitedOut = HeadWaitedOut();
    // With an aged head the socket is just polled, with timeout 0; otherwise the call may wait. A
    // result of 0 or less comes out as ORV_NET_NOTHING, whatever its cause, unless an aged packet
    // can be taken.
    if (session_->ReceivePacket(buffer_.data(), bufferLength_, header, waitedOut ? 0 : timeoutMs) <= 0)
        return waitedOut && GetReorderedPacket(data) ? kNextTaken : ORV_NET_NOTHING;
    // Dropped before it touches the sequence state here, so packets of another type cause neither
    // a gap nor a count.
    if (header.payloadType != payloadType)
        return ORV_NET_WRONG_PAYLOAD;
    return kNextArrived;
}

// Delivers frames without holes: after a gap it discards packets up to the next frame start. A
// frame under construction survives a return, because the packet's bytes, frameLength_ and
// expected_ carry over; pass the same packet until ORV_NET_FRAME_COMPLETE comes back.
int CORV_NetworkReceiver::Receive(CORV_Packet& packet, long long timeoutMs)
{
    CORV_AutoLock guard(&lock_);
    for (;;) {
        std::unique_ptr<ORV_RTPData> d;
        RTPHeaderData h;
        if (const int next = NextPacket(d, h, packet.payloadType, timeoutMs); next == kNextArrived) {
            // A new source has its own numbering, so waiting packets of the old one are discarded
            // and the unfinished frame is given up.
            if (h.ssrc != currentSSRC_) {
                resync_ = true;
                currentSSRC_ = h.ssrc;
                ClearReorderigBuffer();
                PutReorderedPacket(h);
                continue;
            }
            if (restart_) {
                PutReorderedPacket(h);
                continue;
            }
            if (h.extendedSequence != expected_) {
                // Stored before the recovery is tried, since RecoverPacket is given the same
                // buffer_ that holds this packet's payload. A rebuilt packet with the expected
                // number is then due on the next pass.
                PutReorderedPacket(h);
                RTPHeaderData rebuilt;
                rebuilt.ssrc = currentSSRC_;
                rebuilt.sequence = static_cast<uint16_t>(expected_);
                if (session_->RecoverPacket(buffer_.data(), bufferLength_, rebuilt))
                    PutReorderedPacket(rebuilt);
                continue;
            }
            d = MakeElement(h);
        } else if (next != kNextTaken) {
            return next;
        }
        const uint32_t c = d->extendedSequence;
        ++received_;
        if (!resync_ && c != expected_)
            CountGap(c);
        if (resync_) {
            // Packets from the middle of a frame are skipped, and resync_ stays set until a packet
            // with bit 0 clear or an audio packet comes up.
            if ((d->timestamp & 1u) && d->payloadType != kAudioPayloadType) {
                Recycle(std::move(d));
                return ORV_NET_NO_FRAME_START;
            }
            expected_ = c;
            resync_ = false;
            frameLength_ = 0;
            packet.length = 0;
            if (!packet.data) {
                packet.timestamp = 0;
                packet.loss = 0;
                packet.payloadType = 0;
                packet.marker = false;
            }
        }
        ++expected_;
        if (!Append(packet, *d, false)) {
            // The frame does not fit the caller's buffer; the resync drops the rest of it up to
            // the next start.
            resync_ = true;
            ++lost_;
            Recycle(std::move(d));
            return ORV_NET_PACKET_ERROR;
        }
        if (d->marker) {
            packet.length = frameLength_;
            // The upper half is the extended number of the frame's last packet, the lower half
            // that packet's RTP timestamp, so bit 0 is set for a frame sent as several packets.
            packet.timestamp = static_cast<long long>((uint64_t{c} << 32) | d->timestamp);
            packet.payloadType = d->payloadType;
            packet.loss = frameAfterLoss_ ? 1 : 0;
            frameAfterLoss_ = false;
            frameLength_ = 0;
            Recycle(std::move(d));
            return ORV_NET_FRAME_COMPLETE;
        }
        Recycle(std::move(d));
    }
}

// Unlike Receive, it goes on with a frame that has missing packets, grows the packet as needed and
// makes no attempt at FEC recovery. A loss of 1 can therefore mean a hole in this very frame.
int CORV_NetworkReceiver::ReceivePackets(CORV_Packet& packet, long long timeoutMs)
{
    CORV_AutoLock guard(&lock_);
    for (;;) {
        std::unique_ptr<ORV_RTPData> d;
        RTPHeaderData h;
        if (const int next = NextPacket(d, h, packet.payloadType, timeoutMs); next == kNextArrived) {
            if (h.ssrc == currentSSRC_ && expected_ != 0 && h.extendedSequence != expected_) {
                PutReorderedPacket(h);
                continue;
            }
            d = MakeElement(h);
        } else if (next != kNextTaken) {
            return next;
        }
        if (d->ssrc != currentSSRC_) {
            currentSSRC_ = d->ssrc;
            ClearReorderigBuffer();
            resync_ = true;
        }
        const uint32_t c = d->extendedSequence;
        ++received_;
        if (!resync_ && c != expected_)
            CountGap(c);
        if (resync_) {
            const bool frameStart = !(d->timestamp & 1u);
            if (d->payloadType == kAudioPayloadType) {
                expected_ = c;
                resync_ = false;
                frameLength_ = 0;
            } else if (frameStart && frameLength_ > 0) {
                // A new frame begins: hand out the one built so far, and
                // take this packet first on the next call.
                --received_;
                expected_ = c;
                resync_ = false;
                // Goes to the head of the list with its number as the expected one. It is counted
                // again when it leaves the list, hence the decrement above. Example: marker packet
                // 20 is lost and 21 starts a frame, so the frame that got as far as 19 is returned
                // with loss 1.
                reorder_.insert(reorder_.begin(), std::move(d));
                frameLength_ = 0;
                packet.loss = frameAfterLoss_ ? 1 : 0;
                frameAfterLoss_ = false;
                return ORV_NET_FRAME_COMPLETE;
            } else if (frameStart) {
                expected_ = c;
                resync_ = false;
                waitForStart_ = false;
                frameLength_ = 0;
            } else if (!waitForStart_) {
                expected_ = c; // the frame goes on past the gap
                resync_ = false;
            } else {
                // No frame start has been seen yet, so the packet has nothing to join; unlike
                // Receive, the loop goes on instead of returning.
                Recycle(std::move(d));
                continue;
            }
        }
        ++expected_;
        if (!Append(packet, *d, true)) {
            resync_ = true;
            // Keeps the rest of the rejected frame from being taken as the beginning of a new one.
            waitForStart_ = true;
            frameLength_ = 0;
            packet.length = 0;
            ++lost_;
            Recycle(std::move(d));
            return ORV_NET_PACKET_ERROR;
        }
        // Updated after each packet, because a frame whose marker is lost is handed out later, at
        // the start of the next one, with the values set here.
        packet.length = frameLength_;
        packet.timestamp = static_cast<long long>((uint64_t{c} << 32) | d->timestamp);
        packet.payloadType = d->payloadType;
        packet.loss = frameAfterLoss_ ? 1 : 0;
        if (d->marker) {
            frameAfterLoss_ = false;
            frameLength_ = 0;
            Recycle(std::move(d));
            return ORV_NET_FRAME_COMPLETE;
        }
        Recycle(std::move(d));
    }
}
