// The DataCast sender: one file to the receivers of a meeting in three paced
// passes over its blocks, resending what receivers report missing, with the
// answer receiver that listens for those reports beside it.
#pragma once

#include "DataCastEvents.h"
#include "DataCastPacket.h"
#include "CNetworkSocket.h"
#include "ORV_Exception.h"
#include "ORV_Wait.h"
#include "SocketStack.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

// Paces bursts of packets to a bit rate. The sender waits after every sixth
// packet until the bytes sent since the window began should have taken, in
// microseconds; a wait too short to matter or a late wake-up is not lost but
// carried into the next window.
class CORV_DataCastPacer {
public:
    // Packets sent without a check between two waits.
    static constexpr int kBurst = 6;
    // A wait this long is not slept: the window starts again.
    static constexpr int64_t kLongestWaitUs = 5'000'000;
    // Lagging further than this (a stall) forgets the debt instead of
    // catching up in one rush.
    static constexpr int64_t kLongestDebtUs = 1'000'000;

    // kbit/s; 0 or less sends unpaced.
    explicit CORV_DataCastPacer(int kbps = 0) : m_kbps(kbps) {}
    void Start(int64_t nowUs);
    // Counts one sent packet: the microseconds to wait before the next (0
    // for none).
    int64_t Sent(unsigned bytes, int64_t nowUs);

private:
    int m_kbps;
    int64_t m_windowStartUs = 0;
    int64_t m_windowBits = 0;
    int m_burst = kBurst - 1;
};

// Blocks that receivers reported missing, shared by the answer thread that
// marks them and the sender thread that takes them. Keeps its count, so a
// pass with nothing to resend never scans.
class CORV_MissingBlocks {
public:
    void Reset(int64_t blockCount);
    void Clear();
    // Marks first to last going forward, after count - 1 comes 0. Both must
    // lie in 0 .. count - 1.
    void MarkRun(int64_t first, int64_t last);
    // Clears and answers the first marked block at or after `from`; -1 when
    // none is marked there.
    int64_t TakeFrom(int64_t from);
    int64_t Marked();
    int64_t Count();

private:
    std::mutex m_lock;
    std::vector<uint64_t> m_bits;
    int64_t m_count = 0;
    int64_t m_marked = 0;
};

// Listens on the answer port for one transfer's answers: records missing
// blocks (kind 1) and reports each receiver's completion (kind 2) once.
class CORV_AnswerReceiver : public CORV_MediaThread {
public:
    // Opens the answer channel (the factory's stack for the port, else a
    // socket bound to the address and port) and starts the thread; throws
    // exc_FileSender or exc_FileSenderAns.
    CORV_AnswerReceiver(const std::string& localAddress, unsigned short answerPort,
                        std::shared_ptr<IORV_SocketStackFactory> factory);
    ~CORV_AnswerReceiver() override;

    int MediaThread() override;
    bool Stop() override;

    void Reset(int64_t transferId, int64_t blockCount);
    void AddEvents(IORV_DataCastEvents* listener) { m_events.Set(listener); }
    void AddEvents(IORV_DataCastEvents2* record) { m_events.Set(record); }
    void RemoveEvents() { m_events.Remove(); }
    // Ends the thread after its current wait, without joining it (safe from
    // any thread, also from inside one of its callbacks).
    void RequestStop() { m_quit = true; }
    CORV_MissingBlocks& Missing() { return m_missing; }
    // Handles one answer datagram (the thread's work, open to tests).
    void HandleAnswer(const unsigned char* data, size_t length);

private:
    CORV_MissingBlocks m_missing;
    CORV_DataCastEventSink m_events;
    std::unique_ptr<CORV_NetworkSocket> m_socket;
    std::vector<unsigned char> m_buffer;
    std::mutex m_transferLock; // guards the transfer id and the reported set
    int64_t m_transferId = 0;
    std::unordered_map<int64_t, bool> m_reported;
    std::shared_ptr<IORV_SocketStackFactory> m_factory;
    std::shared_ptr<IORV_SocketStack> m_stack;
    std::shared_ptr<CORV_Event> m_stackEvent;
    std::atomic<bool> m_quit{false};
};

class CORV_FileSender : public CORV_MediaThread {
public:
    explicit CORV_FileSender(IORV_DataCastEvents* listener);
    explicit CORV_FileSender(IORV_DataCastEvents2* record);
    // Joins the threads: never from one of them (see Stop).
    ~CORV_FileSender() override;

    void SetFileName(const std::string& path) { m_path = path; }
    void SetDestinationAddress(const std::string& address) { m_destination = address; }
    void SetLocal_Address(const std::string& address) { m_localAddress = address; }

    // Prepares and starts one transfer; throws exc_FileSender or
    // exc_FileSenderAns.
    void Start(int32_t userId);
    // Stops the passes (no end is reported), the answer receiver and the
    // channel. Called from one of the sender's own threads (inside a host
    // callback) it only asks them to stop and answers false: the owner
    // deletes the sender later from another thread.
    bool Stop() override;
    void RemoveEvents();
    int MediaThread() override;

    // True on the sender thread or its answer thread.
    bool IsOwnThread();
    int64_t TransferId() const { return m_transferId; }
    int64_t BlockCount() const { return m_blockCount; }
    // The packet of block b of the current transfer into the packet buffer;
    // its length (open to tests).
    unsigned BuildPacket(int64_t block);
    const unsigned char* Packet() const { return m_packet.data(); }

    // Set by the owner before Start.
    int bitrate = 250; // kbit/s
    unsigned short dataPort = 4242;
    unsigned short answerPort = 4243;
    unsigned short localPort = 0; // bound only for multicast or when not 0
    unsigned timeToLive = 0;      // 0: 128 for multicast destinations
    unsigned typeOfService = 0;   // 0: none
    std::shared_ptr<IORV_SocketStackFactory> socketStackFactory;
    // The address answers come back to; found by Start when empty (the
    // loop-back address for a loop-back destination).
    std::string localIP;

private:
    void openFile();
    void openSocket();
    void closeChannel();
    bool stopRequested();
    // Waits us microseconds unless a stop comes first; false on a stop.
    bool waitFor(int64_t us);
    int64_t nextBlock(int pass, int64_t& sequential, int64_t& resend);
    // Builds and sends block b; the datagram's length.
    unsigned sendBlock(int64_t block);
    void reportProgress(int percent);

    CORV_DataCastEventSink m_events;
    // Handed to each answer receiver (one of them is set).
    IORV_DataCastEvents* m_listener = nullptr;
    IORV_DataCastEvents2* m_record = nullptr;
    std::shared_ptr<IORV_SocketStack> m_stack;
    std::unique_ptr<CORV_NetworkSocket> m_socket;
    std::unique_ptr<CORV_AnswerReceiver> m_answers;
    std::string m_path;
    std::string m_destination;
    std::string m_localAddress;
    int32_t m_blockSize = orv::datacast::kDefaultBlockSize;
    std::vector<unsigned char> m_packet;
    int64_t m_blockCount = 0;
    int64_t m_fileSize = 0;
    int64_t m_transferId = 0;
    int m_file = -1;
    uint8_t m_localAddressBytes[4] = {};
    int m_lastPercent = -1;

    std::mutex m_stopLock;
    std::condition_variable m_stopWake;
    bool m_stopping = false;
};
