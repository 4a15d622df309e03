#include "SessionToolRewrite.h"

#include "SessionTool.h"

CORV_RecordingRewrite::CORV_RecordingRewrite(CORV_SessionTool& tool, std::string source,
                                             std::string destination)
    : m_tool(tool),
      m_recording(tool.recording()),
      m_source(std::move(source)),
      m_destination(std::move(destination)),
      m_index(CORV_SessionRecording::kIndexEntries, 0)
{
}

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
    m_in.open(m_source, std::ios::binary);
    if (!m_in)
        throw exc_SessionTool(__FILE__, __LINE__, "Source file open error.");
    std::streampos afterHeader;
    m_recording.readFileHeader(m_in, m_header, afterHeader, checkIndex());
}

void CORV_RecordingRewrite::openDestination()
{
    CORV_SessionRecording::CheckDestinationName(m_destination);
    m_out.open(m_destination, std::ios::binary | std::ios::out | std::ios::trunc);
    if (!m_out)
        throw exc_SessionTool(__FILE__, __LINE__, "Destination file open error.");
}

void CORV_RecordingRewrite::writeProvisionalHeader()
{
    ORV_IVCFileHeader provisional;
    std::streampos position;
    m_recording.writeFileHeaderAndIndex(m_out, provisional, nullptr, position);
    m_recording.reset();
}

bool CORV_RecordingRewrite::copyRecords()
{
    ORV_IVCPacket record;
    std::streampos position;
    bool first = true;
    while (!m_tool.StopRequested()) {
        if (m_recording.readPacket(m_in, record, position, m_payload) == 0 ||
            record.kind == ORV_IVC_INDEX)
            return true;
        if (first) {
            first = false;
            writeFirstRecordRule(record, m_payload.data());
            if (record.kind == ORV_IVC_EXTERNAL_HEADER)
                continue; // written by the rule
        }
        if (!handleRecord(record, m_payload.data()))
            return true;
    }
    return false;
}

void CORV_RecordingRewrite::writeFirstRecordRule(ORV_IVCPacket& first, const char* payload)
{
    // An external header is written at time 0, index entry 0 after it;
    // any other record gets an empty one ahead of it, index entry 0 at it.
    std::streampos position;
    ORV_IVCPacket record = first;
    m_recording.writeExternalHeader(m_out, record, payload, position, m_index.data());
}

void CORV_RecordingRewrite::write(const ORV_IVCPacket& record, const char* payload)
{
    const std::streampos start = m_out.tellp();
    std::streampos position;
    if (record.kind == ORV_IVC_TUNNEL_PACKET) {
        m_recording.setIndex(record, start, m_index.data());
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
    m_recording.writeExternalHeader(m_out, none, nullptr, position, m_index.data());
    ORV_IVCFileHeader header = m_header;
    header.duration = m_duration;
    header.indexOffset = uint64_t(std::streamoff(m_out.tellp()));
    m_recording.writeFileHeaderAndIndex(m_out, header, m_index.data(), position);
}

void CORV_RecordingRewrite::end()
{
    m_recording.printFinalProgress(m_source.c_str());
    m_in.close();
    m_out.close();
    if (m_out.fail())
        throw exc_SessionTool(__FILE__, __LINE__, "Write packet error.");
    m_tool.OnEnd(m_source.c_str(), m_destination.c_str());
}

// ------------------------------------------------------------------ "fix"

bool CORV_FileFix::handleRecord(ORV_IVCPacket& record, const char* payload)
{
    if (record.kind != ORV_IVC_TUNNEL_PACKET && record.kind != ORV_IVC_EXTERNAL_PACKET)
        return true;
    const uint32_t timeRead = record.time;
    // The first kept record lands at 1 ms; the arithmetic wraps as the
    // record times do.
    if (!m_baseTaken) {
        m_base = timeRead - 1u;
        m_baseTaken = true;
    }
    record.time = timeRead - m_base;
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
