/*
 * Carries framed messages over one TCP or TLS socket, sending one queued frame and waiting for its
 * acknowledgement before the next. Send queues a packet and posts CheckAndSend, which writes the
 * head; the head stays queued until ManageAck retires it, so a lost link can write it again.
 * Incoming bytes go from Async_Read through OnRead, which acknowledges a frame before acting on
 * it. CheckTimeOut has to be called regularly, since it drives pings, ack timeouts and the
 * reconnection wait. ClientStat ties these paths together, and once TokenState is 2 failures lead
 * to a reconnection before the owner is told of a disconnection.
 */
#include "wsp_chan.h"

#include "wsp_tls.h"

#include <asio/post.hpp>
#include <asio/write.hpp>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

using wspTips::iGetTickCount;

namespace {

std::string ErrorText(const std::error_code& error)
{
    return error.message() + ", " + std::to_string(error.value());
}

}  // namespace

// LastReceive starts in the future, so the silence measured by CheckForPingReceived is negative
// until the grace has passed and a slow first answer is not taken for a dead peer.
TwspChan::TwspChan(asio::io_context* io, bool resumable)
    : IoContext(io),
      LastReceive(iGetTickCount() + kFirstReceiveGraceMs),
      LastSend(iGetTickCount()),
      WaitStart(iGetTickCount()),
      Resumable(resumable)
{
}

// A socket that is not owned is left alone and must be disposed of by whoever passed it in. Posted
// handlers and pending reads hold a bare this, so the channel has to outlive them.
TwspChan::~TwspChan()
{
    if (OwnsSocket)
        delete TCPSocket;
}

// ---- queue -----------------------------------------------------------------

int TwspChan::Send(TwspTXPacket packet, bool notify, bool front)
{
    // A closed channel refuses the packet at once, before AckTimeout or the queue is touched.
    if (ClientStat == CLOSED)
        return ITalk::kSendClosed;
    try {
        {
            // The lock covers the limit check and the insertion together, so concurrent senders
            // cannot push the queue past kMaxQueued. A written head still waiting for its ack
            // counts towards the limit.
            Lock lock(ListLock);
            if (SendList.size() >= kMaxQueued)
                return ITalk::kSendQueueFull;
            // The packet queued last governs whatever wait comes next.
            AckTimeout = packet.TimeOut;
            // Ahead of everything except a frame already written, which keeps
            // the head until its own acknowledgement retires it.
            auto where = SendList.end();
            // With A written and B waiting, a front packet C gives A, C, B; with A not yet written
            // it gives C, A, B.
            if (front)
                where = !SendList.empty() && SendList.front().written ? std::next(SendList.begin())
                                                                      : SendList.begin();
            Place(where, std::move(packet));
        }
        if (notify)
            NotifySend();
        return ITalk::kSendOk;
    } catch (const std::exception& e) {
        LogMsg("TwspChan::Send()", std::string("Error [") + e.what() + "]", 5);
        return ITalk::kSendFailed;
    }
}

std::size_t TwspChan::QueuedCount()
{
    Lock lock(ListLock);
    return SendList.size();
}

// The caller must hold ListLock, because both lists change here. Splicing moves a retired node in
// front of where without allocating, so std::prev(where) is that node. The sequence -1 means not
// numbered yet; BuildFrame assigns the number on the first write.
void TwspChan::Place(std::list<Queued>::iterator where, TwspTXPacket&& packet)
{
    if (SpareNodes.empty()) {
        SendList.insert(where, Queued{std::move(packet), -1});
        return;
    }
    SendList.splice(where, SpareNodes, SpareNodes.begin());
    *std::prev(where) = Queued{std::move(packet), -1};
}

// Retires the acknowledged head; an ack that arrives with an empty queue changes nothing. Up to
// kSpareNodes nodes are kept for Place to reuse, and beyond that the node is freed.
void TwspChan::DeleteFirst()
{
    Lock lock(ListLock);
    if (SendList.empty())
        return;
    if (SpareNodes.size() >= kSpareNodes) {
        SendList.pop_front();
        return;
    }
    SendList.front() = Queued{};  // the payload goes now, the node is kept
    SpareNodes.splice(SpareNodes.begin(), SendList, SendList.begin());
}

void TwspChan::ClearList()
{
    Lock lock(ListLock);
    SendList.clear();
}

// True from the moment a disconnect frame is queued until its ack. CheckTimeOut uses it to leave
// the socket open for that ack.
bool TwspChan::DisconnectPending()
{
    if (DisconnectInFlight)
        return true;
    Lock lock(ListLock);
    for (const Queued& queued : SendList)
        if (queued.packet.Type == wspFrame::kTypeDisconnect)
            return true;
    return false;
}

void TwspChan::NotifySend()
{
    // One wake-up of the sender at a time: it reads the queue when it runs,
    // so a second one posted before it has run would find nothing to do.
    if (IoContext && !SendPosted.exchange(true))
        asio::post(*IoContext, [this] {
            // Cleared before the queue is read: a packet added while CheckAndSend runs can then
            // post a new wake-up. Clearing it afterwards would swallow that wake-up and leave the
            // packet waiting.
            SendPosted = false;
            CheckAndSend();
        });
}

