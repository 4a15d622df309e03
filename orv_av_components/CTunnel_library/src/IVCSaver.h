// The writer of ".ivc" recordings: every tunnel packet and conference message
// with its time since the recording started, a coarse time index and a
// header completed when the recording is closed. The format: IVCFormat.h.
#pragma once

#include "IVCFormat.h"
#include "ORV_Wait.h"
#include "TunnelEvents.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

class CORV_IVCSaver : public CORV_MediaThread
{
public:
    static constexpr unsigned kSlotMs = ORV_IVCIndex::kSlotMs;
    static constexpr unsigned kMaxIndexEntries = ORV_IVCIndex::kMaxEntries;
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
