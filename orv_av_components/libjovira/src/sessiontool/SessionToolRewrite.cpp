/*
 * Copies a recording into a new one while dropping, retiming or altering records, and separately
 * counts lost RTP packets. CORV_RecordingRewrite::Run() fixes the order of a job: source,
 * destination, provisional header, records, then index and final header. The derived classes
 * decide in handleRecord() what happens to each record and pass what they keep to write(), which
 * also maintains the index and the duration. CORV_RTPSequenceCheck only reads a source and writes
 * its counts to a text stream.
 */
#include "SessionToolRewrite.h"

#include "SessionTool.h"

#include <charconv>
#include <cstring>

// The index starts with all its entries at 0; a slot that the output never reaches keeps that
// value.
CORV_RecordingRewrite::CORV_RecordingRewrite(CORV_SessionTool& tool, std::string source,
                                             std::string destination)
    : m_tool(tool),
      m_recording(tool.recording()),
      m_source(std::move(source)),
      m_destination(std::move(destination)),
      m_index(CORV_SessionRecording::kIndexEntries, 0)
{
}

// The source is opened and checked before the destination is truncated, so an unreadable source
// leaves an existing destination alone. After a stop request finish() is skipped: the output keeps
// its provisional header and has no index, but end() still closes it and reports the end.
void CORV_RecordingRewrite::Run()
{
    start();
    openSource();
    openDestination();
    writeProvisionalHeader();
    if (copyRecords())
        finish();
    end();
}

void CORV_RecordingRewrite::start()
{
    m_tool.SetCurrentName(m_source);
    m_tool.OnStart(m_source.c_str());
}

void CORV_RecordingRewrite::openSource()
{
    m_in.emplace(m_recording, m_source, checkIndex());
    m_header = m_in->Header();
}

void CORV_RecordingRewrite::openDestination()
{
    // Comes before the open, so a refused name creates or truncates nothing.
    CORV_SessionRecording::CheckDestinationName(m_destination);
    m_out.open(m_destination, std::ios::binary | std::ios::out | std::ios::trunc);
    if (!m_out)
        throw exc_SessionTool(__FILE__, __LINE__, "Destination file open error.");
}

void CORV_RecordingRewrite::writeProvisionalHeader()
{
    ORV_IVCFileHeader provisional;
    std::streampos position;
    // Without an index only the file header is written. It reserves the space that finish() fills
    // in later and leaves the stream where the first record goes.
    m_recording.writeFileHeaderAndIndex(m_out, provisional, nullptr, position);
    // Clears what an earlier output left behind; a flag still set would keep this output from
    // getting its external header.
    m_recording.reset();
}

// False only when a stop request ended the records. A handler that ends the copy early still
// returns true here, so its output is completed with index and header.
bool CORV_RecordingRewrite::copyRecords()
{
    ORV_IVCPacket record;
    bool first = true;
    while (m_in->Next(record)) {
        // Points into the source's buffer, which the next call of Next() overwrites; a handler
        // that needs the bytes for longer has to copy them.
        const char* payload = m_in->Payload();
        if (first) {
            first = false;
            firstRecord(record);
            writeFirstRecordRule(record, payload);
            // Any other first record has only had an empty header put ahead of it and still goes
            // through handleRecord().
            if (record.kind == ORV_IVC_EXTERNAL_HEADER)
                continue; // written by the rule
        }
        if (!handleRecord(record, payload))
            return true;
    }
    return !m_in->Stopped();
}

void CORV_RecordingRewrite::writeFirstRecordRule(ORV_IVCPacket& first, const char* payload)
{
    // An external header is written at time 0, index entry 0 after it;
    // any other record gets an empty one ahead of it, index entry 0 at it.
    std::streampos position;
    // A copy, because writeExternalHeader() sets the time of an external header to 0 in the record
    // it is given.
    ORV_IVCPacket record = first;
    m_recording.writeExternalHeader(m_out, record, payload, position, m_index.data());
}

void CORV_RecordingRewrite::write(const ORV_IVCPacket& record, const char* payload)
{
    // Taken before the write, because index entries point at the start of a record.
    const std::streampos start = m_out.tellp();
    std::streampos position;
    if (record.kind == ORV_IVC_TUNNEL_PACKET) {
        m_recording.setIndex(record, start, m_index.data());
        // The output's duration is thus the time of the last tunnel packet written, after any
        // retiming. Other kinds affect neither the duration nor the index.
        m_duration = record.time;
    }
    m_recording.writePacket(m_out, record, payload, position);
}

void CORV_RecordingRewrite::progress(long long start, long long current)
{
    m_recording.printProgress(m_source.c_str(), start, progressTotal(), current);
}

