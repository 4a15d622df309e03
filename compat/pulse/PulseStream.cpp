#include "PulseStream.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace orv::pulse {

namespace {

// The largest fragment the client library hands over at once: one memory
// pool block. The carried rest of a fragment is at most that.
constexpr std::size_t kLargestFragmentBytes = 64 * 1024;

std::atomic<std::uint64_t> g_droppedInProcess{0};

std::int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void SignalMainloop(pa_threaded_mainloop* m) { pa_threaded_mainloop_signal(m, 0); }

void OperationDone(pa_stream*, int, void* m) { SignalMainloop(static_cast<pa_threaded_mainloop*>(m)); }

}  // namespace

Stream::Stream(std::shared_ptr<Connection> connection, StreamConfig config, DataHandler data, MovedHandler moved)
    : connection_(std::move(connection)), config_(std::move(config)), data_(std::move(data)), moved_(std::move(moved)) {}

Stream::~Stream() {
    Stop();
    {
        std::lock_guard<std::mutex> lock(alive_->mutex);
        alive_->alive = false;
    }
    Close();
}

bool Stream::Open(std::string& error) {
    if (stream_) return true;
    if (config_.channels == 0 || config_.channels > PA_CHANNELS_MAX || config_.rate == 0 || config_.periodFrames == 0) {
        error = "Invalid stream format.";
        return false;
    }
    pa_sample_spec spec{config_.floatSamples ? PA_SAMPLE_FLOAT32LE : PA_SAMPLE_S16LE, config_.rate,
                        static_cast<std::uint8_t>(config_.channels)};
    pa_channel_map map;
    pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
    frameBytes_ = pa_frame_size(&spec);
    period_.assign(config_.periodFrames * frameBytes_, 0);
    const std::uint32_t periodBytes = static_cast<std::uint32_t>(period_.size());
    const std::uint32_t periods = config_.periods ? config_.periods : 3;

    if (config_.input) {
        std::shared_ptr<Connection> own = Connection::Own();
        if (!own) {
            error = pa_strerror(PA_ERR_CONNECTIONREFUSED);
            return false;
        }
        connection_ = std::move(own);
    }
    pa_threaded_mainloop* m = connection_->Mainloop();
    MainloopLock lock(m);
    stream_ = pa_stream_new(connection_->Context(), config_.streamName, &spec, &map);
    if (!stream_) {
        error = pa_strerror(pa_context_errno(connection_->Context()));
        return false;
    }
    pa_stream_set_state_callback(
        stream_, [](pa_stream*, void* m) { SignalMainloop(static_cast<pa_threaded_mainloop*>(m)); }, m);
    auto wake = [](pa_stream*, std::size_t, void* m) { SignalMainloop(static_cast<pa_threaded_mainloop*>(m)); };
    if (config_.input) {
        // Runs for every fragment that arrives, while the reader may be away.
        pa_stream_set_read_callback(
            stream_,
            [](pa_stream*, std::size_t, void* self) {
                auto* s = static_cast<Stream*>(self);
                s->DropBacklog();
                SignalMainloop(s->connection_->Mainloop());
            },
            this);
    } else {
        pa_stream_set_write_callback(stream_, wake, m);
    }
    movedNotice_.reset(new MovedNotice{connection_.get(), alive_, &moved_});
    pa_stream_set_moved_callback(
        stream_,
        [](pa_stream*, void* p) {
            auto* n = static_cast<MovedNotice*>(p);
            n->connection->Post([alive = n->alive, handler = n->handler] {
                std::lock_guard<std::mutex> lock(alive->mutex);
                if (alive->alive && *handler) (*handler)();
            });
        },
        movedNotice_.get());

    pa_buffer_attr attr;
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.prebuf = static_cast<std::uint32_t>(-1);
    if (config_.input) {
        attr.fragsize = periodBytes;
        attr.tlength = attr.minreq = static_cast<std::uint32_t>(-1);
        // Up to a second more than the bound may wait on the server while
        // the mainloop thread is late, so that what goes is chosen here,
        // oldest first, and counted; a full queue would lose the newest.
        attr.maxlength = static_cast<std::uint32_t>((MaxBacklogFrames() + config_.rate) * frameBytes_);
        carry_.assign(MaxBacklogFrames() * frameBytes_ + kLargestFragmentBytes, 0);
        carryAt_ = carryLen_ = 0;
    } else {
        attr.tlength = periodBytes * periods;
        attr.minreq = periodBytes;
        attr.fragsize = static_cast<std::uint32_t>(-1);
        // Playback runs on from the start, as a device's clock does: a
        // period written late loses what its time has passed instead of
        // pausing the stream until the buffer is full again, which would
        // put all that follows later than the frames before it.
        attr.prebuf = 0;
    }
    auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY |
                                                PA_STREAM_AUTO_TIMING_UPDATE |
                                                (config_.followMoves ? 0 : PA_STREAM_DONT_MOVE));
    const char* device = config_.device.empty() ? nullptr : config_.device.c_str();
    int rc = config_.input ? pa_stream_connect_record(stream_, device, &attr, flags)
                           : pa_stream_connect_playback(stream_, device, &attr, flags, nullptr, nullptr);
    if (rc == 0) {
        for (;;) {
            pa_stream_state_t s = pa_stream_get_state(stream_);
            if (s == PA_STREAM_READY) break;
            if (!PA_STREAM_IS_GOOD(s)) {
                rc = -1;
                break;
            }
            pa_threaded_mainloop_wait(m);
        }
    }
    if (rc != 0) {
        error = pa_strerror(pa_context_errno(connection_->Context()));
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
        stream_ = nullptr;
        movedNotice_.reset();
        return false;
    }
    if (const pa_buffer_attr* granted = pa_stream_get_buffer_attr(stream_)) {
        std::uint32_t unit = config_.input ? granted->fragsize : granted->minreq;
        grantedPeriod_ = static_cast<std::uint32_t>(unit / frameBytes_);
        grantedPeriods_ = config_.input ? periods : (unit ? granted->tlength / unit : 0);
    }
    return true;
}