// A negative sequence may take the next number and advance SendSeq, exactly as a real send would;
// the number used is handed back through the reference.
std::string TwspChan::buildMessage(const TwspTXPacket& packet, int& sequence)
{
    std::string frame;
    BuildFrame(packet, sequence, frame);
    return frame;
}

// Builds a frame by reserving a zeroed header, appending the payload behind it and sealing the
// whole at the end. kTypeNone gives an empty frame.
void TwspChan::BuildFrame(const TwspTXPacket& packet, int& sequence, std::string& frame)
{
    using namespace wspFrame;
    if (packet.Type == kTypeNone) {
        frame.clear();
        return;
    }
    std::uint32_t flags = static_cast<std::uint32_t>(packet.Flags);
    frame.assign(kHeaderSize, '\0');
    // Acks and pings stay uncompressed because ManageSendAck recognises a token ping by its raw
    // payload length and copies the token straight out of the frame.
    if (packet.Type != kTypeAck && packet.Type != kTypePing && Compress) {
        // A failure leaves the payload empty; the frame still goes out.
        Deflater.Compress(packet.Payload, frame);
        flags |= kCompressedBit;
    } else {
        frame.append(packet.Payload);
    }
    if (packet.Type == kTypeData && TokenState == 2) {
        // The number is stored in the queued entry, so a frame written again after a reconnection
        // keeps it and the receiver can drop the duplicate. Numbers are four bits wide: after 15
        // the next one is 0.
        if (sequence < 0) {
            sequence = static_cast<int>(SendSeq);
            SendSeq = (SendSeq + 1) & 0x0F;
        }
        flags |= (static_cast<std::uint32_t>(sequence) << kSequenceShift) & kSequenceMask;
    }
    Seal(frame, flags, packet.Type);
}

// Writes the queue head if the channel is READY, and otherwise leaves the queue for a later
// wake-up. The state moves to WAIT_ACK here, which is what holds back the following packets.
void TwspChan::CheckAndSend()
{
    if (ToBeFree)
        return;
    char state[32];
    std::snprintf(state, sizeof state, "ClientStat = %d", static_cast<int>(ClientStat.load()));
    LogMsg("TwspChan::CheckAndSend()", state, 0);
    try {
        {
            Lock lock(ListLock);
            if (ClientStat != READY || SendList.empty())
                return;
            Queued& head = SendList.front();
            // Set before the state becomes WAIT_ACK, so that a timeout check which sees the new
            // state measures from this send and not from an earlier one.
            WaitStart = iGetTickCount();
            BuildFrame(head.packet, head.sequence, TxFrame);
            // From here on a front packet is placed behind this one, even if the write below
            // fails.
            head.written = true;
            // These two flags remember what is in flight, because ManageAck removes the head
            // before it decides how to treat the ack.
            DisconnectInFlight = head.packet.Type == wspFrame::kTypeDisconnect;
            PingInFlight = head.packet.Type == wspFrame::kTypePing;
            LastSend = iGetTickCount();
            ClientStat = WAIT_ACK;
        }
        // Written outside the queue lock: only the io thread writes, and the
        // failure events reach the owner with no transport lock held.
        SafeSendText(TxFrame);
    } catch (const std::exception& e) {
        LogMsg("TwspChan::CheckAndSend()", std::string("Error [") + e.what() + "]", 5);
    }
}

// ---- writing ---------------------------------------------------------------

bool TwspChan::TlsFailure(const std::error_code& error, int& code, std::string& text)
{
    // Returns false for plain connections and for errors that are not TLS errors; the callers then
    // report an ordinary socket error or a disconnection.
    if (!UseTLS || !wspTips::GetSSLErrorFromAsio(error, code, text))
        return false;
    // A certificate verification error recorded on the socket tells more than the handshake error
    // it caused, so it replaces the code and text.
    if (TCPSocket && TCPSocket->VerifyError.code != 0) {
        code = TCPSocket->VerifyError.code;
        text = TCPSocket->VerifyError.text;
    }
    return true;
}

