/*
 * Runs one capture and one playback device through miniaudio, with both directions sharing the
 * start, stop, configure and restart code and picking their members by a capture flag. A start
 * lists the devices, builds the echo canceller if wanted and opens the device; from then on
 * miniaudio's threads deliver buffers. Playback buffers are filled by the endpoint and then shown
 * to the canceller as the far end, while captured blocks pass through the same canceller before
 * they reach the endpoint, so aecLock guards it on both paths. A reroute notification only hands
 * the work to a worker thread, which uses the time of the direction's last callback to tell
 * whether the device survived. Volumes go around miniaudio, through the device queries.
 */
#include "MiniAudioCaptureRender.h"

#include "AudioLevel.h"
#include "DeviceQueries.h"
#include "JVEndPoint.h"

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <cstring>

namespace {

// Entry 0 of a device list is this prefix and the default's name. startDirection compares the
// requested name with that whole entry, so "default - Speakers" follows the default while plain
// "Speakers" stays on that one device.
constexpr const char* kDefaultPrefix = "default - ";

// The texts and formats that differ between the two directions.
struct Direction {
    const char* noList;
    const char* using_;
    const char* creating;
    const char* notFound;
    const char* initFailed;
    // The type and channel count go into the miniaudio configuration, and the count is also what
    // the endpoint is told, so the two agree.
    ma_device_type type;
    uint32_t channels;
};

// Both tables are filled by position: a field added to Direction needs its value at the same place
// in each.
constexpr Direction kCapture{"No capture device list found",
                             "Using miniaudio audio capture feature + webrtc EC",
                             "Creating miniaudio audio capture engine",
                             "Failed to retrieve recording audio device name",
                             "Failed to initialize the device to record.",
                             ma_device_type_capture,
                             1};
constexpr Direction kRender{"No render device list found",
                            "Using miniaudio audio render feature + webrtc EC",
                            "Creating miniaudio audio render engine",
                            "Failed to retrieve playing audio device name",
                            "Failed to initialize the device to play.",
                            ma_device_type_playback,
                            2};

// Returns a device whose state reads as uninitialized, which is zero in miniaudio.
// deinitMiniAudioDevice relies on this when it is called before a device was ever opened.
ma_device* ZeroDevice()
{
    auto* device = new ma_device;
    std::memset(device, 0, sizeof *device);
    return device;
}

} // namespace

CORV_MiniAudioCaptureRender::CORV_MiniAudioCaptureRender(std::shared_ptr<CORV_JVEndPoint> ep)
    : endpoint(std::move(ep)), captureDevice(ZeroDevice()), playbackDevice(ZeroDevice())
{
    if (endpoint)
        setMessages(&endpoint->Messages());
}

// The order matters: first no new worker can begin, then the running ones end, and only then do
// the devices go that a worker might be restarting. The context follows its devices, since they
// were opened on it.
CORV_MiniAudioCaptureRender::~CORV_MiniAudioCaptureRender()
{
    {
        // Set under the lock that requestRestart holds while it starts a thread, so a request
        // either has its worker in place for the joins below or sees the flag and does nothing.
        // The lock is released before the joins because a worker takes it to finish.
        std::lock_guard<std::mutex> lock(m_workerLock);
        m_quitting = true;
    }
    m_quit.Set();
    if (m_captureWorker.joinable())
        m_captureWorker.join();
    if (m_renderWorker.joinable())
        m_renderWorker.join();
    // Closed before aecLock is taken: closing waits for the device's thread, and a callback on
    // that thread may itself be waiting for aecLock.
    deinitMiniAudioDevice(captureDevice.get());
    deinitMiniAudioDevice(playbackDevice.get());
    if (context)
        ma_context_uninit(context.get());
    CORV_AutoLock lock(&aecLock);
    webrtcAEC.reset();
}

void CORV_MiniAudioCaptureRender::log(const char* text, int level)
{
    if (endpoint)
        endpoint->Messages().PutLogMessage(text, level);
}

// ------------------------------------------------------------------ context

