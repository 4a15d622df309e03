/*
 * Writes a recording as a sequence of records, either directly in the saving thread or through a
 * queue that a writer thread empties. SetFilename() opens the file and writes the provisional
 * header, StartRecording() sets time zero and admits tunnel packets, and StopRecording() adds the
 * index and completes the header. The writer lock guards the state and the saving side, while the
 * queue lock covers just the handover to the writer thread. Error texts are gathered under the
 * writer lock and reach the sink after it is released.
 */
#include "IVCSaver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

CORV_IVCSaver::CORV_IVCSaver() : CORV_IVCSaver(false) {}

// The index gets its full size once, so savePacket() can fill slots without growing it during a
// recording.
CORV_IVCSaver::CORV_IVCSaver(bool queued) : m_index(kMaxIndexEntries, 0), m_queued(queued) {}

CORV_IVCSaver::~CORV_IVCSaver()
{
    {
        // Closing in the destructor body ends the recording while the members that MediaThread()
        // uses still exist.
        CORV_AutoLock guard(&m_writerLock);
        close();
        m_externalHeader.clear();
    }
    Stop();
}

void CORV_IVCSaver::SetEventSink(IORV_TunnelEvents* sink)
{
    CORV_AutoLock guard(&m_writerLock);
    m_sink = sink;
}

void CORV_IVCSaver::deliverReports()
{
    std::vector<std::string> reports;
    IORV_TunnelEvents* sink = nullptr;
    {
        CORV_AutoLock guard(&m_writerLock);
        reports.swap(m_reports);
        sink = m_sink;
    }
    // Outside the writer lock: the sink may call back into the engine.
    for (const std::string& text : reports)
        if (sink)
            sink->OnError(text.c_str(), -2);
}

// Finishes any earlier recording, then leaves the new one in HeaderWritten. The name is assigned
// after close() because close() clears it. On failure the descriptor is closed directly, without
// an index or end header, and the object returns to Closed.
bool CORV_IVCSaver::SetFilename(const std::string& name)
{
    bool ok = false;
    {
        CORV_AutoLock guard(&m_writerLock);
        close();
        m_fileName = name;
        if (open() && writeBeginHeader()) {
            ok = true;
        } else {
            if (m_fd >= 0)
                ::close(m_fd);
            m_fd = -1;
            m_state = Closed;
            m_fileName.clear();
        }
    }
    deliverReports();
    return ok;
}

std::string CORV_IVCSaver::GetFilename() const
{
    CORV_AutoLock guard(&m_writerLock);
    return m_fileName;
}

bool CORV_IVCSaver::IsOpen()
{
    CORV_AutoLock guard(&m_writerLock);
    return m_fd >= 0;
}

// Works once per file, after SetFilename(). Until it is called m_startTime is 0, and external
// packets are stored with time 0.
bool CORV_IVCSaver::StartRecording(long long start)
{
    CORV_AutoLock guard(&m_writerLock);
    if (m_state != HeaderWritten)
        return false;
    m_startTime = start;
    m_state = Recording;
    return true;
}

bool CORV_IVCSaver::StopRecording()
{
    bool ok = false;
    {
        CORV_AutoLock guard(&m_writerLock);
        ok = close();
    }
    deliverReports();
    return ok;
}

void CORV_IVCSaver::SavePacket(const unsigned char* data, int len, int port)
{
    CORV_AutoLock guard(&m_writerLock);
    if (m_state != Recording || len < 0 || (len > 0 && !data))
        return;
    savePacket(ORV_IVC_TUNNEL_PACKET, port, data, uint32_t(len), true);
}

// Unlike tunnel packets, external ones are accepted as soon as the header is written, before
// StartRecording(), and are not dropped when the queue is full.
bool CORV_IVCSaver::SaveExternalPacket(const unsigned char* data, int len, int value)
{
    CORV_AutoLock guard(&m_writerLock);
    if (m_fd < 0 || m_state < HeaderWritten || len < 0 || (len > 0 && !data))
        return false;
    return savePacket(ORV_IVC_EXTERNAL_PACKET, value, data, uint32_t(len), false);
}

// Keeps a copy that writeBeginHeader() puts into the next file, so it has to be set before
// SetFilename(); a file already open is not changed.
void CORV_IVCSaver::SaveExternalHeader(const unsigned char* data, long len)
{
    CORV_AutoLock guard(&m_writerLock);
    if (data && len > 0)
        m_externalHeader.assign(data, data + len);
    else
        m_externalHeader.clear();
}

int CORV_IVCSaver::MediaThread()
{
    m_wake.Wait(200);
    writePacketsFromQueue();
    return 0;
}

