/*
 * Plays a movie in passes of one worker thread: a pass reads a packet from the reader into the
 * video or audio queue, hands out a queued packet that has fallen due, or both. Packets are first
 * only read ahead, until a queue is full or a stamp reaches kPrefillMs; then the clock is anchored
 * to the earliest queue head. An owner that paces itself takes the heads through GetVideoImage and
 * GetAudioSample instead. At the end of the file the queues drain before the movie loops or OnEnd
 * is called.
 */
#include "MovieSenderThread.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace {
constexpr long long kIdleMs = 5;
constexpr unsigned kDefaultVideoQueue = 40;
inline constexpr const char* kRewindError = "MovieSender rewind error, loop enabled.";
} // namespace

CORV_MovieSenderThread::CORV_MovieSenderThread(CORV_MovieReader* reader, IMovieReaderEvents* events,
                                               unsigned bufferLength, bool paced)
    : m_reader(reader), m_events(events), m_bufferLength(bufferLength), m_paced(paced)
{
    if (reader)
        m_packet.assign(bufferLength, 0);
}

CORV_MovieSenderThread::~CORV_MovieSenderThread() { Stop(); }

unsigned CORV_MovieSenderThread::VideoQueueFor(int frameRate)
{
    // About one second of pictures: 25 per second gives 25 entries, 60 is cut to 50, and an
    // unknown rate (0 or less) gives 40.
    return frameRate <= 0 ? kDefaultVideoQueue : std::min(unsigned(frameRate), kMaxQueue);
}

bool CORV_MovieSenderThread::Run()
{
    if (!m_reader || m_packet.empty())
        return false;
    // The queues are sized before the thread starts, because Resize discards whatever they hold.
    if (m_reader->HasAudio())
        m_audioQueue.Resize(kMaxQueue);
    if (m_reader->HasVideo())
        m_videoQueue.Resize(VideoQueueFor(m_reader->SourceFrameRate()));
    m_stopEvent.Reset();
    return CORV_MediaThread::Run();
}

bool CORV_MovieSenderThread::Stop()
{
    // Set before the base class stops the thread, so that the running pass finds it at its closing
    // check.
    m_stopEvent.Set();
    return CORV_MediaThread::Stop();
}

long long CORV_MovieSenderThread::headTime(CORV_CircularBuffer& queue)
{
    // 0 stands for an empty queue in all the pacing code, so a real stamp of 0 is reported as 1.
    if (queue.IsEmpty())
        return 0;
    const long long t = queue.GetFirstTimestamp();
    return t == 0 ? 1 : t;
}

bool CORV_MovieSenderThread::restart()
{
    // Called only when both queues and the held audio are empty, so nothing has to be discarded.
    // The clock is dropped because the stamps start over with the reopened file.
    m_prefilling = true;
    m_audioRefused = false;
    std::fill(m_packet.begin(), m_packet.end(), 0);
    m_clock = -1;
    return true;
}