void Stream::Close() {
    if (!stream_) return;
    {
        MainloopLock lock(connection_->Mainloop());
        pa_stream_set_moved_callback(stream_, nullptr, nullptr);
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_set_read_callback(stream_, nullptr, nullptr);
        pa_stream_set_write_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
        stream_ = nullptr;
    }
    movedNotice_.reset();
}

bool Stream::Start() {
    if (!stream_) return false;
    if (running_) return true;
    if (thread_.joinable()) thread_.join();  // ended on its own: the stream failed
    {
        MainloopLock lock(connection_->Mainloop());
        if (pa_stream_get_state(stream_) != PA_STREAM_READY) return false;
        pa_threaded_mainloop* m = connection_->Mainloop();
        if (!config_.input) connection_->Wait(pa_stream_flush(stream_, OperationDone, m));
        connection_->Wait(pa_stream_cork(stream_, 0, OperationDone, m));
    }
    quit_ = false;
    running_ = true;
    thread_ = std::thread([this] { Run(); });
    return true;
}

void Stream::Stop() {
    if (!thread_.joinable()) return;
    {
        MainloopLock lock(connection_->Mainloop());
        quit_ = true;
        pa_threaded_mainloop_signal(connection_->Mainloop(), 0);
    }
    thread_.join();
    running_ = false;
    if (stream_) {
        MainloopLock lock(connection_->Mainloop());
        if (pa_stream_get_state(stream_) == PA_STREAM_READY)
            connection_->Wait(pa_stream_cork(stream_, 1, OperationDone, connection_->Mainloop()));
    }
}

std::string Stream::DeviceName() {
    if (!stream_) return {};
    MainloopLock lock(connection_->Mainloop());
    const char* name = pa_stream_get_device_name(stream_);
    return name ? name : "";
}

std::uint32_t Stream::MaxBacklogFrames() const {
    if (config_.maxBacklogFrames) return config_.maxBacklogFrames;
    return (config_.periods ? config_.periods : 3) * config_.periodFrames;
}