void CORV_MiniAudioCaptureRender::miniaudioLogCallback(void*, ma_uint32 level, const char* message)
{
    // Lower levels are dropped here; errors go to stderr and not to the endpoint's log.
    if (level == MA_LOG_LEVEL_ERROR && message)
        std::fprintf(stderr, "miniaudio error : %s", message);
}

bool CORV_MiniAudioCaptureRender::createMiniAudioContext()
{
    // One context serves both directions and the device lists, and it is opened at first need.
    if (context)
        return true;
    // Built in a local and moved into the member only after success, so a null context means none
    // is open and the next call tries again.
    auto created = std::make_unique<ma_context>();
    std::memset(created.get(), 0, sizeof(ma_context));
    const ma_context_config config = ma_context_config_init();
    // PulseAudio is the only backend offered; without it the context fails instead of falling back
    // to another one.
    const ma_backend backends[] = {ma_backend_pulseaudio};
    if (ma_context_init(backends, 1, &config, created.get()) != MA_SUCCESS) {
        log("Failed to initialize miniaudio context.", 5);
        return false;
    }
    ma_log_register_callback(ma_context_get_log(created.get()), ma_log_callback_init(miniaudioLogCallback, nullptr));
    context = std::move(created);
    return true;
}

bool CORV_MiniAudioCaptureRender::enumerateDevices(bool capture, const ma_device_info*& infos, ma_uint32& total)
{
    // miniaudio owns both arrays. The caller gets pointers into the context, so it must use them
    // before the context is closed or enumerated again.
    ma_device_info* playback = nullptr;
    ma_device_info* captureInfos = nullptr;
    ma_uint32 playbackCount = 0;
    ma_uint32 captureCount = 0;
    if (ma_context_get_devices(context.get(), &playback, &playbackCount, &captureInfos, &captureCount) !=
        MA_SUCCESS) {
        log("Failed to retrieve audio devices information", 5);
        return false;
    }
    infos = capture ? captureInfos : playback;
    total = capture ? captureCount : playbackCount;
    return true;
}

// Fills entry 0 with the prefixed default and the entries from 1 on with plain names, in
// miniaudio's order. With a default A and a second device B the list is "default - A", "A", "B",
// the result 3 and the next entry 3. Without a default, entry 0 is left untouched. On failure the
// result is 0 and nothing is written, not even nextEntry.
unsigned CORV_MiniAudioCaptureRender::listDevicesMiniaudio(bool capture, std::string* list, int* nextEntry)
{
    if (!createMiniAudioContext())
        return 0;
    const ma_device_info* infos = nullptr;
    ma_uint32 total = 0;
    if (!enumerateDevices(capture, infos, total))
        return 0;
    unsigned count = 0;
    int next = 1;
    for (ma_uint32 i = 0; i < total && count < static_cast<unsigned>(kListSize); ++i) {
        const std::string name = infos[i].name;
        if (infos[i].isDefault) {
            list[0] = kDefaultPrefix + name;
            ++count;
        }
        // This filter covers only the plain names: a default that it leaves out still stands in
        // entry 0.
        const bool leftOut = (capture && name.find("Monitor of") != std::string::npos) ||
                             name.find("DisplayPort") != std::string::npos;
        if (!leftOut && count < static_cast<unsigned>(kListSize)) {
            if (next < kListSize)
                list[next++] = name;
            ++count;
        }
    }
    if (nextEntry)
        *nextEntry = next;
    // The number stored, never more: a default counted in entry 0 and again
    // by its name could otherwise give 11 for ten entries.
    return std::min(count, static_cast<unsigned>(kListSize));
}

int CORV_MiniAudioCaptureRender::GetAudioMicDeviceList(std::string* names)
{
    if (!names)
        return 0;
    // Stays 1 when the listing fails, which keeps entry 0 free of the external entry.
    int next = 1;
    CORV_AutoLock lock(&startStopLock); // a stop may close the context
    const unsigned count = listDevicesMiniaudio(true, names, &next);
    return AddExternalEntry(names, next, static_cast<int>(count));
}

