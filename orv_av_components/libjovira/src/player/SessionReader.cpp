/*
 * Plays a recorded session file back into a tunnel at the pace it was recorded. SetFile checks the
 * file and remembers its path; Run starts a thread that opens the file again, reads packet after
 * packet, hands tunnel packets to the tunnel and external ones to the listeners, and waits between
 * them by their recorded times. Host calls and the thread meet in a few fields under m_seekLock:
 * Seek only leaves a slot number there, which the thread picks up later. The clock is m_startTime,
 * the timestamp at which position 0 would have played, with 0 meaning that playback has not
 * started yet.
 */
#include "SessionReader.h"

#include "CTunnel.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Reads exactly n bytes; false on an error or a short read.
bool readFully(int fd, void* buffer, size_t n)
{
    // A read may deliver less than asked for, so the loop goes on until n is used up. End of file
    // gives 0 and counts as failure; a signal's EINTR is retried.
    auto* p = static_cast<unsigned char*>(buffer);
    while (n > 0) {
        const ssize_t got = ::read(fd, p, n);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        p += got;
        n -= size_t(got);
    }
    return true;
}

bool readRecordHeader(int fd, ORV_IVCPacket& record)
{
    unsigned char bytes[ORV_IVCPacket::kSize];
    if (!readFully(fd, bytes, sizeof bytes))
        return false;
    record = ORV_IVCPacket::Parse(bytes);
    return true;
}

bool seekTo(int fd, uint64_t position)
{
    // Offsets come from the file as unsigned 64-bit values. One above INT64_MAX would turn
    // negative as off_t, so it is refused with the errno that lseek itself gives for a bad offset.
    if (position > uint64_t(INT64_MAX)) {
        errno = EINVAL;
        return false;
    }
    return ::lseek(fd, off_t(position), SEEK_SET) == off_t(position);
}

// Owns the descriptor, so every early return closes it. It is not copyable because two owners
// would close the same number twice.
class File {
public:
    explicit File(const std::string& path) : m_fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~File()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    int fd() const { return m_fd; }

private:
    int m_fd;
};

} // namespace

CORV_SessionReader::CORV_SessionReader(std::shared_ptr<CORV_Tunnel> tunnel) : m_tunnel(std::move(tunnel))
{
    // A set m_runEvent means "not paused", so a new reader plays as soon as it is run.
    m_runEvent.Set();
}

// Stops here, while the members that MediaThread works on still exist.
CORV_SessionReader::~CORV_SessionReader() { Stop(); }

std::string CORV_SessionReader::GetLastError()
{
    // Returns a copy made under the lock, since the playing thread may replace the text at any
    // moment.
    std::lock_guard guard(m_errorLock);
    return m_lastError;
}

void CORV_SessionReader::setError(const std::string& text)
{
    std::lock_guard guard(m_errorLock);
    m_lastError = text;
}

// Returns false so that a failing step can record its text and leave in one statement.
bool CORV_SessionReader::fail(const char* text)
{
    setError(text);
    return false;
}

// ------------------------------------------------------------- events

void CORV_SessionReader::SetSessionEvents(IORV_SessionReaderEvents* events) { m_sink.Set(events); }

void CORV_SessionReader::SetSessionEvents(IORV_SessionReaderEvents2* events) { m_sink.Set(events); }

void CORV_SessionReader::RemoveEvents() { m_sink.Remove(); }

void CORV_SessionReader::notifyEnd()
{
    m_sink.Raise([](IORV_SessionReaderEvents* events, IORV_SessionReaderEvents2* record) {
        if (events)
            events->OnEnd();
        if (record)
            if (auto f = record->OnEnd.load())
                f();
    });
}

void CORV_SessionReader::notifyExternalData(const char* data, unsigned long length)
{
    // The data lies in m_payload, which the next read overwrites, so a listener has to copy what
    // it wants to keep.
    m_sink.Raise([&](IORV_SessionReaderEvents* events, IORV_SessionReaderEvents2* record) {
        if (events)
            events->OnExternalData(data, length);
        if (record)
            if (auto f = record->OnExternalData.load())
                f(reinterpret_cast<const unsigned char*>(data), static_cast<int>(length));
    });
}