// Blocks until the frame is written or the write fails. It returns 0 only for a non-empty frame
// written in full, and has raised any failure event itself before it returns -1.
int TwspChan::SafeSendText(const std::string& frame)
{
    if (!TCPSocket)
        return -1;
    std::error_code error;
    std::size_t written = 0;
    try {
        // A frame of two and a half times kReadSize goes out in three writes. On an error written
        // still counts the bytes that left, which tells an untouched stream from a cut frame.
        while (written < frame.size() && !error) {
            const std::size_t chunk = std::min<std::size_t>(frame.size() - written, kReadSize);
            const auto buffer = asio::buffer(frame.data() + written, chunk);
            written += UseTLS ? asio::write(TCPSocket->GetSSL(), buffer, error)
                              : asio::write(TCPSocket->GetSocket(), buffer, error);
        }
    } catch (const std::exception& e) {
        LogMsg("TwspChan::SafeSendText()", std::string("Exception [") + e.what() + "]", 5);
        return -1;
    }
    if (!frame.empty() && written == frame.size())
        return 0;
    // Nothing has entered the stream, so it is still correctly framed: the socket stays open and
    // no event is raised, only a short pause.
    if (written == 0 && error == asio::error::would_block) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return -1;
    }
    // Nothing written, or a frame cut part way: the peer's stream is no
    // longer framed, so either way the write has failed.
    LogMsg("TwspChan::SafeSendText()", "Error [" + error.message() + "]", 5);
    try {
        // A resumable channel reports no socket error here. The owner is only asked to reconnect,
        // and the frame stays at the head of the queue.
        if (Resumable) {
            BeginReconnectWait(iGetTickCount(), FailedLinkLost);
            return -1;
        }
        int code = 0;
        std::string text;
        if (TlsFailure(error, code, text) && FOnSockSSLError)
            FOnSockSSLError(this, code, text, PeerAddress, PeerPort);
        else if (FOnSockError)
            FOnSockError(this, error.value(), PeerAddress, PeerPort);
        // A frame cut part way leaves a stream the peer cannot resync on:
        // close it and say so once.
        if (written > 0) {
            // Disconnect only posts the close, so the disconnection event below reaches the owner
            // before the socket is actually closed.
            Disconnect(true, false, true);
            DispatchDisconnect();
        }
    } catch (const std::exception& e) {
        LogMsg("TwspChan::SafeSendText()", std::string("Error send [") + e.what() + "]", 5);
    }
    return -1;
}

// ---- reading ---------------------------------------------------------------

void TwspChan::StartRead()
{
    if (!TCPSocket || !TCPSocket->HasSocket())
        return;
    // The completion carries the generation of the socket it was started on, so a late result from
    // a replaced socket is recognised and ignored.
    const std::uint64_t generation = SocketGeneration;
    auto done = [this, generation](const std::error_code& error, std::size_t bytes) {
        Async_Read(error, bytes, generation);
    };
    if (UseTLS)
        TCPSocket->GetSSL().async_read_some(asio::buffer(ReadBuffer), done);
    else
        TCPSocket->GetSocket().async_read_some(asio::buffer(ReadBuffer), done);
}

// Takes OnRead's result: 0 starts the next read, anything else gives the stream up. Reading again
// only after OnRead has finished keeps ReadBuffer from being overwritten while it is in use.
void TwspChan::CloseAfterRead(int result)
{
    if (result == 0) {
        StartRead();
        return;
    }
    // A resumable session treats a stream it cannot read like a lost link:
    // the close asks for a reconnection, and the owner hears of it only if
    // the reconnection wait gives up.
    if (TokenState == 2 && !Closing) {
        // Must be set before Disconnect, because the posted do_disconnect hands FailedIn to
        // BeginReconnectWait as the cause.
        FailedIn = FailedLinkLost;
        Disconnect(false, false, false);
        return;
    }
    Disconnect(false, false, true);
    DispatchDisconnect();
}

void TwspChan::Async_Read(const std::error_code& error, std::size_t bytes, std::uint64_t generation)
{
    if (generation != SocketGeneration)
        return;  // a read of an earlier socket of this channel
    // A TLS peer that drops the connection without a closing handshake is handled like a normal
    // end of stream.
    const bool endOfStream =
        error == asio::error::eof || error == asio::ssl::error::stream_truncated;
    if (!error && bytes > 0) {
        CloseAfterRead(OnRead(std::string_view(ReadBuffer.data(), bytes)));
        return;
    }
    if (!error || endOfStream) {
        LogMsg("TwspChan::Async_Read()", "0 Bytes received", 1);
        // While closing, the end of the stream is expected: a frame still waiting for its ack is
        // reported as refused, then the channel closes with no reconnection.
        if (Closing) {
            if (ClientStat == WAIT_ACK)
                DispatchSockHND(static_cast<int>(iGetTickCount() - WaitStart), wspCommHandNAK, {});
            Disconnect(false, false, true);
            DispatchDisconnect();
            return;
        }
        // The reconnection reads on its own stream; no further read here.
        BeginReconnectWait(iGetTickCount(), FailedLinkLost);
        // The empty read appends nothing but refreshes LastReceive, so the silence watch starts
        // again from the moment the link was lost.
        OnRead(std::string());
        return;
    }
    if (!wspTips::SignalErrorFilter(error)) {
        // Our own close or cancel.
        LogMsg("TwspChan::Async_Read()", "Error occurred [" + ErrorText(error) + "]", 1);
        return;
    }
    if (!Closing) {
        // A read error is not acted on here; CheckTimeOut counts the grace down first. Both
        // counters are set before the state, so a pass that sees READ_FAILED finds them fresh.
        ReadErrorGrace = 4;
        ReconnectCountdown = 2;
        ClientStat = READ_FAILED;
        return;
    }
    LogMsg("TwspChan::Async_Read()", "Error occurred [" + ErrorText(error) + "]", 5);
    int code = 0;
    std::string text;
    const bool tls = TlsFailure(error, code, text);
    Disconnect(false, false, true);
    // The owner gets one report for this failure, either the TLS error or the disconnection.
    if (tls && FOnSockSSLError)
        FOnSockSSLError(this, code, text, PeerAddress, PeerPort);
    else
        DispatchDisconnect();
}

