/*
 * Sends a file as numbered datagrams in three passes over its blocks while a second thread
 * collects the receivers' answers. Start opens the file and the channel, has the answer receiver
 * listening before the sender thread runs, and gives both the same transfer id. The sender loop
 * gets a block from nextBlock, builds and sends it, then sleeps for as long as the pacer says. The
 * two threads meet in CORV_MissingBlocks, which answers mark and the second and third pass take
 * from. Stop ends the sender thread before it frees the answer receiver, the channel and the file,
 * all of which that thread uses.
 */
#include "FileSender.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstring>

using namespace orv::datacast;

namespace {

constexpr unsigned kPayloadRoom = 65536;
// Answers: how long one wait for a datagram lasts.
constexpr long long kAnswerWaitMs = 200;
// Progress reports are more than this far apart.
constexpr long long kProgressGapMs = 333;
constexpr unsigned kMulticastTtl = 128;

// A steady clock, so that setting the system time neither stalls nor rushes the pacing.
int64_t NowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool IsLoopback(const std::string& address)
{
    in_addr a{};
    return inet_pton(AF_INET, address.c_str(), &a) == 1 && (ntohl(a.s_addr) >> 24) == 127;
}

} // namespace

// ------------------------------------------------------------------ pacer

void CORV_DataCastPacer::Start(int64_t nowUs)
{
    m_windowStartUs = nowUs;
    m_windowBits = 0;
    // The packet that finds m_burst at 0 is the one checked, so 5 lets five packets pass and
    // checks the sixth.
    m_burst = kBurst - 1;
}

// The window runs on over many bursts, so a check compares all bits since its start with all the
// time since then. At 250 kbit/s six packets of 1000 bytes make 48000 bits, due 192000
// microseconds after the start; if 10000 have passed, the answer is 182000.
int64_t CORV_DataCastPacer::Sent(unsigned bytes, int64_t nowUs)
{
    m_windowBits += int64_t{bytes} * 8;
    if (m_burst > 0) {
        --m_burst;
        return 0;
    }
    m_burst = kBurst - 1;
    if (m_kbps <= 0)
        return 0;
    // kbit/s is bits per millisecond: bits * 1000 / kbps microseconds.
    const int64_t due = m_windowStartUs + m_windowBits * 1000 / m_kbps;
    const int64_t wait = due - nowUs;
    // A restart also drops the bits counted so far, so the next check, six packets on, measures
    // only what is sent from now.
    if (wait >= kLongestWaitUs || wait < -kLongestDebtUs) {
        Start(nowUs);
        return 0;
    }
    if (wait <= 0)
        return 0; // behind: the debt stays in the window
    return wait;
}

// -------------------------------------------------------- missing blocks

void CORV_MissingBlocks::Reset(int64_t blockCount)
{
    std::lock_guard guard(m_lock);
    m_count = std::max<int64_t>(blockCount, 0);
    // Rounded up to whole words: 65 blocks take 2.
    m_bits.assign(size_t((m_count + 63) / 64), 0);
    m_marked = 0;
}

void CORV_MissingBlocks::Clear()
{
    std::lock_guard guard(m_lock);
    std::fill(m_bits.begin(), m_bits.end(), 0);
    m_marked = 0;
}

// A first above last wraps: with 10 blocks, 8 to 1 marks 8, 9, 0 and 1. A run with either end out
// of range is dropped whole, which also covers a count of 0 and so keeps the modulo from dividing
// by zero.
void CORV_MissingBlocks::MarkRun(int64_t first, int64_t last)
{
    std::lock_guard guard(m_lock);
    if (first < 0 || last < 0 || first >= m_count || last >= m_count)
        return;
    for (int64_t b = first;; b = (b + 1) % m_count) {
        uint64_t& word = m_bits[size_t(b / 64)];
        const uint64_t bit = uint64_t{1} << (b % 64);
        // Several receivers can report the same block. Counting it twice would leave m_marked
        // above the number of set bits, and it would not get back to 0 when the last one is taken.
        if (!(word & bit)) {
            word |= bit;
            ++m_marked;
        }
        if (b == last)
            break;
    }
}