CORV_MovieSenderThread::Pass CORV_MovieSenderThread::readOne()
{
    unsigned length = m_bufferLength;
    long long timestamp = 0;
    bool isVideo = false;
    const int result = m_reader->GetNextPacket(m_packet.data(), length, timestamp, isVideo);
    // A refused audio block has left its queue but still counts as undelivered, so the movie does
    // not end or loop before it is gone.
    const bool queuesEmpty = m_videoQueue.IsEmpty() && m_audioQueue.IsEmpty() && m_heldAudio.empty();
    if (result == CORV_MovieReader::kEndOfFile || result < 0) {
        if (!queuesEmpty) {
            if (result == CORV_MovieReader::kEndOfFile)
                return Pass::Paced; // drain what is queued
            CORV_Time::Sleep(kIdleMs);
            return Pass::Slept;
        }
        // A failure right after a rewind would rewind again for ever.
        const bool failedAfterRewind = result != CORV_MovieReader::kEndOfFile && m_deliveredSinceRewind == 0;
        if (m_events && m_events->GetMovieSenderLoop() && !(m_rewound && failedAfterRewind)) {
            if (m_reader->Rewind()) {
                m_rewound = true;
                m_deliveredSinceRewind = 0;
                restart();
                return Pass::Slept;
            }
            if (m_events)
                m_events->OnError(kRewindError);
        }
        if (m_events) {
            if (result == CORV_MovieReader::kEndOfFile)
                m_events->OnEnd();
            else
                m_events->OnError(m_reader->GetLastError().c_str());
        }
        return Pass::Ended;
    }
    if (result == CORV_MovieReader::kDelivered) {
        ++m_deliveredSinceRewind;
        CORV_CircularBuffer& queue = isVideo ? m_videoQueue : m_audioQueue;
        // MediaThread reads only while neither queue is full; on a full one this would overwrite
        // the oldest packet.
        queue.PutData(m_packet.data(), std::min(length, m_bufferLength), timestamp);
        // With pictures alone, stamped 0, 40, 80 and so on at 25 per second, the 25-entry queue
        // fills at stamp 960 and ends the prefill before 1001 is reached.
        if (queue.IsFull() || timestamp >= kPrefillMs)
            m_prefilling = false;
        if (!m_prefilling)
            return Pass::Paced;
    }
    // Reached when the reader had nothing yet, and after each packet stored while prefilling,
    // which must not start the clock.
    CORV_Time::Sleep(kIdleMs);
    return Pass::Slept;
}

bool CORV_MovieSenderThread::deliver(bool video)
{
    if (video) {
        unsigned length = m_bufferLength;
        long long t = 0;
        if (m_videoQueue.GetData(m_packet.data(), length, t) && m_events)
            m_events->OnVideoData(m_packet.data(), length);
        return true;
    }
    // The block moves out of the queue before it is offered, so after a refusal the same bytes are
    // offered again.
    if (m_heldAudio.empty()) {
        m_heldAudio.resize(m_bufferLength);
        unsigned length = m_bufferLength;
        if (!m_audioQueue.GetData(m_heldAudio.data(), length, m_heldAudioTime)) {
            m_heldAudio.clear();
            return true;
        }
        m_heldAudioLength = length;
    }
    if (m_events && !m_events->OnAudioData(m_heldAudio.data(), m_heldAudioLength))
        return false;
    m_heldAudio.clear();
    return true;
}

void CORV_MovieSenderThread::skipLate(long long now)
{
    long long t = 0;
    // The newest late picture still goes: it is the best there is while the
    // reader catches up.
    while (m_videoQueue.GetCount() > 1 && now - (m_clock + headTime(m_videoQueue)) > kLateMs) {
        // Zero room makes the copy fail, yet GetData still removes the head.
        unsigned room = 0; // taken unread
        m_videoQueue.GetData(m_packet.data(), room, t);
        ++m_skipped;
    }
    for (;;) {
        // The held block is older than anything in the audio queue, so it is judged first. Unlike
        // pictures, even the last late block is dropped.
        if (!m_heldAudio.empty()) {
            if (now - (m_clock + std::max(m_heldAudioTime, 1LL)) <= kLateMs)
                break;
            m_heldAudio.clear();
            m_audioRefused = false;
        } else if (!m_audioQueue.IsEmpty() && now - (m_clock + headTime(m_audioQueue)) > kLateMs) {
            unsigned room = 0;
            m_audioQueue.GetData(m_packet.data(), room, t);
        } else {
            break;
        }
        ++m_skipped;
    }
}

bool CORV_MovieSenderThread::due()
{
    if (m_prefilling || m_clock < 0)
        return false;
    const long long video = headTime(m_videoQueue);
    const long long audio = m_heldAudio.empty() ? headTime(m_audioQueue) : std::max(m_heldAudioTime, 1LL);
    const long long now = Clock().Now();
    // Refused audio does not count as due; otherwise it would keep the thread from reading ahead
    // for as long as the endpoint is full.
    return (video && m_clock + video <= now) || (audio && !m_audioRefused && m_clock + audio <= now);
}