// Returns 0 to go on reading and -1 when the stream must be given up. Bytes are collected in
// RxBuffer because a frame can be spread over several reads, or several can arrive in one.
int TwspChan::OnRead(std::string_view bytes)
{
    using namespace wspFrame;
    LastReceive = iGetTickCount();
    RxBuffer += bytes;
    int result = 0;
    std::size_t offset = 0;
    for (;;) {
        std::string_view view;
        // offset moves past the frames taken. With a 100-byte frame followed by 10 bytes of the
        // next, it ends at 100 and the erase below keeps those 10 bytes for the next read.
        const Split split = TakeFrame(RxBuffer, offset, view);
        if (split == Split::Corrupt) {
            result = -1;
            break;
        }
        if (split == Split::NeedMore)
            break;
        // The frame is read in place; handlers may append nothing to the
        // buffer meanwhile (only this loop does).
        const std::string_view frame = view;
        const auto type = static_cast<std::int32_t>(LoadLE32(frame.data() + kTypeOffset));
        const auto length = static_cast<std::int32_t>(LoadLE32(frame.data() + kLengthOffset));
        // Acks are handled first and are never acknowledged themselves; otherwise two peers would
        // answer each other's acks without end.
        if (type == kTypeAck) {
            const int r = ManageAck(frame);
            // 1 goes on to the next frame. 0 means our own disconnect was acknowledged: later
            // frames are not handled, and the posted close ends the read that follows. -1 gives
            // the stream up.
            if (r < 1) {
                result = r;
                break;
            }
            continue;
        }
        // The ack goes out before the frame is acted on, duplicates included. A peer that resends
        // because an ack was lost thus gets another one, while ManageMessage drops the repeated
        // content.
        if (!ManageSendAck(frame, type, length)) {
            result = -1;
            break;
        }
        if (type == kTypeDisconnect) {
            // Only marks the channel. The close follows in CheckTimeOut for a resumable channel,
            // or when Async_Read meets the end of the stream.
            Closing = true;
            LogMsg("TwspChan::OnRead()", "Received Disconnect packet", 1);
        } else if (type == kTypeRestart) {
            // Ends any wait for an ack without removing the head, so an unacknowledged packet is
            // sent again under its old number.
            ClientStat = READY;
            if (Resumable)
                NotifySend();
            LogMsg("TwspChan::OnRead()", "Restart received", 1);
        } else if (type == kTypePing) {
            // Once the peer has pinged, CheckForPingReceived starts to watch for its silence.
            pingR_enable = true;
            LogMsg("TwspChan::OnRead()", "Ping received", 1);
        } else if (!ManageMessage(frame, type)) {
            result = -1;
            break;
        }
    }
    // One erase per read keeps a read of many small frames linear. A close
    // inside a handler may already have emptied the buffer.
    if (result != 0)
        RxBuffer.clear();
    else
        RxBuffer.erase(0, std::min(offset, RxBuffer.size()));
    return result;
}

// Returns 1 when the channel may send again, 0 when our disconnect was acknowledged and -1 on
// failure. The head is removed before the state returns to READY, or the sender would write the
// acknowledged packet again.
int TwspChan::ManageAck(std::string_view frame)
{
    LogMsg("TwspChan::ManageAck()", "Ack received", 1);
    try {
        DeleteFirst();
    } catch (const std::exception& e) {
        LogMsg("TwspChan::ManageAck()", std::string("Delete message from queue [") + e.what() + "]", 5);
        return -1;
    }
    if (ToBeFree)
        return -1;
    const std::int64_t started = WaitStart.exchange(0);
    if (PingInFlight) {
        LogMsg("TwspChan::ManageAck()", "Received ack for ping", 1);
        PingInFlight = false;
    }
    // The ack of a disconnect is not reported as a delivery, and the state does not return to
    // READY, so nothing more is written before the close.
    if (DisconnectInFlight) {
        DisconnectInFlight = false;
        LogMsg("TwspChan::ManageAck()", "DISCONNECT acknowledged: closed", 2);
        Disconnect(true, false, true);
        return 0;
    }
    try {
        // The owner hears of this packet while the state is still WAIT_ACK. What it sends from the
        // event is only queued, and goes out through the wake-up below.
        DispatchSockHND(static_cast<int>(iGetTickCount() - started), wspCommHandACK,
                        wspTips::wspShakeXtrack(frame));
        ClientStat = READY;
        // Whatever is queued later wakes the sender itself.
        if (QueuedCount() > 0)
            NotifySend();
        return 1;
    } catch (const std::exception& e) {
        LogMsg("TwspChan::ManageAck()", std::string("Notify ack [") + e.what() + "]", 5);
        return -1;
    }
}