int CORV_MiniAudioCaptureRender::GetAudioSpeakerDeviceList(std::string* names)
{
    if (!names)
        return 0;
    CORV_AutoLock lock(&startStopLock);
    return static_cast<int>(listDevicesMiniaudio(false, names));
}

// ---------------------------------------------------------- start and stop

void CORV_MiniAudioCaptureRender::deinitMiniAudioDevice(ma_device* device)
{
    // A device that is already closed is skipped, so repeated calls do nothing.
    if (!device || ma_device_get_state(device) == ma_device_state_uninitialized)
        return;
    if (ma_device_get_state(device) == ma_device_state_started)
        ma_device_stop(device);
    ma_device_uninit(device);
    // Puts the memory back to the state ZeroDevice gave it, ready for the next ma_device_init.
    std::memset(device, 0, sizeof *device);
}

void CORV_MiniAudioCaptureRender::buildCancellerIfWanted()
{
    CORV_AutoLock lock(&aecLock);
    // Whichever direction starts first builds the canceller and the other finds it there, as both
    // must feed the same one. The denoise and gain settings are read only at this point, so a
    // later change waits for the next build.
    if (aecType.load() == 1 && !webrtcAEC) {
        webrtcAEC = std::make_unique<CORV_WebRTCAEC>();
        const int denoise = endpoint ? endpoint->Configuration().GetPropertyAsInt("s_audio_aec_denoise") : 0;
        webrtcAEC->SetSpeakerTellsSkips(true);
        webrtcAEC->SetLog(messages);
        webrtcAEC->create(1, 2, static_cast<unsigned>(denoise), agc.load());
    }
}

// Opens one direction under startStopLock. The wanted flag is set before anything can fail and
// stays set after a failure, which lets a restart worker go on trying until a stop clears it. A
// direction already started returns true at once, whatever name is given, so changing the device
// takes a stop first.
bool CORV_MiniAudioCaptureRender::startDirection(bool capture, const std::string& name)
{
    const Direction& d = capture ? kCapture : kRender;
    CORV_AutoLock lock(&startStopLock);
    (capture ? captureWanted : renderWanted) = true;
    if ((capture ? captureStarted : renderStarted).load())
        return true;
    // An external microphone needs no context, no list and no device: the start only records its
    // name and marks capture as started.
    const bool external = capture && IsExternal(name);
    if (!external && !createMiniAudioContext()) {
        reportStartFailure(capture, name, "Failed to initialize miniaudio context.");
        return false;
    }
    bool followsDefault = false;
    if (!external) {
        std::string list[kListSize];
        listDevicesMiniaudio(capture, list);
        // Entry 0 is empty when the listing failed or no device is marked as default. The start
        // then fails even if the requested device exists.
        if (list[0].empty()) {
            reportStartFailure(capture, name, d.noList);
            return false;
        }
        // Only the exact prefixed entry counts as following the default. A prefixed name from
        // before a default change no longer matches and would be searched for as a plain device
        // name.
        followsDefault = name == list[0];
    }
    log(d.using_, 2);
    buildCancellerIfWanted();
    // ma_device_init below needs a closed device. aecLock is free again by now, so a callback
    // still in progress can finish.
    deinitMiniAudioDevice(capture ? captureDevice.get() : playbackDevice.get());
    if (!external) {
        const bool configured = capture ? (followsDefault ? configureMiniaudioCaptureDefaultDevice()
                                                          : configureMiniaudioCapture(name))
                                        : (followsDefault ? configureMiniaudioRenderDefaultDevice()
                                                          : configureMiniaudioRender(name));
        if (!configured) {
            log(d.creating, 5);
            reportStartFailure(capture, name, GetLastError());
            return false;
        }
    }
    if (capture) {
        // The name and the follow flag come before SetMicVolume, because volumeDevice picks its
        // device from them. The volume goes to 0.7 at each start of a real microphone, restarts
        // included.
        setMicDeviceName(name);
        captureFollowsDefault = followsDefault;
        captureStarted = true;
        if (!external)
            SetMicVolume(0.7f);
    } else {
        setSpeakerDeviceName(name);
        renderFollowsDefault = followsDefault;
        renderStarted = true;
    }
    return true;
}

