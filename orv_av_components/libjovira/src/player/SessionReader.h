// The session player: replays a ".ivc" recording into a tunnel's receiving
// side at the pace it was recorded, so that the ordinary receivers decode and
// render it, and hands every recorded conference message to the host. The
// host pauses, seeks, loops and stops it; one pass of the thread plays the
// recording once (or for ever with the loop set).
#pragma once

#include "IVCFormat.h"
#include "ORV_EngineServices.h"
#include "ORV_EventSink.h"
#include "ORV_Wait.h"
#include "rtpbytes.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CORV_Tunnel;

// The player's notifications for an owner inside the engine.
class IORV_SessionReaderEvents {
public:
    virtual ~IORV_SessionReaderEvents() = default;
    virtual void OnStart() {} // never called
    virtual void OnEnd() = 0;
    virtual void OnExternalData(const char* data, unsigned long length) = 0;
};

class CORV_SessionReader : public CORV_MediaThread {
public:
    static constexpr long long kPreRollMs = 2000;
    // The longest index and external header taken: a full day of slots.
    static constexpr uint32_t kMaxIndexBytes = ORV_IVCIndex::kMaxEntries * 8;

    // Without a tunnel the player only reads headers (the length of a file).
    explicit CORV_SessionReader(std::shared_ptr<CORV_Tunnel> tunnel);
    ~CORV_SessionReader() override;

    // Refused while the thread runs. Opens the path and checks its header,
    // external header and index; false with the reason in GetLastError().
    bool SetFile(const char* path);
    // True at once when running; false without a file.
    bool Run() override;
    // Ends playback without an end notification.
    bool Stop() override;
    // Toggles between playing and paused.
    void Pause();
    bool IsPaused();
    // Accepted for 0 <= ms <= the duration; the thread jumps to the index
    // slot of ms (a seek made before Run is dropped by Run).
    bool Seek(long long ms);
    long long GetPlayTime();
    void SetLoop(bool loop) { m_loop = loop; }
    bool GetLoop() const { return m_loop; }
    // The recording's duration in ms after a successful SetFile.
    uint32_t GetTimeLength() const { return m_duration.load(); }
    std::string GetLastError();

    void SetSessionEvents(IORV_SessionReaderEvents* events);
    void SetSessionEvents(IORV_SessionReaderEvents2* events);
    // Clears both; once it returns no notification runs or starts (from a
    // notification itself it only clears them).
    void RemoveEvents();

    int MediaThread() override;

protected:
    // Every wait of the pacing and the pre-roll: true when the stop event
    // came within ms.
    virtual bool waitForStop(long long ms) { return m_stopEvent.Wait(ms); }

private:
    struct Recording {
        ORV_IVCFileHeader header;
        std::vector<uint64_t> index;
    };

    // The header checks, shared by SetFile and the thread: on success the
    // file stands on the first record after the external header.
    bool readHeader(int fd, Recording& out);
    bool readPacket(int fd, ORV_IVCPacket& record);
    bool fail(const char* text);
    void setError(const std::string& text);
    // Moves the file to an index slot; false when the move failed.
    bool moveToSlot(int fd, long long slot);
    bool doSeek(int fd);
    // Waits while the packet at `time` is ahead; false on the stop event.
    bool pace(int fd, uint32_t time);
    // Step 1 and 2 of a pass: the file's header read again and a seek made
    // since Run applied. False ends the pass.
    bool openPass(int fd);
    // Plays records until the end, a failure or the stop event.
    void play(int fd);

    void notifyEnd();
    void notifyExternalData(const char* data, unsigned long length);

    std::shared_ptr<CORV_Tunnel> m_tunnel;
    orv::rtp::AlignedBytes m_payload; // the thread's own after Run
    CORV_Event m_stopEvent{true};
    CORV_Event m_runEvent{true};

    // Guards everything up to m_playTime (a leaf).
    CORV_CriticalSection m_seekLock;
    std::string m_path;
    Recording m_recording;
    long long m_pendingSlot = -1;
    long long m_startTime = 0; // 0: not started
    long long m_playTime = 0;

    std::atomic<uint32_t> m_duration{0};
    std::atomic<bool> m_loop{false};

    // The owner's listener and the host's record.
    CORV_EventSink<IORV_SessionReaderEvents, IORV_SessionReaderEvents2> m_sink;

    std::mutex m_errorLock;
    std::string m_lastError;
};