// ------------------------------------------------------------- reading

bool CORV_SessionReader::readHeader(int fd, Recording& out)
{
    // Reads the file header, the external header record and the index, then leaves the file at the
    // first packet. SetFile and openPass both come through here, so listeners get the external
    // header once when the file is set and again on each run.
    unsigned char bytes[ORV_IVCFileHeader::kSize];
    if (!readFully(fd, bytes, sizeof bytes))
        return fail("Reading file header error.");
    if (!ORV_IVCFileHeader::Parse(bytes, out.header))
        return fail("Invalid file header.");
    if (out.header.version != ORV_IVCFileHeader::kVersion)
        return fail("Invalid file version.");

    ORV_IVCPacket record;
    if (!readRecordHeader(fd, record))
        return fail("Reading file external header error.");
    if (record.kind != ORV_IVC_EXTERNAL_HEADER)
        return fail("External header type error.");
    if (record.length > 0) {
        // The length comes from the file and is checked against a limit before memory is reserved
        // for it.
        if (record.length > kMaxIndexBytes || !m_payload.Reserve(record.length) ||
            !readFully(fd, m_payload.data(), record.length))
            return fail("Reading external header error.");
        notifyExternalData(reinterpret_cast<const char*>(m_payload.data()), record.length);
    }

    // The index is found through the header's offset, so the position of the first packet is kept
    // here and restored after the index is read.
    const off_t records = ::lseek(fd, 0, SEEK_CUR);
    if (records < 0)
        return fail("Reading file index error.");
    if (!seekTo(fd, out.header.indexOffset))
        return fail(errno == EBADF ? "EBADF Seeking to index error." : "EINVAL Seeking to index error.");
    if (!readRecordHeader(fd, record))
        return fail("Reading file index error.");
    if (record.kind != ORV_IVC_INDEX)
        return fail("Index error. Use Pavento utility to correct session file and retry playing.");
    if (record.length > kMaxIndexBytes)
        return fail("Creating file index buffer error.");
    std::vector<unsigned char> index(record.length);
    if (!readFully(fd, index.data(), index.size()))
        return fail("Reading file indexes error.");
    out.index = ORV_IVCIndex::Parse(index.data(), record.length);
    if (::lseek(fd, records, SEEK_SET) != records)
        return fail("Rewining file index error.");
    return true;
}

bool CORV_SessionReader::readPacket(int fd, ORV_IVCPacket& record)
{
    if (!readRecordHeader(fd, record))
        return fail("Reading file error.");
    // Any other record kind ends playback with an error, which lets play() treat everything that
    // is not a tunnel packet as external data.
    if (record.length == 0 || record.length > ORV_IVCPacket::kMaxPayload ||
        (record.kind != ORV_IVC_TUNNEL_PACKET && record.kind != ORV_IVC_EXTERNAL_PACKET))
        return fail("Read Packet header error: header not valid.");
    if (!m_payload.Reserve(record.length))
        return fail("Creating packet buffer.");
    if (!readFully(fd, m_payload.data(), record.length))
        return fail("Reading file error.");
    return true;
}

// ------------------------------------------------------------- control

bool CORV_SessionReader::SetFile(const char* path)
{
    if (IsRunning())
        return false;
    // A null path becomes an empty one, which open refuses, so the assignment to m_path below is
    // never reached with null.
    File file(path ? path : "");
    if (file.fd() < 0)
        return fail("Opening session file error.");
    // Filled locally and moved in at the end: a file that fails the checks leaves the previous
    // recording in place.
    Recording recording;
    if (!readHeader(file.fd(), recording))
        return false;
    CORV_AutoLock lock(&m_seekLock);
    m_path = path;
    m_duration = recording.header.duration;
    m_recording = std::move(recording);
    return true;
}