// Answers a frame with an ack. A ping of exactly kTokenSize bytes also agrees the session token,
// which turns on sequence numbers and reconnection; other frames get the plain ack payload.
bool TwspChan::ManageSendAck(std::string_view frame, std::int32_t type, std::int32_t length)
{
    try {
        if (type == wspFrame::kTypePing && length == static_cast<std::int32_t>(wspFrame::kTokenSize)) {
            LogMsg("TwspChan::ManageSendAck()", "Received a ping with token", 1);
            // The peer's token is adopted only when none is held. A token from SetToken or an
            // earlier ping stays, and the reply carries the one in force.
            if (TokenState == 0) {
                std::memcpy(Token.data(), frame.data() + wspFrame::kHeaderSize, Token.size());
                TokenState = 1;
            }
            wspFrame::ShakeReplyInto(
                AckFrame, frame, std::string_view(reinterpret_cast<const char*>(Token.data()), Token.size()));
            TokenState = 2;
            Resumable = true;
            // A token ping starts or resumes a session, so an earlier mark for closing no longer
            // applies.
            Closing = false;
            if (TCPSocket && TCPSocket->HasSocket()) {
                try {
                    TCPSocket->SetOption();
                } catch (const std::exception& e) {
                    LogMsg("TwspChan::ManageSendAck()", std::string("SetOption [") + e.what() + "]", 1);
                }
            }
        } else {
            wspFrame::ShakeReplyInto(AckFrame, frame, wspFrame::kAckPayload);
        }
    } catch (const std::exception& e) {
        LogMsg("TwspChan::ManageSendAck()", std::string("wspShakeReply [") + e.what() + "]", 5);
        return false;
    }
    LogMsg("TwspChan::ManageSendAck()", "wspShakeReply", 1);
    LogMsg("TwspChan::ManageSendAck()", "SafeSendText", 1);
    try {
        // A failed write does not reject the frame, which is still handled. SafeSendText has dealt
        // with the failure, and a missing ack makes the peer send again.
        if (SafeSendText(AckFrame) < 0)
            LogMsg("TwspChan::ManageSendAck()", "SafeSendText error", 5);
    } catch (const std::exception& e) {
        LogMsg("TwspChan::ManageSendAck()", std::string("SafeSendText [") + e.what() + "]", 5);
        return false;
    }
    return true;
}

bool TwspChan::ManageMessage(std::string_view frame, std::int32_t type)
{
    using namespace wspFrame;
    LogMsg("TwspChan::ManageMessage()", "Message received", 1);
    const std::uint32_t flags = LoadLE32(frame.data() + kFlagsOffset);
    if (TokenState == 2) {
        // Compared in its shifted position, so LastRecvSeq must hold the masked flag bits and not
        // the plain number. Checking only the last number is enough because the sender waits for
        // each ack: if 5 is repeated after a lost ack, the second 5 is skipped and 6 is delivered.
        const std::uint32_t sequence = flags & kSequenceMask;
        if (sequence == LastRecvSeq) {
            LogMsg("TwspChan::ManageMessage()", "The Message has already been received, skipping", 1);
            return true;
        }
        LastRecvSeq = sequence;
    }
    TwspRXPacket packet;
    try {
        packet.Type = type;
        packet.Flags = static_cast<std::int32_t>(flags & kPacketFlagsMask);
        const std::string_view payload = frame.substr(kHeaderSize);
        std::string_view inflated;
        // A payload that cannot be inflated is still delivered, with Payload left unset; only an
        // exception makes the method fail.
        if (!(flags & kCompressedBit))
            packet.Payload.assign(payload);
        else if (Inflater.Decompress(payload, inflated))
            packet.Payload.assign(inflated);
    } catch (const std::exception& e) {
        LogMsg("TwspChan::ManageMessage()", std::string("Decompress [") + e.what() + "]", 5);
        return false;
    }
    packet.PeerAddress = PeerAddress;
    packet.PeerPort = PeerPort;
    packet.ChannelId = ChannelId;
    packet.UseTLS = UseTLS;
    try {
        if (FOnSockStr)
            FOnSockStr(this, std::move(packet));
    } catch (const std::exception& e) {
        // An exception thrown by the owner's handler counts as an unusable stream: OnRead returns
        // -1 and the connection is given up.
        LogMsg("TwspChan::ManageMessage()", std::string("Error in using [") + e.what() + "]", 5);
        return false;
    }
    return true;
}

// ---- closing ---------------------------------------------------------------

void TwspChan::ExtDisconnect(bool flag)
{
    // With an agreed token the close is negotiated: a disconnect frame is sent and its ack closes
    // the socket. Otherwise the socket is closed directly on the io thread.
    Closing = true;
    if (TokenState == 2) {
        SendDisconnect();
        return;
    }
    if (fSocketClosed || !IoContext || IoContext->stopped())
        return;
    // The owner waits for the disconnection it asked for: report it once
    // the close has run.
    asio::post(*IoContext, [this, flag] {
        // Read when the handler runs, not when it is posted, so a close that came in between does
        // not lead to a second report.
        const bool wasOpen = !fSocketClosed;
        do_disconnect(true, flag, true);
        if (wasOpen)
            DispatchDisconnect();
    });
}