bool CORV_IVCSaver::open()
{
    if (m_fileName.empty())
        return false;
    // Records left in the queue go to the old descriptor, or are discarded by writeRecord() when
    // there is none, so they cannot land in the new file.
    writePacketsFromQueue();
    if (m_fd >= 0)
        ::close(m_fd);
    m_writeFailed = false;
    m_writeError.clear();
    m_dropped = 0;
    // Recordings hold decrypted media and conference data: owner only, also
    // when an existing file of other rights is overwritten. A link at the
    // path is not followed, and only a regular file is written (nothing is
    // truncated before that is known; a pipe does not block the open).
    m_fd = ::open(m_fileName.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    struct stat info{};
    // Holds the errno of the step that failed, because the ::close() below may change errno before
    // the report is built.
    int error = 0;
    if (m_fd < 0 || ::fstat(m_fd, &info) != 0)
        error = errno;
    else if (!S_ISREG(info.st_mode))
        error = EINVAL;
    else if (::ftruncate(m_fd, 0) != 0 || ::fchmod(m_fd, 0600) != 0 ||
             ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) & ~O_NONBLOCK) != 0)
        error = errno;
    if (error != 0) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
        m_reports.push_back("Recording : cannot create " + m_fileName + " : " + std::strerror(error));
        return false;
    }
    m_endOffset = 0;
    m_state = Opened;
    return true;
}