void CORV_RecordingRewrite::finish()
{
    std::streampos position;
    // A recording without records still gets its (empty) external header.
    ORV_IVCPacket none{ORV_IVC_TUNNEL_PACKET, 0, -1, 0};
    // The tunnel kind only selects the branch that writes an empty external header; no tunnel
    // record goes out. If the header is already written, the call does nothing.
    m_recording.writeExternalHeader(m_out, none, nullptr, position, m_index.data());
    // Starts from the source's header, so fields not set for the output carry over. Duration and
    // indexOffset must be set before the call below, which encodes the index by the duration and
    // derives endOffset from the offset.
    ORV_IVCFileHeader header = m_header;
    header.duration = m_duration;
    header.indexOffset = uint64_t(std::streamoff(m_out.tellp()));
    m_recording.writeFileHeaderAndIndex(m_out, header, m_index.data(), position);
}

void CORV_RecordingRewrite::end()
{
    m_recording.printFinalProgress(m_source.c_str());
    m_in.reset();
    m_out.close();
    // Closing flushes what is still buffered, so a full disk may show only here. The check comes
    // before OnEnd(), so the host isn't told of an end that failed.
    if (m_out.fail())
        throw exc_SessionTool(__FILE__, __LINE__, "Write packet error.");
    m_tool.OnEnd(m_source.c_str(), m_destination.c_str());
}

// ------------------------------------------------------------------ "fix"

bool CORV_FileFix::handleRecord(ORV_IVCPacket& record, const char* payload)
{
    // Drops every other kind. That includes a later external header, as the output already has its
    // own from the first-record rule.
    if (record.kind != ORV_IVC_TUNNEL_PACKET && record.kind != ORV_IVC_EXTERNAL_PACKET)
        return true;
    const uint32_t timeRead = record.time;
    // The first kept record lands at 1 ms.
    m_base.Take(timeRead - 1u);
    // A first record read at 5000 hands 4999 to Take() and so comes out at 1. Time 0 would not do
    // as well: setIndex() ignores it, and a duration of 0 fails the index check when the output is
    // read.
    record.time = m_base.Rebased(timeRead);
    // Measured with the time as read, not with the rebased one.
    if (record.kind == ORV_IVC_TUNNEL_PACKET)
        progress(0, timeRead);
    write(record, payload);
    return true;
}

void ORV_FileFix(CORV_SessionTool& tool, const ORV_SessionToolSettings& settings,
                 const ORV_SessionToolRange&)
{
    CORV_FileFix(tool, settings.sourceFile, settings.destinationFile).Run();
}

// ------------------------------------------------------------- "audiofix"

void CORV_FileAudioFix::firstRecord(const ORV_IVCPacket& record)
{
    // The base comes from the first record of any kind, even an external header; the "fix" job
    // takes it from the first record it keeps.
    m_base.Take(record.time - 1u);
}

bool CORV_FileAudioFix::handleRecord(ORV_IVCPacket& record, const char* payload)
{
    if (record.kind != ORV_IVC_TUNNEL_PACKET && record.kind != ORV_IVC_EXTERNAL_PACKET)
        return true;
    record.time = m_base.Rebased(record.time);
    if (record.kind != ORV_IVC_TUNNEL_PACKET) {
        write(record, payload);
        return true;
    }
    progress(0, record.time);
    // The payload type sits in the low seven bits of the RTP header's second
    // byte, the marker in its top bit; a shorter packet goes out unchanged.
    if (record.length >= 2 &&
        (static_cast<unsigned char>(payload[1]) & 0x7f) == kMarkedPayloadType) {
        // The source's payload is const, so the change is made in a copy. It is a member and
        // therefore outlives this block, up to the write below.
        m_marked.assign(payload, payload + record.length);
        // Sets the marker and keeps the payload type: a byte 0x60 would become 0xE0.
        m_marked[1] = char(static_cast<unsigned char>(m_marked[1]) | 0x80);
        payload = m_marked.data();
    }
    write(record, payload);
    return true;
}

void ORV_FileAudioFix(CORV_SessionTool& tool, const ORV_SessionToolSettings& settings,
                      const ORV_SessionToolRange&)
{
    CORV_FileAudioFix(tool, settings.sourceFile, settings.destinationFile).Run();
}

// ---------------------------------------------------------------- "nomsg"

CORV_FileDeleteMessage::CORV_FileDeleteMessage(CORV_SessionTool& tool, std::string source,
                                               std::string destination, const char* messageType)
    : CORV_RecordingRewrite(tool, std::move(source), std::move(destination))
{
    const char* text = messageType ? messageType : "";
    const char* end = text + std::strlen(text);
    int value = -1;
    // Takes only text that is a decimal number as a whole and fits the one byte it is compared
    // with. "6" gives 6; "6x", "256", "-1" and an empty or null text leave m_type at its initial
    // value.
    const auto [stop, error] = std::from_chars(text, end, value);
    if (error == std::errc() && stop == end && value >= 0 && value <= 255)
        m_type = value;
}

