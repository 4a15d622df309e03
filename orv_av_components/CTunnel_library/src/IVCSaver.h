// The writer of ".ivc" recordings: every tunnel packet and conference message
// with its time since the recording started, a coarse time index and a
// header completed when the recording is closed.
#pragma once

#include "ORV_Wait.h"
#include "TunnelEvents.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

// File layout, all numbers little-endian:
//
//   0      4  5      8          12     16             24             32
//   +------+--+------+----------+------+--------------+--------------+
//   |"ORVS"|3 | 0 0 0| duration | 0    | index offset | end offset   |  file header
//   +------+--+------+----------+------+--------------+--------------+
//   then records of a 16-byte header and `length` payload bytes:
//   +----------+----------+----------+----------+=========+
//   |   kind   |   time   |  value   |  length  | payload |
//   +----------+----------+----------+----------+=========+
//   kind 2 (external header) first, kinds 0 and 1 as traffic passes, and
//   after closing kind 3: the index of (N + 1) 64-bit file offsets.
//
// A provisional header (duration 0, index offset 0, end offset all ones)
// stands until the recording is closed.
enum ORV_IVC_PACKET_TYPE : uint32_t
{
    ORV_IVC_TUNNEL_PACKET = 0,
    ORV_IVC_EXTERNAL_PACKET = 1,
    ORV_IVC_EXTERNAL_HEADER = 2,
    ORV_IVC_INDEX = 3,
};

struct ORV_IVCFileHeader
{
    static constexpr unsigned kSize = 32;
    uint32_t duration = 0;
    uint64_t indexOffset = 0;
    uint64_t endOffset = ~uint64_t(0);

    void Serialize(unsigned char out[kSize]) const;
};

struct ORV_IVCPacket
{
    static constexpr unsigned kSize = 16;
    uint32_t kind = 0;
    uint32_t time = 0;
    int32_t value = 0;
    uint32_t length = 0;

    void Serialize(unsigned char out[kSize]) const;
};

class CORV_IVCSaver : public CORV_MediaThread
{
public:
    static constexpr unsigned kSlotMs = 5000;
    static constexpr unsigned kMaxIndexEntries = 17280;
    // Bytes of payload that may wait for the writer thread; beyond it tunnel
    // packets are dropped (and counted), conference messages never.
    static constexpr size_t kQueueByteLimit = size_t(64) << 20;

    enum State : int { Closed = 0, Opened = 1, HeaderWritten = 2, Recording = 3, Finalised = 4 };

    CORV_IVCSaver();
    explicit CORV_IVCSaver(bool queued);
    virtual ~CORV_IVCSaver();

    // Where failed recordings and lost records are reported (may be null).
    void SetEventSink(IORV_TunnelEvents* sink);

    bool SetFilename(const std::string& name);
    std::string GetFilename() const;
    bool IsOpen();
    bool StartRecording(long long start);
    // Completes the recording: false when records were lost to failed writes
    // (reported through the event sink).
    bool StopRecording();
    void SavePacket(const unsigned char* data, int len, int port);
    // True when the record is kept.
    bool SaveExternalPacket(const unsigned char* data, int len, int value);
    void SaveExternalHeader(const unsigned char* data, long len);
    int MediaThread() override;

    // Tunnel packets dropped because the writer fell too far behind, in the
    // current recording.
    unsigned long long GetDroppedRecords() const { return m_dropped.load(); }

private:
    struct QueuedRecord
    {
        ORV_IVCPacket header;
        std::vector<unsigned char> payload;
    };

    bool open();
    bool close();
    bool writeBeginHeader();
    bool writeEndHeader();
    bool savePacket(uint32_t kind, int32_t value, const unsigned char* data, uint32_t len, bool mayDrop);
    bool writeRecord(const ORV_IVCPacket& header, const unsigned char* payload);
    bool writeAt(uint64_t offset, const unsigned char* data, size_t len);
    void writePacketsFromQueue();
    void fail(int err);
    // Hands the texts gathered under the writer lock to the sink, outside it.
    void deliverReports();

    // Lock order: writer lock, then queue lock.
    mutable CORV_CriticalSection m_writerLock;
    int m_fd = -1;
    std::string m_fileName;
    std::atomic<int> m_state{Closed};
    // File offset after the last record written (writer thread in queued
    // mode, or under the writer lock).
    uint64_t m_endOffset = 0;
    // Where the next accepted record will start, counting records still
    // queued: the index entries point at exact record boundaries.
    uint64_t m_logicalEnd = 0;
    uint32_t m_lastRecordTime = 0;
    std::vector<unsigned char> m_externalHeader;
    int m_currentSlot = 0;
    long long m_startTime = 0;
    std::vector<uint64_t> m_index;
    const bool m_queued;
    bool m_writeFailed = false;
    std::string m_writeError;
    IORV_TunnelEvents* m_sink = nullptr;
    std::vector<std::string> m_reports;

    CORV_CriticalSection m_queueLock;
    std::deque<QueuedRecord> m_queue;
    size_t m_queuedBytes = 0;
    CORV_Event m_wake;
    std::atomic<unsigned long long> m_dropped{0};
};