bool CORV_SessionReader::Run()
{
    if (IsRunning())
        return true;
    {
        CORV_AutoLock lock(&m_seekLock);
        if (m_path.empty())
            return fail("session file was not openned.");
        m_stopEvent.Reset();
        // Drops a seek made before Run; only one made afterwards counts. The pause state is not
        // reset and carries over into the new run.
        m_pendingSlot = -1;
        m_startTime = 0;
        m_playTime = 0;
    }
    return CORV_MediaThread::Run();
}

bool CORV_SessionReader::Stop()
{
    // The event has to be set before the base class stops the thread, as it is what ends the waits
    // in play() and pace().
    if (IsRunning())
        m_stopEvent.Set();
    return CORV_MediaThread::Stop();
}

void CORV_SessionReader::Pause()
{
    // Toggled under the seek lock so that two toggles never interleave.
    CORV_AutoLock lock(&m_seekLock);
    if (m_runEvent.Check())
        m_runEvent.Reset();
    else
        m_runEvent.Set();
}

bool CORV_SessionReader::IsPaused() { return !m_runEvent.Check(); }

bool CORV_SessionReader::Seek(long long ms)
{
    CORV_AutoLock lock(&m_seekLock);
    if (ms < 0 || ms > static_cast<long long>(m_duration.load()))
        return false;
    // Only notes the target, rounded down to the start of its slot; a second call before the
    // thread acts replaces the first. The thread moves the file after the packet in hand, so a
    // seek made during a pause takes effect once playback resumes.
    m_pendingSlot = ms / ORV_IVCIndex::kSlotMs;
    return true;
}

long long CORV_SessionReader::GetPlayTime()
{
    const bool playing = IsRunning() && !IsPaused();
    CORV_AutoLock lock(&m_seekLock);
    if (!playing)
        return m_playTime;
    // A seek not yet carried out already reports its target, so the position does not jump back
    // for a moment.
    if (m_pendingSlot >= 0)
        return m_pendingSlot * ORV_IVCIndex::kSlotMs;
    if (m_startTime)
        return CORV_Time::GetTimestamp() - m_startTime;
    return m_playTime;
}

// ------------------------------------------------------------- thread

bool CORV_SessionReader::moveToSlot(int fd, long long slot)
{
    // The index holds one file offset per slot. The callers check the slot against the index size
    // first.
    return seekTo(fd, m_recording.index[size_t(slot)]);
}

bool CORV_SessionReader::doSeek(int fd)
{
    {
        CORV_AutoLock lock(&m_seekLock);
        if (m_pendingSlot < 0 || size_t(m_pendingSlot) >= m_recording.index.size())
            return false;
        // A failed move leaves the file where it was: the next read decides.
        moveToSlot(fd, m_pendingSlot);
        m_playTime = m_pendingSlot * ORV_IVCIndex::kSlotMs;
        // Sets the clock back by the new position: sought to 60000 at timestamp 100000, it becomes
        // 40000, and pace() then measures 60000 as played.
        m_startTime = CORV_Time::GetTimestamp() - m_playTime;
        m_pendingSlot = -1;
    }
    // Called after the lock is released, so the tunnel never runs under m_seekLock.
    if (m_tunnel)
        m_tunnel->Flush();
    return true;
}

bool CORV_SessionReader::pace(int fd, uint32_t time)
{
    long long ahead;
    {
        CORV_AutoLock lock(&m_seekLock);
        // The packet's time is compared with the time played so far. With 5000 played, a packet at
        // 5040 waits 40 ms and one at 4990 does not wait.
        m_playTime = CORV_Time::GetTimestamp() - m_startTime;
        ahead = static_cast<long long>(time) - m_playTime;
    }
    if (ahead <= 0)
        return true;
    // For 2500 ms ahead the loop waits twice and drops the last 500; exactly 1000 is still waited
    // in one piece below.
    if (ahead > 1000) {
        // A long gap: steps of a second, a seek cutting it short; what is
        // left under a second is skipped.
        while (ahead > 999) {
            if (waitForStop(1000))
                return false;
            ahead -= 1000;
            if (doSeek(fd))
                break;
        }
        return true;
    }
    return !waitForStop(ahead);
}