int64_t CORV_MissingBlocks::TakeFrom(int64_t from)
{
    std::lock_guard guard(m_lock);
    if (m_marked == 0 || from < 0 || from >= m_count)
        return -1;
    size_t w = size_t(from / 64);
    // Hides the blocks below from in its word: for 70 that is word 1 without bits 0 to 5. Later
    // words are searched whole.
    uint64_t word = m_bits[w] & (~uint64_t{0} << (from % 64));
    while (true) {
        if (word) {
            const int64_t b = int64_t(w) * 64 + std::countr_zero(word);
            m_bits[w] &= ~(uint64_t{1} << (b % 64));
            --m_marked;
            return b;
        }
        if (++w == m_bits.size())
            return -1;
        word = m_bits[w];
    }
}

int64_t CORV_MissingBlocks::Marked()
{
    std::lock_guard guard(m_lock);
    return m_marked;
}

int64_t CORV_MissingBlocks::Count()
{
    std::lock_guard guard(m_lock);
    return m_count;
}

// -------------------------------------------------------- answer receiver

CORV_AnswerReceiver::CORV_AnswerReceiver(const std::string& localAddress, unsigned short answerPort,
                                         std::shared_ptr<IORV_SocketStackFactory> factory)
    : m_buffer(kPayloadRoom), m_factory(std::move(factory))
{
    // With a factory no socket is made. MediaThread tells the two channels apart by whether
    // m_stackEvent is set.
    if (m_factory) {
        m_stack = m_factory->AddSocketStack(answerPort);
        if (!m_stack)
            ORV_THROW(exc_FileSenderAns, "Tunnel has not been initialized.");
        m_stackEvent = m_stack->GetHandle();
    } else {
        m_socket = std::make_unique<CORV_NetworkSocket>();
        if (!m_socket->CreateSocket())
            ORV_THROW(exc_FileSender, "Network has not been initialized. ");
        m_socket->SetReuseAddress();
        if (m_socket->Bind(localAddress.c_str(), answerPort) != CORV_NetworkSocket::kOk)
            ORV_THROW(exc_FileSender, "Network has not been initialized.(bind) ");
    }
    // Comes last because the thread uses the buffer and the channel set up above.
    Run();
}

CORV_AnswerReceiver::~CORV_AnswerReceiver() { Stop(); }

bool CORV_AnswerReceiver::Stop()
{
    // Wakes a thread waiting on the stack, so that it need not sit out its 200 ms.
    if (m_stackEvent)
        m_stackEvent->Set();
    const bool stopped = CORV_MediaThread::Stop();
    // On the worker itself the stack is still in use further up the call, so its release is left
    // to a later Stop from another thread.
    if (IsWorkerThread())
        return stopped;
    if (m_stack && m_factory) {
        m_factory->ReleaseSocketStack(m_stack);
        m_stack.reset();
    }
    return stopped;
}

// The two locks are taken one after the other and not nested; HandleAnswer keeps to the same rule,
// so the two cannot deadlock.
void CORV_AnswerReceiver::Reset(int64_t transferId, int64_t blockCount)
{
    m_missing.Reset(blockCount);
    std::lock_guard guard(m_transferLock);
    m_transferId = transferId;
    m_reported.clear();
}

int CORV_AnswerReceiver::MediaThread()
{
    // Looked at once per round. A wait lasts 200 ms at most, so RequestStop needs no wake-up of
    // its own.
    if (m_quit)
        return kStopWorker;
    int length = 0;
    if (m_stackEvent) {
        const std::shared_ptr<IORV_SocketStack> stack = m_stack;
        if (!stack)
            return kStopWorker;
        if (!m_stackEvent->Wait(kAnswerWaitMs))
            return 0;
        length = stack->Receive(m_buffer.data(), unsigned(m_buffer.size()));
    } else {
        std::string from;
        unsigned short port = 0;
        length = m_socket->ReceiveFrom(from, port, m_buffer.data(), unsigned(m_buffer.size()), kAnswerWaitMs);
    }
    if (length > 0)
        HandleAnswer(m_buffer.data(), size_t(length));
    return 0;
}

