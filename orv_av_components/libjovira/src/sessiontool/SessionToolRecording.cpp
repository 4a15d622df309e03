/*
 * Reads a recording record by record and writes the records, time index and file header of a new
 * one. CORV_RecordingSource opens a file, checks its header, then pulls records through
 * readPacket() until the end, an index record or a stop request. An output gets a file header
 * first, then its records; writeFileHeaderAndIndex() last appends the index and overwrites that
 * header. m_externalHeaderWritten and m_indexSlot belong to one output, so reset() has to run
 * before the next one starts.
 */
#include "SessionToolRecording.h"

#include "ORV_Wait.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr unsigned kFileHeaderSize = ORV_IVCFileHeader::kSize;
constexpr unsigned kRecordHeaderSize = ORV_IVCPacket::kSize;
constexpr int32_t kLastKind = ORV_IVC_FILE;

void fail(const char* file, unsigned line, const char* text)
{
    throw exc_SessionTool(file, line, text);
}
// A macro, so that the exception carries the file and line of the failed check and not those of
// the helper.
#define ST_FAIL(text) fail(__FILE__, __LINE__, text)

} // namespace

// Neither pointer is owned, and either may be null: without events nothing is reported, without a
// flag no stop is ever requested.
CORV_SessionRecording::CORV_SessionRecording(ISessionToolEvents2* events,
                                             const std::atomic<bool>* stop)
    : m_events(events), m_stopFlag(stop)
{
}

void CORV_SessionRecording::CheckDestinationName(const std::string& destination)
{
    // A path is used as given: cutting it would write somewhere else, and a
    // backslash is an ordinary character of a file name here.
    if (destination.size() > kMaxDestination)
        ST_FAIL("Destination file name too long.");
}

void CORV_SessionRecording::readFileHeader(std::istream& in, ORV_IVCFileHeader& header,
                                           std::streampos& afterHeader, bool checkIndex)
{
    // Zeroed so that a file shorter than the header still gives Parse() defined bytes.
    unsigned char raw[kFileHeaderSize] = {};
    in.read(reinterpret_cast<char*>(raw), kFileHeaderSize);
    // Parsed into a local, so the caller's header is untouched when a check below throws.
    ORV_IVCFileHeader read;
    if (!ORV_IVCFileHeader::Parse(raw, read))
        ST_FAIL("Source file opened isn't a ivc session file.");
    if (read.version != ORV_IVCFileHeader::kVersion)
        ST_FAIL("Invalid file version");
    // A caller that can work without a duration turns this check off, as GetFileDuration() does.
    if (checkIndex && read.duration == 0)
        ST_FAIL("Index error. Use Fix command to correct session file and retry.");
    header = read;
    afterHeader = in.tellg();
}

std::streamoff CORV_SessionRecording::readPacket(std::istream& in, ORV_IVCPacket& record,
                                                 std::streampos& position,
                                                 std::vector<char>& payload)
{
    record = ORV_IVCPacket{};
    const std::streampos start = in.tellg();
    position = start;
    unsigned char raw[kRecordHeaderSize];
    in.read(reinterpret_cast<char*>(raw), kRecordHeaderSize);
    if (!in || in.gcount() != kRecordHeaderSize) {
        // A short read leaves failbit set, and seekg() does nothing on a failed stream, so the
        // state is cleared first. The stream then stands at the start of the incomplete record
        // again.
        in.clear();
        in.seekg(start);
        return 0;
    }
    record = ORV_IVCPacket::Parse(raw);

    // The signed comparison lets a kind such as 0xFFFFFFFF through as -1; callers have to cope
    // with kinds they don't know.
    if (int32_t(record.kind) > kLastKind)
        ST_FAIL("Packet read not valid");
    if (record.kind == ORV_IVC_FILE)
        ST_FAIL("Packet FILE not yet implemented.");
    // Checked before the resize below, so a damaged length field can't demand a huge buffer.
    if (record.length > kMaxPayload)
        ST_FAIL("Packet read not valid");

    // The stream is left at the start of the index payload, so no further record can be read from
    // here; Next() ends on this kind.
    if (record.kind == ORV_IVC_INDEX) {
        position = in.tellg();
        return kRecordHeaderSize;
    }
    // The buffer never shrinks: its size is that of the largest payload so far, and only
    // record.length tells how many bytes belong to this record.
    if (payload.size() < record.length)
        payload.resize(record.length, 0);
    if (record.length != 0) {
        in.read(payload.data(), record.length);
        if (!in || in.gcount() != std::streamsize(record.length)) {
            // A record cut short is the end of the recording.
            in.clear();
            in.seekg(start);
            return 0;
        }
    }
    position = in.tellg();
    return position - start;
}