bool CORV_SessionReader::openPass(int fd)
{
    Recording recording;
    if (fd < 0 || !readHeader(fd, recording)) {
        if (fd < 0)
            setError("Opening session file error.");
        return false;
    }
    CORV_AutoLock lock(&m_seekLock);
    // Replaced under the lock because host calls may read it meanwhile; play() reads the header
    // without the lock, as this thread is the only writer while it runs.
    m_recording = std::move(recording);
    m_duration = m_recording.header.duration;
    m_startTime = 0;
    // A seek made since Run starts there, without the pre-roll.
    if (m_pendingSlot >= 0 && size_t(m_pendingSlot) < m_recording.index.size()) {
        if (!moveToSlot(fd, m_pendingSlot))
            return false;
        m_playTime = m_pendingSlot * ORV_IVCIndex::kSlotMs;
        m_startTime = CORV_Time::GetTimestamp() - m_playTime;
        m_pendingSlot = -1;
    }
    return true;
}

void CORV_SessionReader::play(int fd)
{
    unsigned messages = 0;
    bool paused = false;
    ORV_IVCPacket record;
    while (!m_stopEvent.Check()) {
        if (!m_runEvent.Check()) {
            paused = true;
            // The wait is limited so that the loop condition keeps being checked and Stop works
            // during a pause.
            if (!m_runEvent.Wait(200))
                continue;
        }
        if (paused) {
            paused = false;
            CORV_AutoLock lock(&m_seekLock);
            // Moves the clock on by the length of the pause. Paused at 5000 and resumed at
            // timestamp 90000, it becomes 85000; otherwise the packets that fell due meanwhile
            // would all go out at once.
            if (m_startTime)
                m_startTime = CORV_Time::GetTimestamp() - m_playTime;
        }
        if (!readPacket(fd, record))
            break;
        const auto* payload = m_payload.data();
        if (record.kind == ORV_IVC_TUNNEL_PACKET) {
            bool started;
            {
                CORV_AutoLock lock(&m_seekLock);
                started = m_startTime != 0;
            }
            if (!started) {
                // The first tunnel packet waits for the pre-roll, and the clock starts only after
                // it, so the pre-roll does not count as played time.
                if (waitForStop(kPreRollMs))
                    break;
                CORV_AutoLock lock(&m_seekLock);
                m_startTime = CORV_Time::GetTimestamp();
            }
            // The packet goes out first and the wait for its time follows, holding back the next
            // one. The port is the low 16 bits of the record's value.
            if (m_tunnel)
                m_tunnel->SendToTunnelStack(payload, int(record.length), uint16_t(record.value & 0xFFFF));
            if (!pace(fd, record.time))
                break;
        } else {
            notifyExternalData(reinterpret_cast<const char*>(payload), record.length);
            // The second external packet of a run toggles the pause. The count is not reset when
            // the file loops, so this happens once per run.
            if (++messages == 2)
                Pause();
        }
        doSeek(fd);
        const off_t position = ::lseek(fd, 0, SEEK_CUR);
        // The packets end where the index begins. Without this test the next read would meet the
        // index record and report an error at every normal end.
        if (position >= 0 && uint64_t(position) >= m_recording.header.indexOffset) {
            if (!m_loop)
                break;
            {
                CORV_AutoLock lock(&m_seekLock);
                // Looping is a seek to slot 0, which also resets the clock and flushes the tunnel.
                m_pendingSlot = 0;
            }
            doSeek(fd);
        }
    }
}

int CORV_SessionReader::MediaThread()
{
    std::string path;
    {
        CORV_AutoLock lock(&m_seekLock);
        path = m_path;
    }
    {
        // The inner block closes the file before the end is announced.
        File file(path);
        if (openPass(file.fd()))
            play(file.fd());
    }
    {
        CORV_AutoLock lock(&m_seekLock);
        m_playTime = 0;
    }
    m_payload = {};
    // Listeners hear of an end that came by itself, including a failed open or read, but not of
    // one asked for through Stop.
    if (!m_stopEvent.Check())
        notifyEnd();
    return kStopWorker;
}