void TwspChan::SendDisconnect()
{
    try {
        // Placed at the front, so it overtakes waiting packets but not one already written.
        // Passing AckTimeout back in leaves the current timeout unchanged.
        Send(TwspTXPacket{AckTimeout, std::string(), wspFrame::kTypeDisconnect, 0}, true, true);
        LogMsg("TwspChan::SendDisconnect()", "DISCONNECT queued: closing on its ack", 2);
        LastSend = iGetTickCount();
    } catch (const std::exception& e) {
        LogMsg("TwspChan::SendDisconnect()", std::string("Error send disconnect [") + e.what() + "]", 5);
    }
}

// Checks and posts; the socket is touched in do_disconnect. quiet ends the channel as CLOSED,
// while without it the channel goes on to wait for a reconnection.
void TwspChan::Disconnect(bool shutdown, bool second, bool quiet)
{
    if (fSocketClosed) {
        LogMsg("TwspChan::Disconnect()", "fSocketClosed is true", 1);
        return;
    }
    // A stopped context would not run the posted close, so nothing is posted.
    if (!IoContext || IoContext->stopped())
        return;
    LogMsg("TwspChan::Disconnect()", "Posting do_disconnect", 1);
    asio::post(*IoContext, [this, shutdown, second, quiet] { do_disconnect(shutdown, second, quiet); });
}

void TwspChan::do_disconnect(bool shutdown, bool /*second*/, bool quiet)
{
    // Set before the check for an earlier close, so a channel that closed its socket to wait for a
    // reconnection can still be moved to CLOSED.
    ClientStat = quiet ? CLOSED : WAIT_RECONNECT;
    // The exchange lets a single caller through to the socket, even when several closes were
    // posted.
    if (fSocketClosed.exchange(true)) {
        LogMsg("TwspChan::do_disconnect()", "fSocketClosed is true", 1);
        return;
    }
    bool hadSocket = false;
    std::error_code shutdownError;
    try {
        // The owner may retire this socket from another thread at the same
        // time: its lock covers the close, and no event is raised under it.
        std::unique_lock<std::mutex> guard;
        if (SocketGuard)
            guard = std::unique_lock<std::mutex>(*SocketGuard);
        if (TCPSocket) {
            hadSocket = true;
            if (TCPSocket->HasSocket()) {
                asio::ip::tcp::socket& socket = TCPSocket->GetSocket();
                if (socket.is_open()) {
                    if (shutdown)
                        socket.shutdown(asio::socket_base::shutdown_both, shutdownError);
                    std::error_code ignored;
                    socket.close(ignored);
                }
            }
        }
    } catch (const std::exception& e) {
        LogMsg("TwspChan::do_disconnect()", std::string("GetSocket... [") + e.what() + "]", 5);
    }
    if (!hadSocket) {
        LogMsg("TwspChan::do_disconnect()", "TCPSocket == nullptr", 1);
        return;
    }
    if (shutdownError && shutdownError != asio::error::not_connected)
        LogMsg("TwspChan::do_disconnect()", "shutdown [" + shutdownError.message() + "]", 5);
    // Half a frame from the old stream must not be joined to the first bytes of the next one. Both
    // ping watches go off as well, since the link they watched is gone.
    RxBuffer.clear();
    pingR_enable = false;
    PingEnable = false;
    if (!quiet)
        BeginReconnectWait(iGetTickCount(), FailedIn);
}

// ---- set-up ----------------------------------------------------------------

void TwspChan::Initialize(unsigned long timeout)
{
    // WaitStart and AckTimeout are the pair CheckForConnecting compares, so the connection attempt
    // is timed from this call.
    WaitStart = iGetTickCount();
    AckTimeout = timeout;
    ToBeFree = false;
}

// Does not delete the socket held before. Raising the generation makes pending reads on that
// socket count as stale.
void TwspChan::SetSocket(TwspSocket* socket, bool own)
{
    TCPSocket = socket;
    OwnsSocket = own;
    ++SocketGeneration;
    if (socket && socket->HasSocket())
        socket->SetOption();
}

void TwspChan::DetachSocket(TwspSocket* socket)
{
    // Only the current socket is detached, so a late call for an old one cannot drop its
    // replacement. The socket itself is not deleted.
    if (TCPSocket != socket)
        return;
    TCPSocket = nullptr;
    ++SocketGeneration;
}

// token must point to at least Token.size() bytes. State 1 means a token is held but not yet
// agreed with the peer; ManageSendAck raises it to 2.
void TwspChan::SetToken(const unsigned char* token)
{
    std::memcpy(Token.data(), token, Token.size());
    TokenState = 1;
}

void TwspChan::GetToken(unsigned char* out) const
{
    std::memcpy(out, Token.data(), Token.size());
}

// ---- events ----------------------------------------------------------------

void TwspChan::BeginReconnectWait(std::int64_t now, FailedCause cause)
{
    // Start and cause are recorded before the owner is asked, so they are valid even if it
    // reconnects inside the event. ClientStat is left to the callers.
    ReconnectStart = now;
    FailedIn = cause;
    if (FOnReconnect)
        FOnReconnect();
}

