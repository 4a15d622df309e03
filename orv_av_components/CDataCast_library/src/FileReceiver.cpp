/*
 * Receives file blocks in whatever order they arrive and rebuilds each transfer in its own file.
 * Each pass of the worker takes at most one datagram through HandleDatagram, findOrCreate and
 * handlePacket, then runs Renew when its period is over. A bit set per transfer drives both the
 * requests for missing runs and the detection of the end. On completion the state moves from
 * m_live to a small record in m_completed. Both maps belong to the worker, so Stop joins it before
 * touching them.
 */
#include "FileReceiver.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstring>

using namespace orv::datacast;

namespace {

// Exactly the 32-byte header plus kMaxBlockSize, 65504.
constexpr unsigned kReceiveRoom = 65536;
// One wait for a datagram; a stop is seen within it.
constexpr long long kReceiveWaitMs = 200;
constexpr long long kProgressGapMs = 333;
constexpr size_t kLongestName = 255;
inline constexpr const char* kStartText = "OnStart Event";

} // namespace

// Returns `end`, clipped to the block count, when nothing matches, so callers compare the result
// with their own end. Asking for missing blocks inverts the word, which turns the unused bits
// after the last block into ones; clipping the result to `end` hides them.
int64_t ORV_BlockSet::Find(int64_t from, int64_t end, bool received) const
{
    end = std::min(end, m_count);
    while (from < end) {
        ++m_wordsRead;
        const uint64_t word = received ? m_bits[size_t(from / 64)] : ~m_bits[size_t(from / 64)];
        // Shifting drops the blocks before `from`. From block 70 the second word moves by 6, so a
        // match at block 75 shows as bit 5, and 70 + 5 gives 75.
        const uint64_t ahead = word >> (from % 64);
        if (ahead)
            return std::min(end, from + std::countr_zero(ahead));
        from = (from / 64 + 1) * 64;
    }
    return end;
}

namespace {

// The first block from `from` going forward and wrapping after count - 1
// that is received (or missing), looking at `length` blocks; -1 when none.
int64_t FindWrapping(const ORV_BlockSet& set, int64_t from, int64_t length, bool received)
{
    const int64_t n = set.Count();
    // Splits the search into the part up to the last block and the part that starts again at 0.
    // The length must not exceed the block count.
    const int64_t tail = std::min(length, n - from);
    const int64_t found = set.Find(from, from + tail, received);
    if (found < from + tail)
        return found;
    const int64_t head = set.Find(0, length - tail, received);
    return head < length - tail ? head : -1;
}

} // namespace

namespace orv::datacast {

// Reports only the first run. With 10 blocks, of which 0, 1, 2 and 6 are here, from 2 to 6 gives 3
// to 5. From 8 to 1, with only 9 and 0 missing, it gives first 9 and last 0.
bool MissingRun(const ORV_BlockSet& received, int64_t from, int64_t to, int32_t& first, int32_t& last)
{
    const int64_t n = received.Count();
    if (from < 0 || from >= n || to < 0 || to >= n)
        return false;
    // The blocks from `from` up to, not including, `to` (wrapping).
    const int64_t span = (to - from + n) % n;
    const int64_t f = span ? FindWrapping(received, from, span, false) : -1;
    // With nothing missing before `to`, the run is `to` itself. Renew relies on this: it passes
    // the name block as `to`, which the span leaves out, and so still asks for it when it alone is
    // missing.
    if (f < 0) {
        first = last = int32_t(to);
        return true;
    }
    // The run ends before the next received block, or before `to`.
    const int64_t rest = (to - f + n) % n - 1;
    // Only the blocks strictly between the first missing one and `to` are searched, hence the - 1
    // in rest.
    const int64_t next = rest > 0 ? FindWrapping(received, (f + 1) % n, rest, true) : -1;
    first = int32_t(f);
    last = int32_t(next < 0 ? (to - 1 + n) % n : (next - 1 + n) % n);
    return true;
}

} // namespace orv::datacast

// ------------------------------------------------------- transfer state

ORV_FileReceiverStatus::ORV_FileReceiverStatus(int64_t id, int32_t count, int32_t size)
    : received(count), blockCount(count), blockSize(size), transferId(id)
{
}

ORV_FileReceiverStatus::~ORV_FileReceiverStatus() { CloseFile(); }

void ORV_FileReceiverStatus::CloseFile()
{
    if (file >= 0) {
        ::close(file);
        // Makes a second call harmless; closing the old number again could hit a descriptor opened
        // since.
        file = -1;
    }
}

// ------------------------------------------------------------- receiver

CORV_FileReceiver::CORV_FileReceiver(IORV_DataCastEvents* listener) : m_buffer(kReceiveRoom)
{
    m_events.Set(listener);
}