bool CORV_MiniAudioCaptureRender::StartCapture(std::string name)
{
    return startDirection(true, name);
}

bool CORV_MiniAudioCaptureRender::StartRender(std::string name)
{
    return startDirection(false, name);
}

void CORV_MiniAudioCaptureRender::stopDirection(bool capture)
{
    CORV_AutoLock lock(&startStopLock);
    (capture ? captureWanted : renderWanted) = false;
    std::atomic<bool>& started = capture ? captureStarted : renderStarted;
    // A stop after a failed start ends here, but it has already cleared the wanted flag, and that
    // makes a restart worker give up.
    if (!started.load())
        return;
    deinitMiniAudioDevice(capture ? captureDevice.get() : playbackDevice.get());
    started = false;
    // The context is shared, so it closes only when the other direction is not running either. The
    // next start or listing opens a new one.
    if (!(capture ? renderStarted : captureStarted).load() && context) {
        ma_context_uninit(context.get());
        context.reset();
    }
}

void CORV_MiniAudioCaptureRender::StopCapture()
{
    stopDirection(true);
}

void CORV_MiniAudioCaptureRender::StopRender()
{
    stopDirection(false);
}

bool CORV_MiniAudioCaptureRender::findDeviceId(bool capture, const std::string& name, ma_device_id& id)
{
    const ma_device_info* infos = nullptr;
    ma_uint32 total = 0;
    if (!enumerateDevices(capture, infos, total))
        return false;
    bool found = false;
    // There is no early exit, so among devices with equal names the last one wins.
    for (ma_uint32 i = 0; i < total; ++i) // the last device of that name
        if (name == infos[i].name) {
            id = infos[i].id;
            found = true;
        }
    if (!found) {
        log((capture ? kCapture : kRender).notFound, 5);
        setLastError((capture ? kCapture : kRender).notFound);
    }
    return found;
}

// Counts two periods: 960 frames at 48000 Hz give 960 * 2000 / 48000 = 40 ms. The product is taken
// in 64 bits so that a large period cannot overflow, and an unknown rate gives 0 instead of a
// division by zero.
int CORV_MiniAudioCaptureRender::CaptureLatencyMs(uint32_t periodFrames, uint32_t rate)
{
    if (rate == 0)
        return 0;
    return static_cast<int>(std::min<uint64_t>(uint64_t{periodFrames} * 2000 / rate, kMaxLatencyMs));
}

// Counts the whole buffer: 3 periods of 960 frames at 48000 Hz give 60 ms, and anything above 500
// is cut to 500.
int CORV_MiniAudioCaptureRender::PlaybackLatencyMs(uint32_t periodFrames, uint32_t periods, uint32_t rate)
{
    if (rate == 0)
        return 0;
    return static_cast<int>(std::min<uint64_t>(uint64_t{periodFrames} * periods * 1000 / rate, kMaxLatencyMs));
}

