// A capture or playback stream on the shared connection that calls its data
// handler with whole periods of a fixed size on a thread of its own, the way
// a device's I/O thread does: captured periods to read, playback periods to
// fill. The handler runs with no lock held; it must not stop or close its own
// stream.
//
// A capture stream runs on a connection of its own (see Connection::Own),
// a playback stream on the connection it is given. Both directions ask the
// server for a call's latency: periods × period in
// the playback buffer, one period per capture fragment. A capture reader that
// falls behind never delivers more than a bounded backlog: what waits beyond
// it is dropped, oldest first, and counted. Only a reader that is away counts
// as behind: one that sits in its handler longer than the bound lasts. The
// bound is then kept as each fragment arrives, on PulseAudio's mainloop
// thread, however long the reader stays away, so the client library's own
// queue never fills (a full one loses the newest fragments unseen). A reader
// that waits for audio is never behind: a burst of fragments that a late
// mainloop thread brings at once is all delivered, back to back.
//
// The latency given with each period is counted from what is really held,
// not interpolated from the last timing update, which lags the audio by
// however late that update came: the device's own latency as the server last reported it, plus, for a
// capture, what was received and still waits behind the period, and for
// playback, what the server holds and has not asked for yet.
#pragma once

#include "PulseConnection.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace orv::pulse {

struct StreamConfig {
    bool input = false;
    std::string device;             // server name of the sink or source; empty: the default
    bool followMoves = true;        // false: the stream ends when its device goes away
    bool floatSamples = false;      // 32-bit float, else signed 16-bit
    std::uint32_t rate = 48000;
    std::uint32_t channels = 1;
    std::uint32_t periodFrames = 480;
    std::uint32_t periods = 3;
    // Capture: frames that may wait behind the period being delivered; more
    // are dropped, oldest first. 0: periods × periodFrames.
    std::uint32_t maxBacklogFrames = 0;
    const char* streamName = "Orvanta";
};

class Stream {
public:
    // `data` gets interleaved samples: read them (capture) or fill them
    // (playback; they arrive zeroed). `moved` runs on the notifier thread
    // when the server moved the stream to another device.
    using DataHandler = std::function<void(void* samples, std::uint32_t frames)>;
    using MovedHandler = std::function<void()>;

    Stream(std::shared_ptr<Connection> connection, StreamConfig config, DataHandler data, MovedHandler moved);
    ~Stream();
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    // Connects the stream (corked); false with an error text when the device
    // does not exist or the server refuses.
    bool Open(std::string& error);
    bool Start();
    void Stop();
    bool IsRunning() const { return running_; }

    const StreamConfig& Config() const { return config_; }
    // The server's buffer as granted: frames per period and period count.
    std::uint32_t GrantedPeriodFrames() const { return grantedPeriod_; }
    std::uint32_t GrantedPeriods() const { return grantedPeriods_; }
    // The server name of the device the stream runs on now.
    std::string DeviceName();

    // The latency with the period last handed to the data handler, in
    // microseconds: playback, how long until its first frame is heard;
    // capture, how long ago the frame after its last one was captured.
    // -1 before the first period.
    std::int64_t LatencyUs() const { return latencyUs_.load(std::memory_order_relaxed); }
    // Capture: frames dropped as backlog since the stream was opened.
    std::uint64_t DroppedFrames() const { return droppedFrames_.load(std::memory_order_relaxed); }
    // Capture: frames dropped as backlog by every stream of this process.
    static std::uint64_t DroppedFramesInProcess();
    // Playback: frames whose time passed while the stream ran dry, since it
    // was opened. The stream plays on through them, as a device does, and
    // does not ask the data handler for them: what it hands over next is
    // heard that many frames after the end of what it handed over before.
    std::uint64_t SkippedFrames() const { return skippedFrames_.load(std::memory_order_relaxed); }
    std::uint32_t MaxBacklogFrames() const;

private:
    void Run();
    void RunCapture();
    void RunPlayback();
    void Close();
    // With the mainloop lock held.
    void UpdateLatency();
    // Playback, with the mainloop lock held: the bytes the server played
    // past what was written (it ran dry), frame-aligned; 0 when it did not.
    std::size_t Overrun();
    std::size_t Readable();
    void DropBacklog();
    void CountDropped(std::size_t bytes);
    // Moves up to `room` bytes of the oldest waiting audio to `out`; 0 when
    // nothing waits, -1 when the stream failed.
    long Take(std::uint8_t* out, std::size_t room);

    std::shared_ptr<Connection> connection_;
    StreamConfig config_;
    DataHandler data_;
    MovedHandler moved_;
    pa_stream* stream_ = nullptr;
    std::size_t frameBytes_ = 0;
    std::vector<std::uint8_t> period_;      // one period, preallocated
    // Capture, under the mainloop lock: the rest of a fragment whose start
    // went into a period, older than anything the library still holds. The
    // reader never keeps a fragment peeked while it runs its handler, so the
    // mainloop thread may drop fragments meanwhile.
    std::vector<std::uint8_t> carry_;       // the bound's size, preallocated
    std::size_t carryAt_ = 0;
    std::size_t carryLen_ = 0;
    std::uint64_t backlogDrops_ = 0;        // times backlog was dropped
    // When the reader went into its handler (steady clock, ns); 0 while it
    // takes audio or waits for it.
    std::int64_t readerAwaySinceNs_ = 0;
    std::uint32_t grantedPeriod_ = 0;
    std::uint32_t grantedPeriods_ = 0;
    std::atomic<std::int64_t> latencyUs_{-1};
    std::atomic<std::uint64_t> droppedFrames_{0};
    std::atomic<std::uint64_t> skippedFrames_{0};
    std::atomic<bool> running_{false};
    std::atomic<bool> quit_{false};
    std::thread thread_;
    // Shared with the stream's notices so a late notice finds it closed.
    struct Alive {
        std::mutex mutex;
        bool alive = true;
    };
    std::shared_ptr<Alive> alive_ = std::make_shared<Alive>();
    // What the server's moved callback gets; lives as long as stream_.
    struct MovedNotice {
        Connection* connection;
        std::shared_ptr<Alive> alive;
        MovedHandler* handler;
    };
    std::unique_ptr<MovedNotice> movedNotice_;
};

}  // namespace orv::pulse