CORV_FileReceiver::CORV_FileReceiver(IORV_DataCastEvents2* record) : m_buffer(kReceiveRoom)
{
    m_events.Set(record);
}

CORV_FileReceiver::~CORV_FileReceiver()
{
    // The worker reads from the data socket, so it has to end before the group is left.
    Stop();
    if (m_dataSocket && CORV_NetworkSocket::IsMulticastAddress(m_source.c_str()))
        m_dataSocket->LeaveMulticastGroup(m_localAddress.empty() ? "0.0.0.0" : m_localAddress.c_str(),
                                          m_source.c_str());
}

void CORV_FileReceiver::openSockets()
{
    const char* local = m_localAddress.empty() ? "0.0.0.0" : m_localAddress.c_str();
    m_answerSocket = std::make_unique<CORV_NetworkSocket>();
    if (!m_answerSocket->CreateSocket())
        ORV_THROW(exc_FileSender, "Network has not been initialized.");
    m_answerSocket->SetReuseAddress();
    m_dataSocket = std::make_unique<CORV_NetworkSocket>();
    if (!m_dataSocket->CreateSocket())
        ORV_THROW(exc_FileSender, "Network has not been initialized.");
    // Has to come before Bind, where the option takes effect.
    m_dataSocket->SetReuseAddress();
    if (m_dataSocket->Bind(local, dataPort) != CORV_NetworkSocket::kOk) {
        m_dataSocket->CloseSocket();
        ORV_THROW(exc_FileReceiver, "Network has not been initialized.(bind) ");
    }
    if (CORV_NetworkSocket::IsMulticastAddress(m_source.c_str()) &&
        m_dataSocket->JoinMulticastGroup(local, m_source.c_str()) != CORV_NetworkSocket::kOk)
        ORV_THROW(exc_FileReceiver, "Network has not been initialized.(Join) ");
}

bool CORV_FileReceiver::Start(int32_t userId)
{
    // A receiver that is already running keeps its earlier user id.
    if (IsRunning())
        return true;
    m_userId = userId;
    if (socketStackFactory) {
        // A stack obtained by an earlier attempt is kept, so a repeated Start asks only for the
        // one that failed.
        if (!m_dataStack)
            m_dataStack = socketStackFactory->AddSocketStack(dataPort);
        if (!m_answerStack)
            m_answerStack = socketStackFactory->AddSocketStack(0);
        if (!m_dataStack || !m_answerStack)
            return false;
        m_dataStack->SetEnableLoopback(false);
        m_dataEvent = m_dataStack->GetHandle();
    } else if (!m_dataSocket) {
        openSockets();
    }
    // The event is still set after a Stop and would end the new thread on its first pass.
    m_stopEvent.Reset();
    m_lastRenewal = m_lastProgress = CORV_Time::GetTimestamp();
    return Run();
}

bool CORV_FileReceiver::Stop()
{
    m_stopEvent.Set();
    // Wakes a worker waiting for tunnel data, which would otherwise sit out the rest of its wait.
    if (m_dataEvent)
        m_dataEvent->Set();
    // A thread cannot join itself. The stacks and files stay as they are until Stop is called from
    // another thread.
    if (IsWorkerThread())
        return false;
    CORV_MediaThread::Stop();
    if (socketStackFactory) {
        if (m_dataStack)
            socketStackFactory->ReleaseSocketStack(m_dataStack);
        if (m_answerStack)
            socketStackFactory->ReleaseSocketStack(m_answerStack);
    }
    m_dataStack.reset();
    m_answerStack.reset();
    m_dataEvent.reset();
    for (auto& [id, state] : m_live)
        state->CloseFile();
    return true;
}

// Tells the real port when dataPort was 0 and the system chose one. Over the tunnel there is no
// data socket, so the answer is 0.
unsigned short CORV_FileReceiver::BoundDataPort()
{
    std::string address;
    unsigned port = 0;
    if (!m_dataSocket || m_dataSocket->GetSocketIpPort(address, port) != CORV_NetworkSocket::kOk)
        return 0;
    return static_cast<unsigned short>(port);
}

int CORV_FileReceiver::MediaThread()
{
    int length = 0;
    if (socketStackFactory) {
        // The copy keeps the stack alive through Receive.
        const std::shared_ptr<IORV_SocketStack> stack = m_dataStack;
        if (!m_dataEvent || !stack)
            return kStopWorker;
        if (m_dataEvent->Wait(kReceiveWaitMs))
            length = stack->Receive(m_buffer.data(), unsigned(m_buffer.size()));
    } else {
        std::string from;
        unsigned short port = 0;
        length = m_dataSocket->ReceiveFrom(from, port, m_buffer.data(), unsigned(m_buffer.size()), kReceiveWaitMs);
    }
    // Checked after the wait, so a datagram that arrives together with a stop is dropped.
    if (m_stopEvent.Check())
        return kStopWorker;
    const long long now = CORV_Time::GetTimestamp();
    if (length > 0)
        HandleDatagram(m_buffer.data(), size_t(length), now);
    if (now - m_lastRenewal > renewalPeriodMs) {
        m_lastRenewal = now;
        Renew(now);
    }
    return 0;
}