// Returns the bytes written, header included, and stores the position after the record. The
// payload may be null when the length is 0.
std::streamoff CORV_SessionRecording::writePacket(std::ostream& out, const ORV_IVCPacket& record,
                                                  const char* payload, std::streampos& position)
{
    const std::streampos start = out.tellp();
    position = start;
    unsigned char raw[kRecordHeaderSize];
    record.Serialize(raw);
    out.write(reinterpret_cast<const char*>(raw), kRecordHeaderSize);
    if (!out)
        ST_FAIL("Write packet error.");
    if (record.length != 0) {
        out.write(payload, record.length);
        if (!out)
            ST_FAIL("Write packet error.");
    }
    out.flush();
    position = out.tellp();
    return position - start;
}

// Works once per output; later calls return 0 until reset(). For an external header it also sets
// the time in the caller's record to 0.
std::streamoff CORV_SessionRecording::writeExternalHeader(std::ostream& out, ORV_IVCPacket& record,
                                                          const char* payload,
                                                          std::streampos& position, int64_t* index)
{
    if (m_externalHeaderWritten)
        return 0;
    std::streamoff written;
    if (record.kind == ORV_IVC_EXTERNAL_HEADER) {
        record.time = 0;
        written = writePacket(out, record, payload, position);
        if (index)
            index[0] = position;
    } else {
        // Taken before the write, so entry 0 points at the empty header itself; in the branch
        // above it points just past the header.
        if (index)
            index[0] = out.tellp();
        const ORV_IVCPacket empty{ORV_IVC_EXTERNAL_HEADER, 0, -1, 0};
        written = writePacket(out, empty, nullptr, position);
    }
    m_externalHeaderWritten = true;
    return written;
}

void CORV_SessionRecording::setIndex(const ORV_IVCPacket& record, std::streampos position,
                                     int64_t* index)
{
    if (!index)
        return;
    if (record.kind == ORV_IVC_EXTERNAL_HEADER) {
        index[0] = position;
        return;
    }
    // Slots that no record fell into get the position of the next record. With m_indexSlot at 2, a
    // record in slot 5 fills entries 3, 4 and 5. Time 0 and a second record in the same slot
    // change nothing.
    const uint32_t slot = record.time / kSlotMs;
    if (record.time == 0 || slot == m_indexSlot)
        return;
    // Times beyond the table are clamped to its last entry. Once m_indexSlot has passed that entry
    // the loop no longer runs, so nothing is written out of bounds.
    const uint32_t last = std::min<uint32_t>(slot, kIndexEntries - 1);
    for (uint32_t k = m_indexSlot + 1; k <= last; ++k)
        index[k] = position;
    m_indexSlot = slot;
}

void CORV_SessionRecording::writeFileHeaderAndIndex(std::ostream& out,
                                                    ORV_IVCFileHeader& header,
                                                    const int64_t* index, std::streampos& position)
{
    if (index) {
        // The stream must stand at indexOffset here, since the index record is appended at the
        // current position. An offset of 1000 and a record of 500 bytes, its header included, give
        // an endOffset of 1500.
        header.endOffset = header.indexOffset;
        // The signed positions alias their unsigned counterparts.
        const std::vector<unsigned char> entries =
            ORV_IVCIndex::Encode(reinterpret_cast<const uint64_t*>(index), header.duration);
        const ORV_IVCPacket record{ORV_IVC_INDEX, 0, -1, uint32_t(entries.size())};
        header.endOffset +=
            writePacket(out, record, reinterpret_cast<const char*>(entries.data()), position);
    }
    header.version = ORV_IVCFileHeader::kVersion;
    unsigned char raw[kFileHeaderSize];
    header.Serialize(raw);
    // Leaves the stream just behind the file header. After a provisional header the first record
    // belongs there; after the final one any further write would overwrite that record.
    out.seekp(0);
    out.write(reinterpret_cast<const char*>(raw), kFileHeaderSize);
    if (!out)
        ST_FAIL("Write packet error.");
    out.flush();
    position = out.tellp();
}