bool CORV_MiniAudioCaptureRender::configureDevice(bool capture, const std::string* name)
{
    const Direction& d = capture ? kCapture : kRender;
    (capture ? micSampleRate : speakerSampleRate) = kSampleRate;
    (capture ? micChannels : speakerChannels) = d.channels;
    (capture ? micSampleFormat : speakerSampleFormat) = 1;
    // Must outlive ma_device_init, as the configuration holds only a pointer to it. It stays unset
    // for the default device, where that pointer is null.
    ma_device_id id;
    if (name && !findDeviceId(capture, *name, id))
        return false;
    ma_device_config config = ma_device_config_init(d.type);
    config.sampleRate = kSampleRate;
    config.periodSizeInFrames = kPeriodFrames;
    config.performanceProfile = ma_performance_profile_low_latency;
    auto& side = capture ? config.capture : config.playback;
    side.format = ma_format_s16;
    side.channels = d.channels;
    side.pDeviceID = name ? &id : nullptr;
    config.dataCallback = capture ? miniaudioCaptureDataCallback : miniaudioRenderDataCallback;
    config.notificationCallback = capture ? miniaudioCaptureNotification : miniaudioRenderNotification;
    config.pUserData = this;
    ma_device* device = capture ? captureDevice.get() : playbackDevice.get();
    // The error text set here is what startDirection passes on to the host through GetLastError.
    if (ma_device_init(context.get(), &config, device) != MA_SUCCESS) {
        log(d.initFailed, 5);
        setLastError(d.initFailed);
        return false;
    }
    // Uses the period and rate the device was really opened with, which may differ from those
    // asked for. deviceLatencyMs is common to both directions and holds the one configured last;
    // the canceller uses the separate estimates.
    deviceLatencyMs = capture ? CaptureLatencyMs(device->capture.internalPeriodSizeInFrames,
                                                 device->capture.internalSampleRate)
                              : PlaybackLatencyMs(device->playback.internalPeriodSizeInFrames,
                                                  device->playback.internalPeriods,
                                                  device->playback.internalSampleRate);
    (capture ? captureEstimateMs : renderEstimateMs) = deviceLatencyMs.load();
    (capture ? captureLatencyUs : renderLatencyUs) = -1;
    if (!capture)
        renderSkippedSeen = 0;  // a new device counts from 0; its callback runs only once started
    // Comes last because the callbacks can run before this call returns, and they read the
    // estimates and counters set above.
    if (ma_device_start(device) != MA_SUCCESS) {
        setLastError(capture ? "Failed to start the device to record." : "Failed to start the device to play.");
        // Closes the device again, so a failed start leaves it as uninitialized as a failed init
        // does.
        deinitMiniAudioDevice(device);
        return false;
    }
    return true;
}

// -------------------------------------------------------------- audio paths

void CORV_MiniAudioCaptureRender::miniaudioCaptureDataCallback(ma_device* device, void*, const void* input,
                                                               ma_uint32 frames)
{
    auto* self = static_cast<CORV_MiniAudioCaptureRender*>(device->pUserData);
    if (!self)
        return;
    ORV_EnterAudioThread(self->messages);
    // The latency is read anew in each callback, since it may change while the stream runs; the
    // estimate from the configuration is handed along beside it.
    const long long latency = orv_ma_device_get_latency_us(device);
    self->captureLatencyUs = latency;
    const int64_t heard =
        CORV_WebRTCAEC::CaptureHeardUs(latency, self->captureEstimateMs.load(), frames, kSampleRate);
    // miniaudio hands the capture buffer as const; the canceller works in
    // place on it, as the buffer is this callback's own.
    if (input)
        self->PutInputAudioSample(static_cast<const short*>(input), frames, heard);
}

void CORV_MiniAudioCaptureRender::miniaudioRenderDataCallback(ma_device* device, void* output, const void*,
                                                              ma_uint32 frames)
{
    auto* self = static_cast<CORV_MiniAudioCaptureRender*>(device->pUserData);
    if (!self)
        return;
    ORV_EnterAudioThread(self->messages);
    const long long latency = orv_ma_device_get_latency_us(device);
    self->renderLatencyUs = latency;
    const ma_uint64 skipped = orv_ma_device_get_skipped_frames(device);
    // The device's counter only grows, so the difference is what was skipped since the last
    // callback: 960 seen and 2880 now make 1920 new frames.
    const uint64_t newlySkipped = skipped - self->renderSkippedSeen;
    self->renderSkippedSeen = skipped;
    if (output)
        self->GetOutputAudioSample(static_cast<short*>(output), frames,
                                   CORV_WebRTCAEC::RenderHeardUs(latency, self->renderEstimateMs.load()),
                                   newlySkipped);
}