void TwspChan::DispatchSockHND(int elapsed, TwspCommHand outcome, const TwspHNDPacket& record)
{
    if (FOnSockHND)
        FOnSockHND(this, elapsed, outcome, record, PeerAddress, PeerPort, ChannelId);
}

void TwspChan::DispatchDisconnect()
{
    if (FOnSockDisconnect)
        FOnSockDisconnect(this, PeerAddress, PeerPort, ChannelId);
}

void TwspChan::DispatchPingFailed()
{
    if (FOnPingFailed)
        FOnPingFailed(this, PeerAddress, PeerPort, ChannelId);
}

void TwspChan::LogMsg(std::string_view where, std::string_view text, int level)
{
    if (!FOnLog)
        return;
    char id[16];
    // A channel id of 255 gives the prefix "[ff] ". The longest id has eight hex digits, which
    // makes 11 characters and fits the buffer.
    std::snprintf(id, sizeof id, "[%x] ", static_cast<std::uint32_t>(ChannelId));
    wspTips::LogLine line;
    line.where().assign(where);
    line.text().append(id).append(text);
    FOnLog(line.where(), line.text(), level);
}

// ---- supervision -----------------------------------------------------------

void TwspChan::ResetLastPing()
{
    LastReceive = iGetTickCount() + kFirstReceiveGraceMs;
    LastSend = iGetTickCount();
}

void TwspChan::SendPing(bool notify, bool withToken)
{
    try {
        std::string payload;
        if (withToken && Resumable)
            payload.assign(reinterpret_cast<const char*>(Token.data()), Token.size());
        Send(TwspTXPacket{AckTimeout, payload, wspFrame::kTypePing, 0}, notify, false);
    } catch (const std::exception& e) {
        LogMsg("TwspChan::SendPing()", std::string("Error send ping [") + e.what() + "]", 5);
    }
    // Updated even when the ping could not be queued, so the next attempt waits a full interval
    // instead of repeating on each pass.
    LastSend = iGetTickCount();
}

// One supervision pass. It returns true when the channel is finished and false while it should
// still be watched, including during a reconnection wait.
bool TwspChan::CheckTimeOut(long now, bool events)
{
    try {
        if (Closing && Resumable) {
            LogMsg("TwspChan::CheckTimeOut()", "Disconnected by peer", 1);
            ClientStat = CLOSED;
            // Close the socket too, unless our own disconnect frame still
            // waits for its acknowledgement, which closes it.
            if (!DisconnectPending())
                Disconnect(true, false, true);
            DispatchDisconnect();
            return true;
        }
        if (ToBeFree)
            return true;
        switch (ClientStat.load()) {
        case READ_FAILED:
            // Four passes use up the grace and the fifth starts the reconnection wait. A socket
            // closed meanwhile ends the watch.
            if (ReadErrorGrace > 0) {
                --ReadErrorGrace;
                if (fSocketClosed)
                    return true;
                break;
            }
            ClientStat = WAIT_RECONNECT;
            BeginReconnectWait(now, FailedLinkLost);
            return false;
        case WAIT_RECONNECT:
        case RECONNECTING:
            return CheckForWaitReconnect(now, events);
        default:
            if (fSocketClosed)
                return true;
            if (ClientStat == CONNECTING && CheckForConnecting(now, events))
                return true;
            break;
        }
        if (pingR_enable && CheckForPingReceived(now, events))
            return true;
        // PingInterval is in seconds and the clock in milliseconds: an interval of 30 sends a ping
        // once more than 30000 ms have passed since the last send.
        if (PingEnable && now - LastSend > static_cast<std::int64_t>(static_cast<std::uint32_t>(PingInterval) * 1000u))
            SendPing(true, false);
        if (ClientStat == WAIT_ACK) {
            if (CheckForAck(now, events))
                return true;
        } else if (++KickCount > 4) {
            // On every fifth pass without a pending ack the sender is woken, which picks up
            // packets queued with notify off.
            KickCount = 0;
            NotifySend();
        }
    } catch (const std::exception& e) {
        LogMsg("TwspChan::CheckTimeout()", std::string("Error [") + e.what() + "]", 5);
    }
    return false;
}

// The limit itself is still in time: with a limit of 5000, 5000 ms has not expired and 5001 ms
// has. start must not be later than now, because the difference is compared as unsigned.
static bool Expired(long now, std::int64_t start, std::uint64_t limit)
{
    return static_cast<std::uint64_t>(now - start) > limit;
}

// With an agreed token, a timeout becomes a reconnection wait and the queue is kept for sending
// again. The callers then return false, as the channel is not finished.
bool TwspChan::DeferToReconnection(long now, FailedCause cause)
{
    if (TokenState != 2)
        return false;
    ClientStat = WAIT_RECONNECT;
    BeginReconnectWait(now, cause);
    return true;
}

// events only mutes the disconnection report; the close is requested either way.
bool TwspChan::CloseAfterWatch(bool events)
{
    Disconnect(true, false, true);
    if (events)
        DispatchDisconnect();
    return true;
}