void Stream::UpdateLatency() {
    const pa_timing_info* timing = pa_stream_get_timing_info(stream_);
    std::int64_t us = 0;
    if (config_.input) {
        if (timing) us = static_cast<std::int64_t>(timing->source_usec);
        us += static_cast<std::int64_t>((carryLen_ + Readable()) / frameBytes_ * 1000000 / config_.rate);
    } else {
        // What the server holds of the target fill: it asks for the rest.
        const pa_buffer_attr* attr = pa_stream_get_buffer_attr(stream_);
        const std::size_t room = pa_stream_writable_size(stream_);
        std::size_t held = 0;
        if (attr && room != static_cast<std::size_t>(-1) && room < attr->tlength) held = attr->tlength - room;
        if (timing) us = static_cast<std::int64_t>(timing->sink_usec);
        us += static_cast<std::int64_t>(held / frameBytes_ * 1000000 / config_.rate);
    }
    latencyUs_.store(us, std::memory_order_relaxed);
}

std::size_t Stream::Readable() {
    std::size_t n = pa_stream_readable_size(stream_);
    return n == static_cast<std::size_t>(-1) ? 0 : n;
}

// While the reader has been away in its handler longer than the bound
// lasts, drops the oldest waiting audio, the carried rest first, then whole
// fragments, down to the bound. A reader that waits for audio or takes it
// keeps up, however much arrives at once.
void Stream::DropBacklog() {
    if (readerAwaySinceNs_ == 0) return;
    const std::size_t bound = MaxBacklogFrames() * frameBytes_;
    const std::int64_t boundNs = static_cast<std::int64_t>(MaxBacklogFrames()) * 1000000000 / config_.rate;
    if (NowNs() - readerAwaySinceNs_ <= boundNs) return;
    std::uint64_t dropped = 0;
    for (;;) {
        const std::size_t waiting = carryLen_ + Readable();
        if (waiting <= bound) break;
        if (carryLen_ > 0) {
            const std::size_t n = std::min(carryLen_, waiting - bound);
            carryAt_ += n;
            carryLen_ -= n;
            dropped += n;
            continue;
        }
        const void* data = nullptr;
        std::size_t bytes = 0;
        if (pa_stream_peek(stream_, &data, &bytes) < 0 || bytes == 0) break;
        pa_stream_drop(stream_);
        dropped += bytes;
    }
    if (dropped == 0) return;
    ++backlogDrops_;
    CountDropped(dropped);
}

void Stream::CountDropped(std::size_t bytes) {
    const std::uint64_t frames = bytes / frameBytes_;
    droppedFrames_.fetch_add(frames, std::memory_order_relaxed);
    g_droppedInProcess.fetch_add(frames, std::memory_order_relaxed);
}

std::uint64_t Stream::DroppedFramesInProcess() {
    return g_droppedInProcess.load(std::memory_order_relaxed);
}

long Stream::Take(std::uint8_t* out, std::size_t room) {
    if (carryLen_ > 0) {
        const std::size_t n = std::min(room, carryLen_);
        std::memcpy(out, carry_.data() + carryAt_, n);
        carryAt_ += n;
        carryLen_ -= n;
        if (carryLen_ == 0) carryAt_ = 0;
        return static_cast<long>(n);
    }
    const void* data = nullptr;
    std::size_t bytes = 0;
    if (pa_stream_peek(stream_, &data, &bytes) < 0) return -1;
    if (bytes == 0) return 0;
    const auto* from = static_cast<const std::uint8_t*>(data);
    const std::size_t n = std::min(room, bytes);
    if (from)
        std::memcpy(out, from, n);
    else
        std::memset(out, 0, n);  // a hole in the record
    // The rest waits here; beyond the bound it is backlog however soon the
    // reader comes back.
    const std::size_t rest = bytes - n;
    const std::size_t keep = std::min(rest, carry_.size());
    if (rest > keep) {
        ++backlogDrops_;
        CountDropped(rest - keep);
    }
    if (from)
        std::memcpy(carry_.data(), from + bytes - keep, keep);
    else
        std::memset(carry_.data(), 0, keep);
    carryAt_ = 0;
    carryLen_ = keep;
    pa_stream_drop(stream_);
    return static_cast<long>(n);
}

void Stream::Run() {
    if (config_.input)
        RunCapture();
    else
        RunPlayback();
    running_ = false;
}