void CORV_MiniAudioCaptureRender::PutInputAudioSample(const short* input, unsigned frames, int64_t heardUs)
{
    short* samples = const_cast<short*>(input);
    // Between ma_device_start and the end of startDirection the callbacks already run but the flag
    // is still false: such blocks reach neither the canceller nor the endpoint.
    if (captureStarted.load()) {
        {
            CORV_AutoLock lock(&aecLock);
            if (webrtcAEC) {
                // Without playback the far end is silent: its part counts nothing.
                const bool playing = renderStarted.load();
                // Worked out again for each block, because either stream's latency can move and
                // playback can start or stop in between.
                webrtcAEC->streamDelayMs = CORV_WebRTCAEC::DelayFromLatencies(
                    captureLatencyUs.load(), captureEstimateMs.load(), playing ? renderLatencyUs.load() : 0,
                    playing ? renderEstimateMs.load() : 0);
                cancellerDelayMs = webrtcAEC->streamDelayMs;
                // A block shorter than the canceller's own passes on unprocessed.
                if (frames >= CORV_WebRTCAEC::kBlockFrames && webrtcAEC->apm)
                    webrtcAEC->ProcessCapture(samples, frames, heardUs);
            }
        }
        // Muting acts after the canceller, which therefore keeps hearing the microphone and stays
        // adapted for the moment the mute ends.
        if (!IsMicMuted() && endpoint)
            endpoint->PutInputAudioSample(samples, frames, micChannels, micSampleRate, micSampleFormat);
    }
    // Measured after the in-place processing, so it shows the level of the cleaned signal, and it
    // goes on while muted.
    micLevel = ORV_GetAudioVolume(samples, frames);
    // Stamped even when capture is not marked as started: the restart worker takes a changed time
    // as proof that the device still delivers.
    lastCaptureCallbackTime = CORV_Time::GetTimestamp();
}

void CORV_MiniAudioCaptureRender::GetOutputAudioSample(short* buffer, unsigned frames, int64_t heardUs,
                                                        uint64_t skipped)
{
    // Read once, so that filling the buffer and feeding the canceller go by the same answer even
    // if a stop comes between them.
    const bool running = renderStarted.load();
    bool filled = false;
    if (running && !IsSpeakerMuted() && endpoint) {
        long long timestamps[20] = {};
        filled = endpoint->GetOutputAudioSample(1, buffer, frames, speakerSampleRate, speakerChannels,
                                                speakerSampleFormat, timestamps);
        const int codecRate = endpoint->GetOutputAudioSampleRate();
        const long long now = CORV_Time::GetTimestamp();
        CORV_AutoLock lock(&timestampLock);
        std::copy(std::begin(timestamps), std::end(timestamps), channelTimestamps.begin());
        // The time at which this buffer will have played out: 960 frames at a codec rate of 48000
        // add 20 to the present time. A rate of 0 adds nothing and avoids the division.
        playoutTimestamp = codecRate > 0 ? now + static_cast<long long>(frames) * 1000 / codecRate : now;
    }
    // A muted, stopped or unfilled buffer must be silenced, or the device would play whatever the
    // memory held. For 960 stereo frames that is 3840 bytes; a channel count of 0 is taken as 2.
    if (!filled)
        std::memset(buffer, 0, sizeof(short) * frames * (speakerChannels ? speakerChannels : 2));
    // Silence is fed too, since the canceller has to follow what the speaker really plays.
    if (running) {
        CORV_AutoLock lock(&aecLock);
        if (webrtcAEC && webrtcAEC->apm && frames >= CORV_WebRTCAEC::kBlockFrames) {
            // The gap lies before these frames, so it is told first; otherwise the far end would
            // slip against the microphone by its length.
            webrtcAEC->SkipRender(static_cast<size_t>(skipped));
            webrtcAEC->ProcessRender(buffer, frames, heardUs);
        }
    }
    lastRenderCallbackTime = CORV_Time::GetTimestamp();
}

void CORV_MiniAudioCaptureRender::GetTimestamps(unsigned channel, long long* mediaTime, long long* playTime)
{
    long long media = 0;
    long long play = 0;
    // A channel of 20 or more yields zeros. Both values are read under one lock, so they belong to
    // the same playback buffer.
    if (channel < channelTimestamps.size()) {
        CORV_AutoLock lock(&timestampLock);
        media = channelTimestamps[channel];
        play = playoutTimestamp;
    }
    if (mediaTime)
        *mediaTime = media;
    if (playTime)
        *playTime = play;
}