bool CORV_FileDeleteMessage::handleRecord(ORV_IVCPacket& record, const char* payload)
{
    switch (record.kind) {
    case ORV_IVC_TUNNEL_PACKET:
        progress(0, record.time);
        break;
    case ORV_IVC_EXTERNAL_PACKET:
        // The frame's second byte is the message type; a message too short
        // to have one is kept.
        if (record.length >= 2 && static_cast<unsigned char>(payload[1]) == m_type)
            return true;
        break;
    // The first-record rule has already written the output's header, so any that reaches this
    // point is dropped.
    case ORV_IVC_EXTERNAL_HEADER:
        return true;
    default:
        break;
    }
    write(record, payload);
    return true;
}

void ORV_FileDeleteMessage(CORV_SessionTool& tool, const ORV_SessionToolSettings& settings,
                           const ORV_SessionToolRange&)
{
    CORV_FileDeleteMessage(tool, settings.sourceFile, settings.destinationFile, "6").Run();
}

// ------------------------------------------------------------------ "cut"

CORV_FileCut::CORV_FileCut(CORV_SessionTool& tool, std::string source, std::string destination,
                           long long start, long long end)
    : CORV_RecordingRewrite(tool, std::move(source), std::move(destination)),
      m_start(start),
      m_end(end)
{
}

long long CORV_FileCut::progressTotal() const
{
    // An end of -1 means up to the end of the source. handleRecord() uses the same value as the
    // end of the range, so a change here moves the cut too.
    return m_end == -1 ? sourceHeader().duration : m_end;
}

bool CORV_FileCut::handleRecord(ORV_IVCPacket& record, const char* payload)
{
    const long long total = progressTotal();
    if (record.kind == ORV_IVC_TUNNEL_PACKET) {
        progress(m_start, record.time);
        // The first tunnel packet past the end finishes the copy; one exactly at the end is still
        // kept.
        if (record.time > total)
            return false;
        // Only a tunnel packet opens the range, and its own time, not m_start, becomes the base.
        // With m_start 60000 and packets at 59980 and 60020, the second one opens it with base
        // 60020.
        if (!m_inRange && record.time >= m_start) {
            m_inRange = true;
            m_base.Take(record.time);
        }
    }
    // Each message with content replaces the one before, until one has been written. The payload
    // is copied, as the source's buffer is reused for the next record.
    if (record.kind == ORV_IVC_EXTERNAL_PACKET && record.length != 0 && !m_rememberedWritten) {
        m_remembered = record;
        m_rememberedPayload.assign(payload, payload + record.length);
    }
    // The first kCopiedMessages messages go out with the time they were read with, wherever the
    // range lies. They were remembered above as well, so the last of them can appear a second time
    // at the start of the range.
    if (record.kind == ORV_IVC_EXTERNAL_PACKET && m_copied < kCopiedMessages) {
        ++m_copied;
        write(record, payload);
        return true;
    }
    if (!m_inRange)
        return true;
    // The conference as it stood when the range starts: the last message
    // before it, once, at the time of the record that follows it.
    if (m_remembered && !m_rememberedWritten) {
        // Goes out ahead of the current record, which is written further down. m_rememberedWritten
        // keeps it from being repeated and ends the remembering.
        ORV_IVCPacket message = *m_remembered;
        message.time = m_base.Since(record.time);
        write(message, m_rememberedPayload.data());
        m_rememberedWritten = true;
    }
    // Empty records aren't copied, but an empty tunnel packet has already had its effect on the
    // range above.
    if (record.length == 0)
        return true;
    record.time = m_base.Since(record.time);
    write(record, payload);
    return true;
}

void ORV_FileCut(CORV_SessionTool& tool, const ORV_SessionToolSettings& settings,
                 const ORV_SessionToolRange& range)
{
    CORV_FileCut(tool, settings.sourceFile, settings.destinationFile, range.start, range.end).Run();
}

// ------------------------------------------------------------ channel cut

CORV_ChannelCut::CORV_ChannelCut(CORV_SessionTool& tool, std::string source,
                                 std::string destination, unsigned channel, unsigned basePort,
                                 bool withVideo, long long start, long long end)
    : CORV_RecordingRewrite(tool, std::move(source), std::move(destination)),
      m_videoPort(static_cast<long long>(basePort) + 10ll * channel),
      m_audioPort(m_videoPort + 2),
      m_withVideo(withVideo),
      m_start(start),
      m_end(end)
{
}