// Gathers the waiting audio into whole periods. No fragment stays peeked
// while the handler runs.
void Stream::RunCapture() {
    pa_threaded_mainloop* m = connection_->Mainloop();
    std::size_t filled = 0;
    pa_threaded_mainloop_lock(m);
    std::uint64_t seen = backlogDrops_;
    while (!quit_) {
        if (pa_stream_get_state(stream_) != PA_STREAM_READY) break;
        DropBacklog();
        if (backlogDrops_ != seen) {
            // A period begun before the dropped audio goes too: what
            // followed it is gone.
            seen = backlogDrops_;
            CountDropped(filled);
            filled = 0;
        }
        const long n = Take(period_.data() + filled, period_.size() - filled);
        if (n < 0) break;
        seen = backlogDrops_;  // a rest dropped by Take follows this period
        if (n == 0) {
            pa_threaded_mainloop_wait(m);
            continue;
        }
        filled += static_cast<std::size_t>(n);
        if (filled < period_.size()) continue;
        filled = 0;
        UpdateLatency();
        readerAwaySinceNs_ = NowNs();
        pa_threaded_mainloop_unlock(m);
        data_(period_.data(), config_.periodFrames);
        pa_threaded_mainloop_lock(m);
        readerAwaySinceNs_ = 0;
    }
    readerAwaySinceNs_ = 0;
    pa_threaded_mainloop_unlock(m);
}

std::size_t Stream::Overrun() {
    // After the stream ran dry the server asks for more than its whole
    // target fill: the frames whose time has passed too.
    const pa_buffer_attr* attr = pa_stream_get_buffer_attr(stream_);
    const std::size_t room = pa_stream_writable_size(stream_);
    if (!attr || room == static_cast<std::size_t>(-1) || room <= attr->tlength) return 0;
    const std::size_t most = static_cast<std::size_t>(config_.rate) * frameBytes_;  // a second
    const std::size_t over = std::min(room - attr->tlength, most);
    return over - over % frameBytes_;
}

// Hands the server what it asks for, a new period whenever the last one is
// all written: the server asks in amounts of its own, not in periods. When
// it ran dry, the time that passed goes as silence the server throws away
// (it is late), and a period of silence after it, so that what follows is
// heard at its time and the handler is not asked for audio no one would
// hear.
void Stream::RunPlayback() {
    pa_threaded_mainloop* m = connection_->Mainloop();
    std::size_t written = period_.size();  // of the current period
    pa_threaded_mainloop_lock(m);
    while (!quit_) {
        if (pa_stream_get_state(stream_) != PA_STREAM_READY) break;
        std::size_t room = pa_stream_writable_size(stream_);
        if (room == static_cast<std::size_t>(-1)) break;
        if (room == 0) {
            pa_threaded_mainloop_wait(m);
            continue;
        }
        if (written == period_.size()) {
            if (std::size_t over = Overrun()) {
                // And a period more, played as silence too: the handler's
                // next period then lands ahead of the server's read point
                // even when it takes a while, where it would otherwise be
                // late again, thrown away, and the stream never fill up.
                over += period_.size();
                std::memset(period_.data(), 0, period_.size());
                bool failed = false;
                for (std::size_t done = 0; done < over && !failed;) {
                    const std::size_t n = std::min(over - done, period_.size());
                    failed = pa_stream_write(stream_, period_.data(), n, nullptr, 0, PA_SEEK_RELATIVE) < 0;
                    done += n;
                }
                if (failed) break;
                skippedFrames_.fetch_add(over / frameBytes_, std::memory_order_relaxed);
                continue;
            }
            UpdateLatency();
            pa_threaded_mainloop_unlock(m);
            std::memset(period_.data(), 0, period_.size());
            data_(period_.data(), config_.periodFrames);
            pa_threaded_mainloop_lock(m);
            written = 0;
            if (quit_ || pa_stream_get_state(stream_) != PA_STREAM_READY) break;
        }
        std::size_t n = std::min(room, period_.size() - written);
        n -= n % frameBytes_;
        if (n == 0) {
            pa_threaded_mainloop_wait(m);
            continue;
        }
        pa_stream_write(stream_, period_.data() + written, n, nullptr, 0, PA_SEEK_RELATIVE);
        written += n;
    }
    pa_threaded_mainloop_unlock(m);
}

}  // namespace orv::pulse