ORV_AECReport CORV_MiniAudioCaptureRender::CancellerReport()
{
    CORV_AutoLock lock(&aecLock);
    return webrtcAEC ? webrtcAEC->Report() : ORV_AECReport{};
}

void CORV_MiniAudioCaptureRender::SetCancellerTrace(ORV_AECTrace* trace)
{
    CORV_AutoLock lock(&aecLock);
    if (webrtcAEC)
        webrtcAEC->SetTrace(trace);
}

bool CORV_MiniAudioCaptureRender::HasEchoCanceller()
{
    CORV_AutoLock lock(&aecLock);
    return webrtcAEC != nullptr;
}

// ------------------------------------------------------ restart on reroute

void CORV_MiniAudioCaptureRender::miniaudioCaptureNotification(const ma_device_notification* n)
{
    // Other notifications, such as started and stopped, are ignored; the restarts themselves cause
    // those.
    if (!n || !n->pDevice || n->type != ma_device_notification_type_rerouted)
        return;
    if (auto* self = static_cast<CORV_MiniAudioCaptureRender*>(n->pDevice->pUserData))
        self->RequestCaptureRestart();
}

void CORV_MiniAudioCaptureRender::miniaudioRenderNotification(const ma_device_notification* n)
{
    if (!n || !n->pDevice || n->type != ma_device_notification_type_rerouted)
        return;
    if (auto* self = static_cast<CORV_MiniAudioCaptureRender*>(n->pDevice->pUserData))
        self->RequestRenderRestart();
}

void CORV_MiniAudioCaptureRender::RequestCaptureRestart()
{
    requestRestart(true);
}

void CORV_MiniAudioCaptureRender::RequestRenderRestart()
{
    requestRestart(false);
}

// Called from miniaudio's notification, so it must not restart the device itself: closing a device
// from its own thread would wait for that thread. It leaves that to a worker, at most one per
// direction.
void CORV_MiniAudioCaptureRender::requestRestart(bool capture)
{
    std::atomic<bool>& pending = capture ? captureRestartPending : renderRestartPending;
    std::lock_guard<std::mutex> lock(m_workerLock);
    // The time of the last callback at the request is the mark against which the worker later
    // checks whether callbacks went on.
    const long long last = (capture ? lastCaptureCallbackTime : lastRenderCallbackTime).load();
    if (m_quitting)
        return;
    if (pending.exchange(true)) {
        // The worker at work takes it as a new request: its count starts again.
        (capture ? captureRestartAgainAt : renderRestartAgainAt) = last;
        (capture ? captureRestartAgain : renderRestartAgain) = true;
        return;
    }
    std::thread& worker = capture ? m_captureWorker : m_renderWorker;
    // The previous worker of this direction has cleared its pending flag: it
    // is at its end.
    if (worker.joinable())
        worker.join();
    worker = std::thread([this, capture, last] { restartWorker(capture, last); });
}