void CORV_AnswerReceiver::HandleAnswer(const unsigned char* data, size_t length)
{
    ORV_DataCastAnswer answer;
    if (!answer.Read(data, length))
        return;
    if (answer.kind == ORV_DataCastAnswer::kComplete) {
        {
            std::lock_guard guard(m_transferLock);
            bool& reported = m_reported[answer.receiverId];
            if (answer.transferId != m_transferId || reported)
                return;
            reported = true;
        }
        // Raised after the lock is released, so a slow listener does not hold up Reset and one
        // that calls back in does not block on itself.
        m_events.Raise(ORV_DataCastEvent::ClientEnd, std::to_string(answer.transferId),
                       std::to_string(answer.receiverId));
    } else if (answer.kind == ORV_DataCastAnswer::kMissing) {
        {
            // Late answers to an earlier transfer end here. Their block numbers can be in range
            // for this file too, so MarkRun could not tell them apart.
            std::lock_guard guard(m_transferLock);
            if (answer.transferId != m_transferId)
                return;
        }
        m_missing.MarkRun(answer.firstBlock, answer.lastBlock);
    }
}

// ----------------------------------------------------------------- sender

CORV_FileSender::CORV_FileSender(IORV_DataCastEvents* listener)
    : m_listener(listener), m_packet(ORV_DataCastHeader::kSize + kPayloadRoom)
{
    m_events.Set(listener);
}

CORV_FileSender::CORV_FileSender(IORV_DataCastEvents2* record)
    : m_record(record), m_packet(ORV_DataCastHeader::kSize + kPayloadRoom)
{
    m_events.Set(record);
}

CORV_FileSender::~CORV_FileSender() { Stop(); }

bool CORV_FileSender::IsOwnThread() { return IsWorkerThread() || (m_answers && m_answers->IsWorkerThread()); }

bool CORV_FileSender::stopRequested()
{
    std::lock_guard guard(m_stopLock);
    return m_stopping;
}

bool CORV_FileSender::waitFor(int64_t us)
{
    std::unique_lock guard(m_stopLock);
    // The predicate is checked before sleeping as well, so a stop set just before the call is not
    // missed. wait_for answers the predicate's last value, which is false after a full wait, hence
    // the negation.
    return !m_stopWake.wait_for(guard, std::chrono::microseconds(us), [&] { return m_stopping; });
}

bool CORV_FileSender::Stop()
{
    {
        // Setting the flag under the lock keeps it from falling between waitFor's check and its
        // sleep, where the notify would be lost.
        std::lock_guard guard(m_stopLock);
        m_stopping = true;
    }
    m_stopWake.notify_all();
    if (IsOwnThread()) {
        // Joining here could wait for the thread that waits for this one.
        if (m_answers)
            m_answers->RequestStop();
        return false;
    }
    // The sender thread goes first: it uses m_answers, the channel and m_file without a lock, so
    // none of them may be freed while it runs.
    CORV_MediaThread::Stop();
    m_answers.reset();
    closeChannel();
    if (m_file >= 0) {
        ::close(m_file);
        m_file = -1;
    }
    return true;
}

void CORV_FileSender::RemoveEvents()
{
    // Forgotten here as well, or a later Start would attach them to its new answer receiver.
    m_listener = nullptr;
    m_record = nullptr;
    m_events.Remove();
    if (m_answers)
        m_answers->RemoveEvents();
}

void CORV_FileSender::closeChannel()
{
    if (m_stack && socketStackFactory)
        socketStackFactory->ReleaseSocketStack(m_stack);
    m_stack.reset();
    if (m_socket)
        m_socket->CloseSocket();
    m_socket.reset();
}

void CORV_FileSender::openFile()
{
    if (m_file >= 0)
        ::close(m_file);
    m_file = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (m_file < 0)
        ORV_THROW(exc_FileSender, "This file couldn't be opened or doesn't exist.");
    // This leaves the file position at the end, which does not matter to BuildPacket: it reads
    // each block at an offset of its own.
    const off_t size = ::lseek(m_file, 0, SEEK_END);
    // A file whose blocks a receiver would refuse counts as unreadable too.
    const int64_t count = size < 0 ? 0 : orv::datacast::BlockCount(size, m_blockSize);
    if (size < 0 || count == 0 || count > kMaxBlockCount) {
        ::close(m_file);
        m_file = -1;
        ORV_THROW(exc_FileSender, "This file was not correctly opened.");
    }
    m_fileSize = size;
    m_blockCount = count;
}