void CORV_MovieSenderThread::pace()
{
    long long video = headTime(m_videoQueue);
    long long audio = m_heldAudio.empty() ? headTime(m_audioQueue) : std::max(m_heldAudioTime, 1LL);
    if (video == 0 && audio == 0)
        return;
    // Each packet is due at its time stamp from the moment the first one
    // went: waits that come late or short do not add up over the movie, and
    // what a stall made late is skipped rather than sent behind the clock.
    const long long now = Clock().Now();
    // The earliest head becomes due at once: at 5000, with video at 1 and audio at 21, the clock
    // is 4999 and the audio is due at 5020.
    if (m_clock < 0)
        m_clock = now - (video == 0 ? audio : audio == 0 ? video : std::min(video, audio));
    skipLate(now);
    video = headTime(m_videoQueue);
    audio = m_heldAudio.empty() ? headTime(m_audioQueue) : std::max(m_heldAudioTime, 1LL);
    if (video == 0 && audio == 0)
        return;
    const long long videoDue = video ? m_clock + video : LLONG_MAX;
    const long long audioDue = audio ? m_clock + audio : LLONG_MAX;
    // Audio that the endpoint refused waits at the head while the audio
    // sender drains its buffer; pictures do not wait behind it, and audio
    // that nobody takes grows late and is skipped.
    if (audioDue <= now && (video == 0 || audioDue <= videoDue + (m_audioRefused ? kIdleMs : 0))) {
        // A refusal falls through instead of returning, so a picture that is due still goes in
        // this pass.
        m_audioRefused = !deliver(false);
        if (!m_audioRefused)
            return;
    }
    if (videoDue <= now) {
        deliver(true);
        ++m_sentPictures;
        if (now - videoDue > kOnTimeMs)
            ++m_latePictures;
        m_mostLateMs = std::max(m_mostLateMs.load(), now - videoDue);
        return;
    }
    // Refused audio is already past its time and gives no moment to wait for, so it is retried
    // after kIdleMs, or sooner if a picture falls due.
    const long long next = std::min(videoDue, m_audioRefused ? now + kIdleMs : audioDue);
    Clock().Wait(m_stopEvent, std::max(next - now, 1LL));
}

int CORV_MovieSenderThread::MediaThread()
{
    if (!m_reader)
        return kStopWorker;
    // What is due goes before the next read: reading decodes a packet,
    // which would make the due one late by as long as that takes.
    const bool full = m_videoQueue.IsFull() || m_audioQueue.IsFull();
    const Pass pass = full || (m_paced && due()) ? Pass::Paced : readOne();
    // The events have already had OnEnd or OnError from readOne; leaving here keeps the stop check
    // below from reporting a second end.
    if (pass == Pass::Ended)
        return kStopWorker;
    if (pass == Pass::Paced) {
        if (m_paced)
            pace();
        else
            CORV_Time::Sleep(kIdleMs);
    }
    if (m_stopEvent.Check()) {
        if (m_events)
            m_events->OnEnd();
        return kStopWorker;
    }
    return 0;
}

bool CORV_MovieSenderThread::GetVideoImage(unsigned char* data, unsigned& length, long long& timestamp)
{
    // The owner must pass room for a whole picture in length: a head that does not fit is removed
    // from the queue all the same.
    if (m_prefilling || m_paced)
        return false;
    return m_videoQueue.GetData(data, length, timestamp);
}

bool CORV_MovieSenderThread::GetAudioSample(unsigned char* data, unsigned& length, long long& timestamp)
{
    if (m_prefilling || m_paced)
        return false;
    return m_audioQueue.GetData(data, length, timestamp);
}