void CORV_FileReceiver::HandleDatagram(const unsigned char* data, size_t length, long long now)
{
    ORV_DataCastHeader header;
    if (!header.Read(data, length))
        return;
    // The count sizes the bit set and the index addresses it, so both are bounded before any state
    // exists. The largest count, 2^26, costs 8 MiB of bits.
    if (header.blockCount < 1 || header.blockCount > kMaxBlockCount || header.blockIndex < 0 ||
        header.blockIndex >= header.blockCount)
        return;
    const size_t payload = length - ORV_DataCastHeader::kSize;
    if (ORV_FileReceiverStatus* state = findOrCreate(header, payload, now))
        handlePacket(*state, header, data + ORV_DataCastHeader::kSize, payload, now);
}

// The live state the packet belongs to, created for a new transfer; null
// when the packet is to be dropped.
ORV_FileReceiverStatus* CORV_FileReceiver::findOrCreate(const ORV_DataCastHeader& header, size_t payload,
                                                        long long now)
{
    // A complete transfer stays complete; a transfer keeps its block count
    // and block size.
    if (m_completed.count(header.transferId))
        return nullptr;
    // The name is exempt from the block size limit, because it may be longer than a small block.
    const bool nameBlock = header.blockIndex == header.blockCount - 1;
    if (auto it = m_live.find(header.transferId); it != m_live.end()) {
        ORV_FileReceiverStatus& state = *it->second;
        // A payload longer than the block size would be written over the start of the next block.
        if (header.blockCount != state.blockCount || header.blockSize != state.blockSize ||
            (!nameBlock && payload > size_t(state.blockSize)))
            return nullptr;
        return &state;
    }
    if (header.blockSize < 1 || header.blockSize > kMaxBlockSize || (!nameBlock && payload > size_t(header.blockSize)))
        return nullptr;
    // Room is made before the new state is added, at the cost of the transfer that has been silent
    // longest.
    if (m_live.size() >= kMaxLiveTransfers)
        dropOldestLive();
    // Raised before the file is opened, so the owner hears of a transfer even when opening fails.
    m_events.Raise(ORV_DataCastEvent::Start, std::to_string(header.transferId), kStartText);
    auto state = std::make_unique<ORV_FileReceiverStatus>(header.transferId, header.blockCount, header.blockSize);
    state->senderAddress = header.SenderAddressText();
    state->lastPacketMs = now;
    // The file name is the transfer id: nothing the peer sends becomes a path.
    state->path = m_folder + "/" + std::to_string(header.transferId);
    state->file = ::open(state->path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // Kept apart from the descriptor, which CloseFile resets: dropLive still needs to know whether
    // there is a file to remove.
    state->opened = state->file >= 0;
    // The map holds the state through a unique_ptr, so this address stays valid when the map
    // grows.
    auto* kept = state.get();
    m_live[header.transferId] = std::move(state);
    return kept;
}

void CORV_FileReceiver::dropOldestLive()
{
    auto oldest = std::min_element(m_live.begin(), m_live.end(), [](const auto& a, const auto& b) {
        return a.second->lastPacketMs < b.second->lastPacketMs;
    });
    if (oldest != m_live.end())
        dropLive(oldest);
}

// A transfer given up before it completed leaves nothing behind: its file
// holds only the blocks that happened to arrive.
CORV_FileReceiver::LiveMap::iterator CORV_FileReceiver::dropLive(LiveMap::iterator it)
{
    // Returns the iterator after the erased entry, which lets Renew drop transfers while it walks
    // the map.
    ORV_FileReceiverStatus& state = *it->second;
    state.CloseFile();
    if (state.opened)
        ::unlink(state.path.c_str());
    return m_live.erase(it);
}

void CORV_FileReceiver::handlePacket(ORV_FileReceiverStatus& state, const ORV_DataCastHeader& header,
                                     const unsigned char* payload, size_t payloadLength, long long now)
{
    // The state of a file that failed to open stays in the map, so later packets do not retry the
    // open. Its lastPacketMs is not refreshed here, so Renew drops it idleLimitMs after its first
    // packet.
    if (!state.opened)
        return;
    state.lastPacketMs = now;
    const int32_t i = header.blockIndex;
    // A repeated block is neither counted nor written again; counting it would complete the
    // transfer too early.
    if (!state.received.Has(i)) {
        state.received.Add(i);
        ++state.receivedCount;
        if (i == state.blockCount - 1) {
            // The name ends at the first zero byte, or after 255 bytes without one.
            const size_t n = std::min(payloadLength, kLongestName);
            const auto* end = static_cast<const unsigned char*>(std::memchr(payload, 0, n));
            state.carriedName.assign(reinterpret_cast<const char*>(payload), end ? size_t(end - payload) : n);
        } else if (payloadLength) {
            ::pwrite(state.file, payload, payloadLength, BlockOffset(i, state.blockSize));
        }
        if (now - m_lastProgress > kProgressGapMs) {
            // The product needs 64 bits, since 2^26 blocks times 100 exceeds 32. With 3 of 8
            // blocks the result is 37.
            const int percent = int(std::min<int64_t>(int64_t{state.receivedCount} * 100 / state.blockCount, 100));
            if (percent != state.lastPercent) {
                state.lastPercent = percent;
                // Moves only when something is reported, so an unchanged percentage does not delay
                // the next one. The gap is shared by all transfers of this receiver.
                m_lastProgress = now;
                m_events.Raise(ORV_DataCastEvent::Progress, std::to_string(state.transferId), std::to_string(percent));
            }
        }
    }
    if (state.receivedCount == state.blockCount) {
        complete(state, now); // the state is gone
        return;
    }
    // A jump from block 4 to 8 asks for the first missing run between them, 5 to 7 if none of
    // these is here. The first packet of a transfer has no predecessor, so blocks before it wait
    // for a later request.
    if (state.previousBlock != -1 && state.previousBlock != i - 1)
        sendMissing(state, state.previousBlock, i);
    state.previousBlock = i;
}

void CORV_FileReceiver::complete(ORV_FileReceiverStatus& state, long long now)
{
    sendComplete(state.transferId, state.senderAddress);
    state.CloseFile();
    // Id and name are copied out because the erase below destroys the state.
    const std::string id = std::to_string(state.transferId);
    const std::string name = ReportedName(state.carriedName);
    // From now on findOrCreate drops packets of this id. Without the record, a late one would open
    // the transfer again and truncate the finished file.
    m_completed[state.transferId] = Completed{state.blockCount, now, state.senderAddress};
    m_live.erase(state.transferId);
    // The events come last, when the file is closed and the record is in place.
    m_events.Raise(ORV_DataCastEvent::Progress, id, "100");
    m_events.Raise(ORV_DataCastEvent::End, id, name);
}

void CORV_FileReceiver::Renew(long long now)
{
    for (auto it = m_live.begin(); it != m_live.end();) {
        const long long idle = now - it->second->lastPacketMs;
        if (idle >= idleLimitMs) {
            it = dropLive(it);
            continue;
        }
        // Asks from block 0, which also covers blocks lost before the first packet seen.
        if (idle > renewalPeriodMs)
            sendMissing(*it->second, 0, it->second->blockCount - 1);
        ++it;
    }
    // Repeats the confirmation in case the sender missed it. The time is that of completion and is
    // not refreshed, so with the default limits this lasts from 5 to 60 seconds afterwards.
    for (const auto& [id, done] : m_completed) {
        const long long idle = now - done.lastPacketMs;
        if (idle > renewalPeriodMs && idle < idleLimitMs)
            sendComplete(id, done.senderAddress);
    }
}

void CORV_FileReceiver::sendMissing(const ORV_FileReceiverStatus& state, int64_t from, int64_t to)
{
    ORV_DataCastAnswer answer;
    answer.kind = ORV_DataCastAnswer::kMissing;
    answer.transferId = state.transferId;
    if (MissingRun(state.received, from, to, answer.firstBlock, answer.lastBlock))
        sendAnswer(answer, state.senderAddress);
}

void CORV_FileReceiver::sendComplete(int64_t transferId, const std::string& address)
{
    ORV_DataCastAnswer answer;
    answer.kind = ORV_DataCastAnswer::kComplete;
    answer.transferId = transferId;
    // Through uint32_t the upper half stays 0 even for a negative id: -1 travels as 4294967295.
    answer.receiverId = int64_t(uint32_t(m_userId));
    sendAnswer(answer, address);
}

void CORV_FileReceiver::sendAnswer(const ORV_DataCastAnswer& answer, const std::string& address)
{
    unsigned char bytes[ORV_DataCastAnswer::kSize];
    answer.Write(bytes);
    if (socketStackFactory) {
        if (m_answerStack)
            m_answerStack->Send(bytes, sizeof bytes, answerPort);
    } else if (m_answerSocket && address != "0.0.0.0") {
        m_answerSocket->SendTo(address.c_str(), answerPort, bytes, sizeof bytes);
    }
}