long long CORV_ChannelCut::progressTotal() const
{
    return m_end == -1 ? sourceHeader().duration : m_end;
}

bool CORV_ChannelCut::handleRecord(ORV_IVCPacket& record, const char* payload)
{
    // Reached only by an external header that isn't the first record; the rule has taken care of
    // that one.
    if (record.kind == ORV_IVC_EXTERNAL_HEADER) {
        write(record, payload);
        return true;
    }
    if (record.kind != ORV_IVC_TUNNEL_PACKET)
        return true;
    progress(m_start, record.time);
    const long long time = record.time;
    const long long port = record.value;
    // Records past the end are skipped without ending the copy, so the source is read to its end.
    // Times aren't rebased: the output keeps those of the source, and setIndex() points the slots
    // before the range at the first packet kept.
    if (time < m_start || time > progressTotal())
        return true;
    // Each channel spans ten ports, with audio two above video: base port 5000 and channel 3 give
    // video 5030 and audio 5032.
    if (port == m_audioPort || (m_withVideo && port == m_videoPort))
        write(record, payload);
    return true;
}

void CORV_SessionTool::ChannelCut(const char* source, const char* destination, unsigned channel,
                                  unsigned basePort, bool withVideo, long long start, long long end)
{
    // Null names become empty ones; an empty source then fails when it is opened, before any
    // destination is touched.
    CORV_ChannelCut(*this, source ? source : "", destination ? destination : "", channel, basePort,
                    withVideo, start, end)
        .Run();
}

// ------------------------------------------------------------ loss report

CORV_RTPSequenceCheck::CORV_RTPSequenceCheck(CORV_SessionTool& tool, std::string source,
                                             int port, std::ostream& report)
    : m_tool(tool), m_source(std::move(source)), m_port(port), m_report(report)
{
}

// Only tunnel packets of the given port that hold a full RTP header are counted; packet() gets no
// length and relies on this test for its fixed offsets, up to byte 11.
void CORV_RTPSequenceCheck::Run()
{
    CORV_RecordingSource in(m_tool.recording(), m_source);
    ORV_IVCPacket record;
    while (in.Next(record))
        if (record.kind == ORV_IVC_TUNNEL_PACKET && record.value == m_port &&
            record.length >= kRtpHeaderSize)
            packet(reinterpret_cast<const unsigned char*>(in.Payload()));
    // The last SSRC is reported only if it lost packets, while one replaced by another is reported
    // in packet() either way.
    if (m_lost != 0)
        writeBlock();
}

void CORV_RTPSequenceCheck::packet(const unsigned char* rtp)
{
    // RTP fields are big-endian: the bytes 0x12 0x34 give sequence 0x1234.
    const uint16_t sequence = uint16_t(rtp[2] << 8 | rtp[3]);
    const uint32_t ssrc = uint32_t(rtp[8]) << 24 | uint32_t(rtp[9]) << 16 | uint32_t(rtp[10]) << 8 |
                          uint32_t(rtp[11]);
    // Must come before the reset below, which overwrites the counts of the SSRC that just ended.
    // An SSRC that returns later starts a new block.
    if (m_counting && ssrc != m_ssrc)
        writeBlock();
    if (!m_counting || ssrc != m_ssrc) {
        m_counting = true;
        m_ssrc = ssrc;
        m_read = 1;
        m_lost = 0;
        m_last = sequence;
        return;
    }
    ++m_read;
    // The 16-bit difference survives the wrap of the sequence: from 65534 to 1 it is 3, so two
    // packets (65535 and 0) count as lost. Packet 9 after 10 gives 65535.
    const uint16_t ahead = uint16_t(sequence - m_last);
    // Such a packet is already counted as read, but it neither moves m_last nor takes back a loss
    // counted earlier.
    if (ahead == 0 || ahead > kMaxAhead)
        return; // a duplicate or a late packet
    m_lost += ahead - 1u;
    m_last = sequence;
}

void CORV_RTPSequenceCheck::writeBlock()
{
    // Integer ten-thousandths of the packets read, not of those sent: 5 lost and 200 read give
    // 250.
    const uint64_t rate = m_read ? m_lost * 10000 / m_read : 0;
    m_report << "RTP SSRC: " << m_ssrc << '\n' << std::flush;
    m_report << "Packet lost: " << m_lost << '\n' << std::flush;
    m_report << "Packet read: " << m_read << '\n' << std::flush;
    m_report << "Lost packet rate: " << rate << "/10000." << '\n' << std::flush;
}

void CORV_SessionTool::RTPSequenceCheck(const char* source, int port, std::ostream& report,
                                        std::streampos)
{
    CORV_RTPSequenceCheck(*this, source ? source : "", port, report).Run();
}