void CORV_FileSender::openSocket()
{
    closeChannel();
    m_socket = std::make_unique<CORV_NetworkSocket>();
    auto fail = [this](const char* text) {
        m_socket->CloseSocket();
        ORV_THROW(exc_FileSender, text);
    };
    if (!m_socket->CreateSocket())
        ORV_THROW(exc_FileSender, "Network has not been initialized. ");
    m_socket->SetReuseAddress();
    if (typeOfService != 0 && m_socket->SetTOS(typeOfService) != CORV_NetworkSocket::kOk)
        fail("Network has not been initialized.(TOS) ");
    if (!CORV_NetworkSocket::IsValidAddress(m_destination.c_str()))
        fail("Network has not been initialized.(destination ip) ");
    const char* local = m_localAddress.empty() ? "0.0.0.0" : m_localAddress.c_str();
    // A multicast sender is bound even when localPort is 0. A unicast one with port 0 stays
    // unbound, and the system picks its source port at the first send.
    if (CORV_NetworkSocket::IsMulticastAddress(m_destination.c_str())) {
        m_socket->SetMulticastTTL(timeToLive ? timeToLive : kMulticastTtl);
        if (m_socket->Bind(local, localPort) != CORV_NetworkSocket::kOk)
            fail("Network has not been initialized.(bind) ");
        if (m_socket->SetMulticastNIC(local) != CORV_NetworkSocket::kOk)
            fail("Network has not been initialized.(NIC) ");
        m_socket->SetMulticastLoop(0);
    } else if (localPort != 0 && m_socket->Bind(local, localPort) != CORV_NetworkSocket::kOk) {
        fail("Network has not been initialized.(bind) ");
    }
}

void CORV_FileSender::Start(int32_t userId)
{
    // The earlier transfer has to end before m_stopping is cleared below; its thread could
    // otherwise miss the stop and carry on.
    Stop();
    {
        std::lock_guard guard(m_stopLock);
        m_stopping = false;
    }
    openFile();
    if (socketStackFactory) {
        m_stack = socketStackFactory->AddSocketStack(0);
        if (!m_stack)
            ORV_THROW(exc_FileSender, "Network has not been initialized. ");
    } else {
        openSocket();
    }
    // Kept once found, so a later Start of the same sender uses the same address.
    if (localIP.empty())
        localIP = IsLoopback(m_destination) ? "127.0.0.1" : CORV_NetworkSocket::GetLocalIP();
    if (!m_answers)
        m_answers = std::make_unique<CORV_AnswerReceiver>(localIP, answerPort, socketStackFactory);
    if (m_listener)
        m_answers->AddEvents(m_listener);
    if (m_record)
        m_answers->AddEvents(m_record);
    m_transferId = MakeTransferId(userId, CORV_Time::GetTimestamp());
    // The receiver's thread already runs, but with a block count of 0 until now MarkRun refused
    // every run. This must come before Run, so that answers to the very first packets find their
    // transfer id.
    m_answers->Reset(m_transferId, m_blockCount);
    in_addr address{};
    if (inet_pton(AF_INET, localIP.c_str(), &address) != 1 || address.s_addr == 0)
        ORV_THROW(exc_FileSender, "Local ip has not been initialized. ");
    std::memcpy(m_localAddressBytes, &address.s_addr, 4);
    m_lastPercent = -1;
    Run();
}