// Repeats after short writes and interrupted calls until the whole block is out. A write of zero
// bytes counts as a full disk, which also keeps the loop from spinning. m_endOffset is left alone,
// so the file header can be rewritten at offset 0.
bool CORV_IVCSaver::writeAt(uint64_t offset, const unsigned char* data, size_t len)
{
    while (len) {
        const ssize_t n = ::pwrite(m_fd, data, len, off_t(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            fail(n < 0 ? errno : ENOSPC);
            return false;
        }
        data += n;
        len -= size_t(n);
        offset += uint64_t(n);
    }
    return true;
}

// Keeps the text of the first error, the likely cause of later ones. The flag makes writeRecord()
// refuse further records until the next open() and makes close() report the loss.
void CORV_IVCSaver::fail(int err)
{
    if (!m_writeFailed)
        m_writeError = std::strerror(err);
    m_writeFailed = true;
}

bool CORV_IVCSaver::writeRecord(const ORV_IVCPacket& header, const unsigned char* payload)
{
    if (m_writeFailed || m_fd < 0)
        return false;
    // Header and payload leave in one call, so a writer killed between
    // records leaves only whole records behind.
    unsigned char head[ORV_IVCPacket::kSize];
    header.Serialize(head);
    iovec parts[2] = {{head, sizeof head}, {const_cast<unsigned char*>(payload), payload ? header.length : 0}};
    size_t total = sizeof head + parts[1].iov_len;
    size_t done = 0;
    // Resumes a short write where it stopped. With a 100-byte payload the total is 116: if 10
    // bytes went out, the next call sends 6 header bytes and the payload; if 50 are out, it
    // continues at payload + 34 with 66 bytes.
    while (done < total) {
        ssize_t n = 0;
        if (done == 0) {
            n = ::pwritev(m_fd, parts, parts[1].iov_len ? 2 : 1, off_t(m_endOffset));
        } else if (done < sizeof head) {
            iovec rest[2] = {{head + done, sizeof head - done}, parts[1]};
            n = ::pwritev(m_fd, rest, parts[1].iov_len ? 2 : 1, off_t(m_endOffset + done));
        } else {
            n = ::pwrite(m_fd, payload + (done - sizeof head), total - done, off_t(m_endOffset + done));
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            fail(n < 0 ? errno : ENOSPC);
            return false;
        }
        done += size_t(n);
    }
    // Moves on only after a whole record, so the offset stays on a record boundary when a write
    // fails.
    m_endOffset += total;
    return true;
}

bool CORV_IVCSaver::writeBeginHeader()
{
    if (m_state != Opened)
        return false;
    unsigned char head[ORV_IVCFileHeader::kSize];
    // A default header is the provisional one, so a recording cut short can be recognised until
    // writeEndHeader() replaces it.
    ORV_IVCFileHeader().Serialize(head);
    if (!writeAt(0, head, sizeof head))
        return false;
    m_endOffset = sizeof head;
    ORV_IVCPacket record;
    record.kind = ORV_IVC_EXTERNAL_HEADER;
    record.value = -1;
    record.length = uint32_t(m_externalHeader.size());
    if (!writeRecord(record, m_externalHeader.data()))
        return false;
    // The first record after the external header: with an empty external header that is 32 + 16 =
    // 48.
    m_index[0] = m_endOffset;
    m_logicalEnd = m_endOffset;
    m_lastRecordTime = 0;
    m_currentSlot = 0;
    m_state = HeaderWritten;
    // The writer thread starts once the header is out: before that nothing
    // can be queued.
    if (m_queued)
        Run();
    return true;
}

// Called with the writer lock held. Stamps the record, updates the index, then writes the record
// or queues a copy of the data; false means it was not kept.
bool CORV_IVCSaver::savePacket(uint32_t kind, int32_t value, const unsigned char* data, uint32_t len, bool mayDrop)
{
    uint32_t t = 0;
    if (m_startTime != 0) {
        t = uint32_t(CORV_Time::GetTimestamp() - m_startTime);
        const int slot = int(t / kSlotMs);
        if (slot != m_currentSlot && t != 0) {
            // Slots skipped in silence point at the next record too: going from slot 1 to a packet
            // at 17000 ms, slot 3, sets entries 2 and 3. If this packet is then dropped,
            // m_logicalEnd stays put and the entries fit the next one accepted. Slots past the
            // table are not stored.
            const int last = std::min(slot, int(kMaxIndexEntries) - 1);
            for (int k = m_currentSlot + 1; k <= last; ++k)
                m_index[size_t(k)] = m_logicalEnd;
            m_currentSlot = slot;
        }
    }
    ORV_IVCPacket header;
    header.kind = kind;
    header.time = t;
    header.value = value;
    header.length = len;

    if (!m_queued) {
        if (!writeRecord(header, data))
            return false;
        m_logicalEnd = m_endOffset;
        m_lastRecordTime = t;
        return true;
    }
    {
        CORV_AutoLock guard(&m_queueLock);
        // External packets count towards the limit although they may exceed it, so they can cause
        // tunnel packets to be dropped. A batch already taken by the writer no longer counts.
        if (mayDrop && m_queuedBytes + len > kQueueByteLimit) {
            ++m_dropped;
            return false;
        }
        QueuedRecord& record = m_queue.emplace_back();
        record.header = header;
        if (len)
            record.payload.assign(data, data + len);
        m_queuedBytes += len;
    }
    // The writer thread may not have reached this record yet, so its end is computed here rather
    // than read from m_endOffset.
    m_logicalEnd += ORV_IVCPacket::kSize + len;
    m_lastRecordTime = t;
    m_wake.Set();
    return true;
}

// Writes the queue out. The queue lock is held only to take the waiting
// records, never while writing, so saving threads do not wait for the disk.
void CORV_IVCSaver::writePacketsFromQueue()
{
    for (;;) {
        std::deque<QueuedRecord> batch;
        {
            CORV_AutoLock guard(&m_queueLock);
            if (m_queue.empty())
                return;
            batch.swap(m_queue);
            m_queuedBytes = 0;
        }
        for (const QueuedRecord& record : batch)
            writeRecord(record.header, record.payload.data());
    }
}

// Writes the index record first and the file header last, so the header never refers to an index
// that is not there; if the index write fails, the provisional header stays.
bool CORV_IVCSaver::writeEndHeader()
{
    if (m_state != HeaderWritten && m_state != Recording)
        return false;
    if (m_writeFailed)
        return false;
    const std::vector<unsigned char> table = ORV_IVCIndex::Encode(m_index.data(), m_lastRecordTime);
    ORV_IVCPacket record;
    record.kind = ORV_IVC_INDEX;
    record.time = uint32_t(CORV_Time::GetTimestamp());
    record.value = -1;
    record.length = uint32_t(table.size());
    ORV_IVCFileHeader header;
    header.duration = m_lastRecordTime;
    // Taken before writeRecord() advances m_endOffset past the index. For a duration of 12000 ms
    // the index has 3 entries, so the end offset is 16 + 24 = 40 bytes further.
    header.indexOffset = m_endOffset;
    if (!writeRecord(record, table.data()))
        return false;
    header.endOffset = m_endOffset;
    unsigned char head[ORV_IVCFileHeader::kSize];
    header.Serialize(head);
    if (!writeAt(0, head, sizeof head))
        return false;
    m_state = Finalised;
    return true;
}

// Called with the writer lock held. MediaThread() takes only the queue lock, so the writer can
// finish its pass meanwhile. Stopping it first leaves this thread as the sole writer for the
// remaining records and the index.
bool CORV_IVCSaver::close()
{
    if (m_state == Closed && m_fd < 0)
        return true;
    if (m_queued && !Stop())
        return false;
    writePacketsFromQueue();
    writeEndHeader();
    // A failing ::close() can be the first sign of a lost write, so it counts as a write failure.
    if (m_fd >= 0 && ::close(m_fd) != 0)
        fail(errno);
    m_fd = -1;
    // The result and the reports are built before the name and the failure flag are reset.
    // m_dropped keeps its value until the next open(), so it can still be read after closing.
    const bool ok = !m_writeFailed;
    if (m_writeFailed)
        m_reports.push_back("Recording : writing " + m_fileName + " failed : " + m_writeError);
    if (m_dropped)
        m_reports.push_back("Recording : " + std::to_string(m_dropped.load()) + " tunnel packets of " + m_fileName +
                            " could not be kept");
    m_state = Closed;
    m_startTime = 0;
    m_fileName.clear();
    m_currentSlot = 0;
    m_lastRecordTime = 0;
    m_writeFailed = false;
    return ok;
}
