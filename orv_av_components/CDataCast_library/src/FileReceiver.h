// The DataCast receiver: takes the blocks of any number of transfers on its
// data port, writes each transfer into a file named by its id in the
// destination folder, asks the senders for missing runs and confirms
// complete transfers.
//
// Packets come from the network and are checked before anything is kept: a
// transfer's block size is fixed by its first packet; a packet that does not
// agree with its transfer is dropped; at most kMaxLiveTransfers transfers are
// incomplete at a time, and an idle one goes after idleLimitMs, each with its
// file. A complete
// transfer shrinks to a small record, so that its late packets change
// nothing.
#pragma once

#include "DataCastEvents.h"
#include "DataCastPacket.h"
#include "CNetworkSocket.h"
#include "ORV_Exception.h"
#include "ORV_Wait.h"
#include "SocketStack.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

// The blocks a transfer has received, one bit each.
class ORV_BlockSet {
public:
    explicit ORV_BlockSet(int64_t count = 0) : m_count(count), m_bits(size_t((count + 63) / 64)) {}
    int64_t Count() const { return m_count; }
    bool Has(int64_t block) const { return m_bits[size_t(block / 64)] >> (block % 64) & 1; }
    void Add(int64_t block) { m_bits[size_t(block / 64)] |= uint64_t{1} << (block % 64); }
    // The first block in [from, end) that is received (received true) or
    // missing (false); end when there is none. Reads 64 blocks at a time, so
    // a run of 2^26 missing blocks is 2^20 reads, not 2^26.
    int64_t Find(int64_t from, int64_t end, bool received) const;
    // Words read by Find since construction (what a forged block count costs).
    uint64_t WordsRead() const { return m_wordsRead; }

private:
    int64_t m_count;
    std::vector<uint64_t> m_bits;
    mutable uint64_t m_wordsRead = 0;
};

namespace orv::datacast {
// The missing run a receiver asks for after block `from` when block `to`
// arrived, going forward and wrapping after count - 1; false when from or to
// lies outside the transfer.
bool MissingRun(const ORV_BlockSet& received, int64_t from, int64_t to, int32_t& first, int32_t& last);
} // namespace orv::datacast

// One incomplete transfer.
struct ORV_FileReceiverStatus {
    ORV_FileReceiverStatus(int64_t transferId, int32_t blockCount, int32_t blockSize);
    ~ORV_FileReceiverStatus();
    ORV_FileReceiverStatus(const ORV_FileReceiverStatus&) = delete;
    ORV_FileReceiverStatus& operator=(const ORV_FileReceiverStatus&) = delete;
    void CloseFile();

    ORV_BlockSet received;
    int32_t receivedCount = 0;
    int32_t blockCount;
    int32_t blockSize; // fixed by the first packet
    int32_t previousBlock = -1;
    long long lastPacketMs = 0;
    int lastPercent = 0;
    int64_t transferId;
    int file = -1;
    std::string path;
    std::string carriedName;
    bool opened = false;
    std::string senderAddress;
};

class CORV_FileReceiver : public CORV_MediaThread {
public:
    static constexpr size_t kMaxLiveTransfers = 16;

    explicit CORV_FileReceiver(IORV_DataCastEvents* listener);
    explicit CORV_FileReceiver(IORV_DataCastEvents2* record);
    // Joins the thread: never from it (see Stop).
    ~CORV_FileReceiver() override;

    void SetDestinationPath(const std::string& folder) { m_folder = folder; }
    void SetSourceAddress(const std::string& address) { m_source = address; }
    void SetLocalAddress(const std::string& address) { m_localAddress = address; }

    // True at once when running. Throws exc_FileSender or exc_FileReceiver
    // when a socket cannot be set up; false when the tunnel gives no stacks.
    bool Start(int32_t userId);
    // Joins the thread and closes the files of incomplete transfers. From the
    // receiver's own thread (inside a host callback) it only asks the thread
    // to end and answers false.
    bool Stop() override;
    // Drops the listener (the record stays).
    void RemoveEvents() { m_events.Remove(true); }
    int MediaThread() override;

    // The port the data socket is bound to (0 without one).
    unsigned short BoundDataPort();
    // One datagram as the thread handles it, at engine time `now` (open to
    // tests and fuzzing).
    void HandleDatagram(const unsigned char* data, size_t length, long long now);
    // The renewal pass at engine time `now`.
    void Renew(long long now);
    size_t LiveTransfers() const { return m_live.size(); }
    size_t CompletedTransfers() const { return m_completed.size(); }

    // Set by the owner before Start.
    unsigned short dataPort = 0;
    unsigned short answerPort = 4243;
    std::shared_ptr<IORV_SocketStackFactory> socketStackFactory;
    // Renewal answers go out this often, for transfers idle longer than this
    // and shorter than idleLimitMs; an incomplete transfer idle for
    // idleLimitMs is dropped, and its file removed.
    long long renewalPeriodMs = 5000;
    long long idleLimitMs = 60000;

private:
    // What stays of a complete transfer.
    struct Completed {
        int32_t blockCount;
        long long lastPacketMs;
        std::string senderAddress;
    };

    void openSockets();
    ORV_FileReceiverStatus* findOrCreate(const ORV_DataCastHeader& header, size_t payload, long long now);
    using LiveMap = std::unordered_map<int64_t, std::unique_ptr<ORV_FileReceiverStatus>>;
    void dropOldestLive();
    // Forgets an incomplete transfer and removes its file.
    LiveMap::iterator dropLive(LiveMap::iterator it);
    void handlePacket(ORV_FileReceiverStatus& state, const ORV_DataCastHeader& header, const unsigned char* payload,
                      size_t payloadLength, long long now);
    void complete(ORV_FileReceiverStatus& state, long long now);
    void sendMissing(const ORV_FileReceiverStatus& state, int64_t from, int64_t to);
    void sendComplete(int64_t transferId, const std::string& address);
    void sendAnswer(const ORV_DataCastAnswer& answer, const std::string& address);

    CORV_DataCastEventSink m_events;
    std::shared_ptr<IORV_SocketStack> m_dataStack;
    std::shared_ptr<IORV_SocketStack> m_answerStack;
    std::shared_ptr<CORV_Event> m_dataEvent;
    std::unique_ptr<CORV_NetworkSocket> m_dataSocket;
    std::unique_ptr<CORV_NetworkSocket> m_answerSocket;
    CORV_Event m_stopEvent{true};
    std::string m_source;
    std::string m_localAddress;
    std::string m_folder = "./Users/orv/Public/";
    std::vector<unsigned char> m_buffer;
    int32_t m_userId = 0;
    // Touched only by the receiver thread, and by Stop after joining it.
    LiveMap m_live;
    std::unordered_map<int64_t, Completed> m_completed;
    long long m_lastRenewal = 0;
    long long m_lastProgress = 0;
};
