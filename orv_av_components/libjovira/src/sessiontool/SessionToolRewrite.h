// Rewrites of a recording into a new ".ivc" file ("fix" and its kin): the
// steps they share live in CORV_RecordingRewrite, each rewrite says only
// which records it keeps and with which times.
#pragma once

#include "SessionToolRecording.h"

#include <fstream>
#include <string>
#include <vector>

class CORV_SessionTool;

// One rewrite, run once:
//   start          OnStart(source)
//   openSource     the source and its header (with or without the index check)
//   openDestination refused when too long; replaced when it exists
//   writeProvisionalHeader  duration 0, index offset 0, open end: what a
//                  stopped or failed rewrite leaves, and readers refuse
//   copyRecords    record by record until the end, an index record or a stop
//   finish         the index record and the real header (not after a stop)
//   end            "100" twice, files closed, OnEnd(source, destination)
// A failure throws exc_SessionTool; the files are closed on the way out.
class CORV_RecordingRewrite {
public:
    CORV_RecordingRewrite(CORV_SessionTool& tool, std::string source, std::string destination);
    virtual ~CORV_RecordingRewrite() = default;
    CORV_RecordingRewrite(const CORV_RecordingRewrite&) = delete;
    CORV_RecordingRewrite& operator=(const CORV_RecordingRewrite&) = delete;

    void Run();

protected:
    // Whether the source must carry a duration (false only for "fix").
    virtual bool checkIndex() const { return true; }
    // One record after the first-record rule; writes it or drops it.
    // False ends the copy as the end of the file would.
    virtual bool handleRecord(ORV_IVCPacket& record, const char* payload) = 0;
    // The total of the final progress report and of the per-record ones.
    virtual long long progressTotal() const { return m_header.duration; }

    // Writes a record as it stands; a tunnel packet also moves the index
    // and the duration to its (written) time.
    void write(const ORV_IVCPacket& record, const char* payload);
    void progress(long long start, long long current);

    const ORV_IVCFileHeader& sourceHeader() const { return m_header; }
    const std::string& source() const { return m_source; }

private:
    void start();
    void openSource();
    void openDestination();
    void writeProvisionalHeader();
    // True when the copy reached the end of the recording, false on a stop.
    bool copyRecords();
    void writeFirstRecordRule(ORV_IVCPacket& first, const char* payload);
    void finish();
    void end();

    CORV_SessionTool& m_tool;
    CORV_SessionRecording& m_recording;
    std::string m_source, m_destination;
    std::ifstream m_in;
    std::fstream m_out;
    ORV_IVCFileHeader m_header;
    std::vector<int64_t> m_index;
    std::vector<char> m_payload;
    uint32_t m_duration = 0; // the last tunnel-packet time written
};

// "fix": rebuilds the header and index of a recording that was not closed,
// keeps its tunnel packets and conference messages and moves their times so
// that the first one is at 1 ms.
class CORV_FileFix : public CORV_RecordingRewrite {
public:
    using CORV_RecordingRewrite::CORV_RecordingRewrite;

protected:
    bool checkIndex() const override { return false; }
    bool handleRecord(ORV_IVCPacket& record, const char* payload) override;

private:
    bool m_baseTaken = false;
    uint32_t m_base = 0;
};