bool TwspChan::CheckForConnecting(long now, bool events)
{
    if (!Expired(now, WaitStart, AckTimeout))
        return false;
    if (DeferToReconnection(now, FailedConnecting))
        return false;
    ClearList();
    const int elapsed = static_cast<int>(now - WaitStart.exchange(0));
    // Closed before the event is raised, so a Send from the owner's handler is refused rather than
    // queued on a dying channel.
    ClientStat = CLOSED;
    LogMsg("TwspChan::CheckForConnecting()", "CONNECTING Pre FOnPingFailed", 1);
    try {
        DispatchSockHND(elapsed, wspConnectTIM, {});
    } catch (const std::exception& e) {
        LogMsg("TwspChan::CheckForConnecting()", std::string("Error notify [") + e.what() + "]", 5);
    }
    return CloseAfterWatch(events);
}

bool TwspChan::CheckForAck(long now, bool events)
{
    if (!Expired(now, WaitStart, AckTimeout))
        return false;
    if (DeferToReconnection(now, FailedWaitAck))
        return false;
    ClearList();
    const int elapsed = static_cast<int>(now - WaitStart.exchange(0));
    try {
        // The channel sends pings by itself, so a missing ack for one is reported as a failed ping
        // and not as the timeout of a message.
        if (PingInFlight) {
            PingInFlight = false;
            LogMsg("TwspChan::CheckForAck()", "WAIT_ACK Pre FOnPingFailed", 1);
            try {
                DispatchPingFailed();
            } catch (const std::exception& e) {
                LogMsg("TwspChan::CheckForAck()", std::string("Error notify 3 [") + e.what() + "]", 5);
            }
        } else {
            LogMsg("TwspChan::CheckForAck()", "WAIT_ACK Pre FOnSockHND", 1);
            DispatchSockHND(elapsed, wspCommHandTIM, {});
        }
    } catch (const std::exception& e) {
        LogMsg("TwspChan::CheckForAck()", std::string("Error notify 4 [") + e.what() + "]", 5);
    }
    ClientStat = CLOSED;
    return CloseAfterWatch(events);
}

bool TwspChan::CheckForPingReceived(long now, bool events)
{
    const std::int64_t silence = now - LastReceive;
    // The peer may be silent for one and a half intervals: with PingInterval at 30 the limit is
    // 45000 ms.
    if (silence <= static_cast<std::int64_t>(static_cast<std::uint32_t>(PingInterval) * 1500u))
        return false;
    if (DeferToReconnection(now, FailedPingR))
        return false;
    ClearList();
    if (!ToBeFree) {
        WaitStart = 0;
        ClientStat = CLOSED;
        LogMsg("TwspChan::CheckForPingReceived()", "pingR_enable Pre FOnPingFailed", 1);
        try {
            DispatchPingFailed();
        } catch (const std::exception& e) {
            LogMsg("TwspChan::CheckForPingReceived()", std::string("Error notify 2 [") + e.what() + "]", 5);
        }
        CloseAfterWatch(events);
    }
    return true;
}

bool TwspChan::CheckForWaitReconnect(long now, bool events)
{
    if (now - ReconnectStart <= ReconnectLimit) {
        // The owner is asked again on every second pass, as the countdown runs from 2 to 0. While
        // an attempt is in progress the countdown stands still.
        if (ClientStat != RECONNECTING && --ReconnectCountdown <= 0) {
            ReconnectCountdown = 2;
            if (FOnReconnect)
                FOnReconnect();
        }
        return false;
    }
    // Give up: the failure that started the wait first, then one
    // disconnection. A lost link has no report of its own.
    ClientStat = CLOSED;
    ClearList();
    const int elapsed = static_cast<int>(now - WaitStart.exchange(0));
    // From here on a late read error or end of stream is treated as part of the close and cannot
    // start another reconnection.
    Closing = true;
    const char* where = "TwspChan::DispatchDelayedEvents()";
    try {
        switch (FailedIn) {
        case FailedWaitAck:
            // PingInFlight still describes the frame that timed out, because CheckForAck defers to
            // the reconnection before it clears the flag.
            if (PingInFlight) {
                PingInFlight = false;
                LogMsg(where, "WAIT_ACK Pre FOnPingFailed", 1);
                DispatchPingFailed();
            } else {
                LogMsg(where, "WAIT_ACK Pre FOnSockHND", 1);
                DispatchSockHND(elapsed, wspCommHandTIM, {});
            }
            break;
        case FailedPingR:
            LogMsg(where, "pingR_enable Pre FOnPingFailed", 1);
            DispatchPingFailed();
            break;
        case FailedConnecting:
            LogMsg(where, "CONNECTING Pre FOnPingFailed", 1);
            DispatchSockHND(elapsed, wspConnectTIM, {});
            break;
        case FailedLinkLost:
            break;
        }
    } catch (const std::exception& e) {
        LogMsg(where, std::string("Error notify [") + e.what() + "]", 5);
    }
    return CloseAfterWatch(events);
}
