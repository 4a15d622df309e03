// Reading and writing ".ivc" recordings for the session-tool jobs: the file
// header check, the record reader and writer, the external-header record, the
// time index, the duration of a recording, the job's "hh:mm:ss" times and the
// progress reports. The format's bytes: IVCFormat.h.
#pragma once

#include "IVCFormat.h"
#include "ORV_EngineServices.h"
#include "ORV_Exception.h"

#include <atomic>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

class CORV_SessionRecording {
public:
    static constexpr unsigned kIndexEntries = ORV_IVCIndex::kMaxEntries;
    static constexpr uint32_t kSlotMs = ORV_IVCIndex::kSlotMs;
    // The largest record payload accepted: a conference message frame is at
    // most 4 + 65535 bytes, a tunnel packet less, the index 138,240 bytes.
    // A longer length can only come from a damaged or crafted file.
    static constexpr uint32_t kMaxPayload = ORV_IVCPacket::kMaxPayload;
    // The longest destination path taken; a longer one is refused, never cut.
    static constexpr size_t kMaxDestination = 1023;

    // Throws "Destination file name too long." for a path over the limit.
    static void CheckDestinationName(const std::string& destination);

    CORV_SessionRecording(ISessionToolEvents2* events, const std::atomic<bool>* stop);
    virtual ~CORV_SessionRecording() = default;

    // Reads the 32-byte header at the current position and checks it; on
    // success stores the position after it.
    void readFileHeader(std::istream& in, ORV_IVCFileHeader& header,
                        std::streampos& afterHeader, bool checkIndex);
    // Bytes consumed, 0 at the end of the file, on a read error or at a
    // record cut short. Kinds above 4 are refused; negative ones (read as
    // signed) reach the caller. The payload of an index record is not read.
    // `payload` grows to the largest payload seen (new bytes zeroed).
    std::streamoff readPacket(std::istream& in, ORV_IVCPacket& record, std::streampos& position,
                              std::vector<char>& payload);
    std::streamoff writePacket(std::ostream& out, const ORV_IVCPacket& record,
                               const char* payload, std::streampos& position);
    // Writes the output's external-header record once; bytes written.
    std::streamoff writeExternalHeader(std::ostream& out, ORV_IVCPacket& record,
                                       const char* payload, std::streampos& position,
                                       int64_t* index);
    void setIndex(const ORV_IVCPacket& record, std::streampos position, int64_t* index);
    // With an index, appends the index record and completes the header
    // (the caller sets its duration and index offset); then writes the
    // header at the start of the file.
    void writeFileHeaderAndIndex(std::ostream& out, ORV_IVCFileHeader& header,
                                 const int64_t* index, std::streampos& position);

    uint32_t GetFileDuration(const char* path);
    static long long GetTimeStamp(const std::string& text);
    // Progress of a record at `current` between start and total: at most one
    // report a second, and never "100", which only the end reports.
    void printProgress(const char* name, long long start, long long total, long long current);
    // The end of an operation: "100", twice.
    void printFinalProgress(const char* name);

    void reset()
    {
        m_externalHeaderWritten = false;
        m_indexSlot = 0;
    }

    bool StopRequested() const { return m_stopFlag && m_stopFlag->load(); }

    // The host's start and end callbacks, when set.
    void callOnStart(const char* source);
    void callOnEnd(const char* source, const char* destination);

protected:
    void reportProgress(const char* name, const char* text);

    ISessionToolEvents2* m_events;
    const std::atomic<bool>* m_stopFlag;
    long long m_lastProgressTime = 0;
    bool m_externalHeaderWritten = false;
    uint32_t m_indexSlot = 0;
};

// A recording read by an operation, record by record: opened ("Source file
// open error.") and its header checked (with the index check unless told
// otherwise). Next() gives each record until the end of the file, an index
// record or a stop request, and, once an end time is set, until a tunnel
// packet later than it.
class CORV_RecordingSource {
public:
    CORV_RecordingSource(CORV_SessionRecording& recording, const std::string& path,
                         bool checkIndex = true);

    const ORV_IVCFileHeader& Header() const { return m_header; }
    // The end time of the records read, in ms; 0: none.
    void SetEnd(long long end) { m_end = end; }
    // False once the records are over.
    bool Next(ORV_IVCPacket& record);
    // Whether the records ended on a stop request.
    bool Stopped() const { return m_stopped; }
    // The payload of the last record read.
    const char* Payload() const { return m_payload.data(); }

private:
    CORV_SessionRecording& m_recording;
    std::ifstream m_in;
    ORV_IVCFileHeader m_header;
    std::vector<char> m_payload;
    long long m_end = 0;
    bool m_stopped = false;
};