// The last block index carries the file's name instead of file data: with a count of 5, blocks 0
// to 3 are data and block 4 is the name. The packet buffer is reused, so a packet is valid only
// until the next call.
unsigned CORV_FileSender::BuildPacket(int64_t block)
{
    ORV_DataCastHeader header;
    header.blockIndex = int32_t(block);
    header.blockCount = int32_t(m_blockCount);
    header.blockSize = m_blockSize;
    header.transferId = m_transferId;
    std::memcpy(header.senderAddress, m_localAddressBytes, 4);
    header.Write(m_packet.data());
    unsigned char* payload = m_packet.data() + ORV_DataCastHeader::kSize;
    if (block >= 0 && block < m_blockCount - 1) {
        const int64_t bytes = BlockBytes(m_fileSize, m_blockSize, m_blockCount, block);
        // pread needs no shared file position, so resent blocks can be read in any order. A failed
        // read counts as 0 bytes and leaves a packet of the header alone.
        const ssize_t got = m_file >= 0 ? ::pread(m_file, payload, size_t(bytes), BlockOffset(block, m_blockSize)) : -1;
        return ORV_DataCastHeader::kSize + unsigned(std::max<ssize_t>(got, 0));
    }
    // Cut to the payload room, because the copy below has no check of its own.
    const std::string name = ExtractFilename(m_path).substr(0, kPayloadRoom);
    std::memcpy(payload, name.data(), name.size());
    return ORV_DataCastHeader::kSize + unsigned(name.size());
}

unsigned CORV_FileSender::sendBlock(int64_t block)
{
    const unsigned length = BuildPacket(block);
    if (m_stack)
        m_stack->Send(m_packet.data(), length, dataPort);
    else if (m_socket)
        m_socket->SendTo(m_destination.c_str(), dataPort, m_packet.data(), length);
    // This is the length built, not the result of the send, so the pacer counts the packet either
    // way.
    return length;
}

void CORV_FileSender::reportProgress(int percent)
{
    m_lastPercent = percent;
    m_events.Raise(ORV_DataCastEvent::Progress, std::to_string(m_transferId), std::to_string(percent));
}

// With 10 blocks and 3 and 7 marked, the calls of a later pass give 3, then 7, then one sequential
// block, after which the scan starts at 0 again. Blocks marked behind the scan therefore wait for
// that restart. The sequential position moves only when no marked block was found.
int64_t CORV_FileSender::nextBlock(int pass, int64_t& sequential, int64_t& resend)
{
    // Passes 2 and 3 send a reported block first; the scan starts where the
    // last one left off and does not wrap.
    if (pass > 0 && resend < m_blockCount && m_answers) {
        const int64_t block = m_answers->Missing().TakeFrom(resend);
        if (block >= 0) {
            resend = block + 1 < m_blockCount ? block + 1 : 0;
            return block;
        }
    }
    const int64_t block = sequential;
    sequential = sequential + 1 < m_blockCount ? sequential + 1 : 0;
    resend = 0;
    return block;
}

int CORV_FileSender::MediaThread()
{
    // Drops marks made between Start's Reset and this point, before this thread has sent a packet.
    if (m_answers)
        m_answers->Missing().Clear();
    long long lastProgress = CORV_Time::GetTimestamp();
    CORV_DataCastPacer pacer(bitrate);
    pacer.Start(NowUs());
    int64_t sequential = 0;
    int64_t resend = 0;
    for (int pass = 0; pass < 3; ++pass) {
        // A resent block uses up a slot, so a pass is m_blockCount packets whatever is reported.
        // The sequential position carries over: after 2 resends in a pass of 10 blocks, the next
        // pass goes on at block 8.
        for (int64_t slot = 0; slot < m_blockCount; ++slot) {
            if (stopRequested())
                return kStopWorker;
            const unsigned length = sendBlock(nextBlock(pass, sequential, resend));
            if (const int64_t wait = pacer.Sent(length, NowUs()); wait > 0 && !waitFor(wait))
                return kStopWorker;
            const long long now = CORV_Time::GetTimestamp();
            if (now - lastProgress > kProgressGapMs) {
                // Progress counts slots over all three passes: with 100 blocks, slot 50 of the
                // second pass is 150 of 300, or 50 percent. It stays below 100 here, so the last
                // step is reported after the loop.
                const int64_t done = m_blockCount * pass + slot;
                reportProgress(int(std::min<int64_t>(done * 100 / (m_blockCount * 3), 100)));
                lastProgress = now;
            }
        }
    }
    if (m_lastPercent != 100)
        reportProgress(100);
    m_events.Raise(ORV_DataCastEvent::End, std::to_string(m_transferId), m_path);
    // Later answers are not read; the owner's Stop joins what is left.
    if (m_answers)
        m_answers->RequestStop();
    return kStopWorker;
}