// Waits, checks and restarts in a loop. If the last callback was at 5000 and still is a second
// later, the direction is stopped and started; if it moved, the device recovered by itself and the
// worker ends. Failed starts repeat with tries running from 0 to 9, ten starts in all, and at 10
// it gives up without another wait.
void CORV_MiniAudioCaptureRender::restartWorker(bool capture, long long lastCallbackAtRequest)
{
    // Done at once and not only when a restart follows, because a reroute changes the echo path
    // even if the device keeps running.
    resetWebRTCAec();
    const std::atomic<long long>& last = capture ? lastCaptureCallbackTime : lastRenderCallbackTime;
    std::atomic<bool>& again = capture ? captureRestartAgain : renderRestartAgain;
    const std::atomic<long long>& againAt = capture ? captureRestartAgainAt : renderRestartAgainAt;
    // A restart whose start fails is tried again after the same pause, a
    // bounded number of times: the device may come back meanwhile. A new
    // request on the way starts the count again.
    bool tried = false;
    for (int tries = 0;; ++tries) {
        bool over = tries >= kRestartTries;
        if (!over) {
            // Returns early when the destructor sets m_quit, so closing does not have to sit out
            // the delay.
            const bool quitting = restartClock->Wait(m_quit, kRestartDelayMs);
            if (again.exchange(false)) {
                tries = 0;
                lastCallbackAtRequest = againAt.load();
            }
            // The callback check counts only before the first start of a round. The wanted check
            // counts only after a try, when a cleared flag means the host stopped the direction.
            over = quitting || (tries == 0 && last.load() != lastCallbackAtRequest) ||
                   (tried && !(capture ? IsCaptureWanted() : IsRenderWanted()));
        }
        if (!over) {
            std::string name = capture ? GetMicDeviceName() : GetSpeakerDeviceName();
            // The stored name still carries the old default, for example "default - Speakers".
            // Taking entry 0 of a new list turns it into "default - Headset", which startDirection
            // recognizes as following the default again. With an empty list the old name stays and
            // the start fails into the next try.
            if ((capture ? captureFollowsDefault : renderFollowsDefault).load()) {
                std::string list[kListSize];
                CORV_AutoLock lock(&startStopLock);
                listDevicesMiniaudio(capture, list);
                if (!list[0].empty())
                    name = list[0];
            }
            tried = true;
            if (capture) {
                // The stop is needed even for a dead device, as a start returns at once while the
                // started flag is set.
                StopCapture();
                over = StartCapture(name);
            } else {
                StopRender();
                over = StartRender(name);
            }
        }
        if (over) {
            // Under the requests' lock: a request that came after the last
            // look is not lost.
            std::lock_guard<std::mutex> lock(m_workerLock);
            // Clearing the pending flag and looking for a new request happen under one lock, so a
            // request either is seen here or finds the flag cleared and starts a new worker.
            if (m_quitting || !again.exchange(false)) {
                (capture ? captureRestartPending : renderRestartPending) = false;
                return;
            }
            // The loop's increment brings this to 0, which opens a full new round with its
            // callback check.
            tries = -1;
            lastCallbackAtRequest = againAt.load();
        }
    }
}

// Unlike buildCancellerIfWanted it drops the present canceller first, so whatever it had learned
// is lost, and none remains when the type is not 1. Holding aecLock throughout keeps the audio
// paths from using it half built.
void CORV_MiniAudioCaptureRender::resetWebRTCAec()
{
    CORV_AutoLock lock(&aecLock);
    webrtcAEC.reset();
    if (aecType.load() == 1) {
        webrtcAEC = std::make_unique<CORV_WebRTCAEC>();
        const int denoise = endpoint ? endpoint->Configuration().GetPropertyAsInt("s_audio_aec_denoise") : 0;
        webrtcAEC->SetSpeakerTellsSkips(true);
        webrtcAEC->SetLog(messages);
        webrtcAEC->create(1, 2, static_cast<unsigned>(denoise), agc.load());
    }
}

// ------------------------------------------------------------------ volumes

uint32_t CORV_MiniAudioCaptureRender::volumeDevice(bool input)
{
    std::string list[orv::devices::kDeviceListSize];
    if (orv::devices::GetDeviceList(input, list) == 0)
        return kAudioObjectUnknown;
    // Looked up at each call: a direction that follows the default gets the default of this
    // moment, even before a restart has moved the stream there.
    const bool followsDefault = (input ? captureFollowsDefault : renderFollowsDefault).load();
    const std::string name = followsDefault ? list[0] : (input ? GetMicDeviceName() : GetSpeakerDeviceName());
    return orv::devices::GetDeviceId(name, input);
}

float CORV_MiniAudioCaptureRender::GetMicVolume()
{
    return orv::devices::GetDeviceVolume(volumeDevice(true), true);
}

void CORV_MiniAudioCaptureRender::SetMicVolume(float volume)
{
    orv::devices::SetDeviceVolume(volumeDevice(true), true, volume); // ignores values outside 0 to 1
}

float CORV_MiniAudioCaptureRender::GetSpeakerVolume()
{
    return orv::devices::GetDeviceVolume(volumeDevice(false), false);
}

void CORV_MiniAudioCaptureRender::SetSpeakerVolume(float volume)
{
    orv::devices::SetDeviceVolume(volumeDevice(false), false, volume); // ignores values outside 0 to 1
}