uint32_t CORV_SessionRecording::GetFileDuration(const char* path)
{
    // The index check is off, so a zero duration doesn't throw before the header can be examined.
    // A null path becomes an empty one.
    CORV_RecordingSource in(*this, path ? path : "", false);
    if (!in.Header().IsProvisional())
        return in.Header().duration;

    // Never closed: the time of its last tunnel packet.
    uint32_t last = 0;
    ORV_IVCPacket record;
    // Reads the whole recording; a stop request ends the scan with the time reached so far.
    while (in.Next(record))
        if (record.kind == ORV_IVC_TUNNEL_PACKET)
            last = record.time;
    return last;
}

// Turns "01:02:03" into (3600 + 120 + 3) * 1000 = 3723000 ms. An empty text gives 0. Minutes and
// seconds aren't limited to 59, so "00:90:00" gives 5400000, and text after the seconds is
// ignored.
long long CORV_SessionRecording::GetTimeStamp(const std::string& text)
{
    if (text.empty())
        return 0;
    static const char* kWrong = "time argument format(hh:mm:ss) for this option is wrong.";
    const size_t first = text.find(':');
    if (first == std::string::npos)
        ST_FAIL(kWrong);
    const size_t second = text.find(':', first + 1);
    if (second == std::string::npos || first != 2 || text.size() < first + 3)
        ST_FAIL(kWrong);
    if (text.size() < second + 3)
        ST_FAIL("time argument format(hh.mm.ss) for this option is wrong.");
    // Each field reads as a decimal number from its start; a non-digit ends it.
    const auto number = [](std::string_view field) {
        long long value = 0;
        for (char c : field) {
            if (c < '0' || c > '9')
                break;
            value = value * 10 + (c - '0');
        }
        return value;
    };
    const std::string_view all(text);
    const long long hours = number(all.substr(0, 2));
    const long long minutes = number(all.substr(first + 1, 2));
    const long long seconds = number(all.substr(second + 1, 2));
    return (hours * 3600 + minutes * 60 + seconds) * 1000;
}

void CORV_SessionRecording::printProgress(const char* name, long long start, long long total,
                                          long long current)
{
    const long long now = CORV_Time::GetTimestamp();
    // The first call only starts the clock, so the first report comes more than a second later.
    if (m_lastProgressTime == 0)
        m_lastProgressTime = now;
    // Past this test start <= current < total holds, so the division below can't be by zero. With
    // start 1000, total 5000 and current 3000 it gives 50.
    if (current < start || current >= total || now - m_lastProgressTime <= 1000)
        return;
    const int percent = int(std::floor(float(current - start) / float(total - start) * 100.0f));
    // Float rounding can lift a value just below the total to 100, which is left to
    // printFinalProgress().
    if (percent >= 100)
        return;
    reportProgress(name, std::to_string(percent).c_str());
    m_lastProgressTime = now;
}

void CORV_SessionRecording::printFinalProgress(const char* name)
{
    reportProgress(name, "100");
    reportProgress(name, "100");
    m_lastProgressTime = CORV_Time::GetTimestamp();
}

void CORV_SessionRecording::reportProgress(const char* name, const char* text)
{
    if (!m_events)
        return;
    // Loaded once, so the callback that is tested is also the one called.
    if (const auto progress = m_events->OnProgress.load())
        progress(name, text);
}

void CORV_SessionRecording::callOnStart(const char* source)
{
    if (m_events)
        if (const auto start = m_events->OnStart.load())
            start(source);
}

void CORV_SessionRecording::callOnEnd(const char* source, const char* destination)
{
    if (m_events)
        if (const auto end = m_events->OnEnd.load())
            end(source, destination);
}

CORV_RecordingSource::CORV_RecordingSource(CORV_SessionRecording& recording,
                                           const std::string& path, bool checkIndex)
    : m_recording(recording), m_in(path, std::ios::binary)
{
    if (!m_in)
        ST_FAIL("Source file open error.");
    std::streampos afterHeader;
    m_recording.readFileHeader(m_in, m_header, afterHeader, checkIndex);
}

bool CORV_RecordingSource::Next(ORV_IVCPacket& record)
{
    if (m_recording.StopRequested()) {
        // Lets the caller tell a stop request from the ordinary end of the records, as both return
        // false.
        m_stopped = true;
        return false;
    }
    std::streampos position;
    if (m_recording.readPacket(m_in, record, position, m_payload) == 0 ||
        record.kind == ORV_IVC_INDEX)
        return false;
    // A tunnel packet exactly at the end time is still given. Other kinds aren't compared with it.
    return !(record.kind == ORV_IVC_TUNNEL_PACKET && m_end != 0 && record.time > m_end);
}
