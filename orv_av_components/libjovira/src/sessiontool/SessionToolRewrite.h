// Rewrites of a recording into a new ".ivc" file ("fix" and its kin): the
// steps they share live in CORV_RecordingRewrite, each rewrite says only
// which records it keeps and with which times. Also the two inspections of
// a recording that no command runs: the channel cut and the RTP loss report.
#pragma once

#include "SessionToolRecording.h"

#include <fstream>
#include <optional>
#include <ostream>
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
    // The first record read, before the first-record rule writes the
    // external header.
    virtual void firstRecord(const ORV_IVCPacket&) {}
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
    std::optional<CORV_RecordingSource> m_in;
    std::fstream m_out;
    ORV_IVCFileHeader m_header;
    std::vector<int64_t> m_index;
    uint32_t m_duration = 0; // the last tunnel-packet time written
};

// "fix": rebuilds the header and index of a recording that was not closed,
// keeps its tunnel packets and conference messages and moves their times so
// that the first one is at 1 ms.
// Moves record times so that the record that fixes the base lands at a
// chosen time. The arithmetic wraps as the 32-bit record times do; the base
// is taken once, also when it comes out as 0 (a base of 0 taken again by the
// next record would move every later time back).
class CORV_TimeBase {
public:
    void Take(uint32_t base)
    {
        if (!m_taken)
            m_base = base, m_taken = true;
    }
    bool Taken() const { return m_taken; }
    uint32_t Rebased(uint32_t time) const { return time - m_base; }
    // For a range: a time before the base is written as 0.
    uint32_t Since(uint32_t time) const { return time >= m_base ? time - m_base : 0; }

private:
    uint32_t m_base = 0;
    bool m_taken = false;
};

class CORV_FileFix : public CORV_RecordingRewrite {
public:
    using CORV_RecordingRewrite::CORV_RecordingRewrite;

protected:
    bool checkIndex() const override { return false; }
    bool handleRecord(ORV_IVCPacket& record, const char* payload) override;

private:
    CORV_TimeBase m_base;
};

// "audiofix": as "fix" for a closed recording, with the times moved by the
// first record of any kind (normally the external header at 0, so every
// time grows by 1), and every audio packet of payload type 112 marked as a
// complete frame (the RTP marker set).
class CORV_FileAudioFix : public CORV_RecordingRewrite {
public:
    using CORV_RecordingRewrite::CORV_RecordingRewrite;
    static constexpr unsigned kMarkedPayloadType = 112;

protected:
    void firstRecord(const ORV_IVCPacket& record) override;
    bool handleRecord(ORV_IVCPacket& record, const char* payload) override;

private:
    CORV_TimeBase m_base;
    std::vector<char> m_marked;
};

// "nomsg": the conference messages of one message type removed (the second
// byte of a recorded message frame is its type); everything else kept with
// its time but further external headers.
class CORV_FileDeleteMessage : public CORV_RecordingRewrite {
public:
    // `messageType`: a decimal number; one that is no byte value matches
    // no message.
    CORV_FileDeleteMessage(CORV_SessionTool& tool, std::string source, std::string destination,
                           const char* messageType);

protected:
    bool handleRecord(ORV_IVCPacket& record, const char* payload) override;

private:
    int m_type = -1;
};

// "cut": a time range [start, end] (end -1: the recording's duration), its
// times from 0 at its first tunnel packet, preceded by the first four
// conference messages of the recording (as read) and the last message seen
// before the range (at the range's time 0), so that the result still
// carries the conference's configuration.
class CORV_FileCut : public CORV_RecordingRewrite {
public:
    static constexpr int kCopiedMessages = 4;

    CORV_FileCut(CORV_SessionTool& tool, std::string source, std::string destination,
                 long long start, long long end);

protected:
    bool handleRecord(ORV_IVCPacket& record, const char* payload) override;
    long long progressTotal() const override;

private:
    long long m_start, m_end;
    int m_copied = 0;
    bool m_inRange = false;
    CORV_TimeBase m_base;
    // The last conference message before the range, until it is written.
    std::optional<ORV_IVCPacket> m_remembered;
    std::vector<char> m_rememberedPayload;
    bool m_rememberedWritten = false;
};

// One channel's packets in a time range: its video port (base + 10 ×
// channel, when asked for) and its audio port (the video port + 2), times
// unchanged; conference messages dropped.
class CORV_ChannelCut : public CORV_RecordingRewrite {
public:
    CORV_ChannelCut(CORV_SessionTool& tool, std::string source, std::string destination,
                    unsigned channel, unsigned basePort, bool withVideo, long long start,
                    long long end);

protected:
    bool handleRecord(ORV_IVCPacket& record, const char* payload) override;
    long long progressTotal() const override;

private:
    long long m_videoPort, m_audioPort;
    bool m_withVideo;
    long long m_start, m_end;
};

// The RTP loss report of one port's packets, one block per SSRC:
//   RTP SSRC: <ssrc>
//   Packet lost: <lost>
//   Packet read: <read>
//   Lost packet rate: <lost × 10000 / read>/10000.
// A block is written when the SSRC changes (for the SSRC that ends) and at
// the end when the last SSRC lost packets. Sequence numbers are the RTP
// header's 16 bits and wrap: 65535 is followed by 0 without loss. A packet
// n ahead of the last (n from 2 to 32768, modulo 65536) counts n − 1 lost;
// a packet at or behind the last (a duplicate or a late one) counts as read
// only and leaves the last where it is. The counters are 64-bit, so the
// rate cannot overflow. Packets shorter than an RTP header are skipped.
class CORV_RTPSequenceCheck {
public:
    CORV_RTPSequenceCheck(CORV_SessionTool& tool, std::string source, int port,
                          std::ostream& report);
    void Run();

private:
    static constexpr uint32_t kRtpHeaderSize = 12;
    static constexpr uint16_t kMaxAhead = 32768;

    void packet(const unsigned char* rtp);
    void writeBlock();

    CORV_SessionTool& m_tool;
    std::string m_source;
    int m_port;
    std::ostream& m_report;
    bool m_counting = false;
    uint32_t m_ssrc = 0;
    uint16_t m_last = 0;
    uint64_t m_read = 0;
    uint64_t m_lost = 0;
};
