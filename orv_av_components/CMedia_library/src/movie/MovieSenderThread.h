// The movie sender thread: reads the movie ahead into a video and an audio
// queue and releases their packets to the endpoint at the pace of their time
// stamps, the first second queued before pacing starts.
#pragma once

#include "MovieReader.h"
#include "ORV_Buffer.h"
#include "ORV_Wait.h"

#include <atomic>
#include <memory>
#include <vector>

class CORV_MovieSenderThread : public CORV_MediaThread {
public:
    // Queued before pacing starts: time stamps below this, in ms.
    static constexpr long long kPrefillMs = 1001;
    static constexpr unsigned kMaxQueue = 50;
    // A packet due longer ago than this is skipped: after a stall the movie
    // goes on from where its own clock is, not from where it stopped.
    static constexpr long long kLateMs = 200;

    CORV_MovieSenderThread(CORV_MovieReader* reader, IMovieReaderEvents* events, unsigned bufferLength, bool paced);
    ~CORV_MovieSenderThread() override;

    bool Run() override;
    // Ends the thread after its pass; the events get OnEnd. From the
    // thread's own callback it only asks, and the owner deletes it later.
    bool Stop() override;
    int MediaThread() override;
    // Packets skipped for being late, pictures and sample blocks together.
    unsigned SkippedPackets() const { return m_skipped; }
    // A picture handed on more than this after its time is off its grid.
    static constexpr long long kOnTimeMs = 8;
    // Pictures handed on, those of them off their grid, and how late the
    // latest one came (ms).
    unsigned SentPictures() const { return m_sentPictures; }
    unsigned LatePictures() const { return m_latePictures; }
    long long MostLateMs() const { return m_mostLateMs; }

    // The queues' heads for an owner that paces itself; false while
    // prefilling or when the thread paces.
    bool GetVideoImage(unsigned char* data, unsigned& length, long long& timestamp);
    bool GetAudioSample(unsigned char* data, unsigned& length, long long& timestamp);

    // Entries of each queue, fixed when the thread starts.
    unsigned VideoQueueSize() const { return m_videoQueue.GetCapacity(); }
    unsigned AudioQueueSize() const { return m_audioQueue.GetCapacity(); }
    // Queue entries for a source frame rate.
    static unsigned VideoQueueFor(int frameRate);

private:
    enum class Pass { Paced, Slept, Ended };
    Pass readOne();
    void pace();
    // Whether a queue's head is due now (pacing has started).
    bool due();
    // Delivers a queue's head; false when the events refused it (audio that
    // does not fit yet), which keeps it at the head.
    bool deliver(bool video);
    bool restart();
    void skipLate(long long now);
    long long headTime(CORV_CircularBuffer& queue);

    CORV_MovieReader* m_reader;
    IMovieReaderEvents* m_events;
    std::vector<unsigned char> m_packet;
    unsigned m_bufferLength;
    // Engine time at which time stamp 0 is due; -1 until the first packet.
    long long m_clock = -1;
    std::atomic<unsigned> m_skipped{0};
    std::atomic<unsigned> m_sentPictures{0};
    std::atomic<unsigned> m_latePictures{0};
    std::atomic<long long> m_mostLateMs{0};
    CORV_Event m_stopEvent{true};
    bool m_prefilling = true;
    bool m_paced;
    CORV_CircularBuffer m_videoQueue{kMaxQueue};
    CORV_CircularBuffer m_audioQueue{kMaxQueue};
    // An audio head the endpoint refused, kept for the next pass.
    std::vector<unsigned char> m_heldAudio;
    unsigned m_heldAudioLength = 0;
    long long m_heldAudioTime = -1;
    bool m_audioRefused = false;
    // Whether the file was reopened for a loop, and what came since.
    bool m_rewound = false;
    long long m_deliveredSinceRewind = 0;
};
