/*
 * Implements the miniaudio calls on top of PulseAudio streams. A context holds the shared server
 * connection, the log callbacks and the last device lists; a device holds one stream, whose data
 * and move events are passed on to the caller's callbacks. Initialise the context first and keep
 * it alive and in place while its devices exist, because they point back to it for error messages.
 * The device state is atomic, and a thread-local mark of the device being called back lets stop
 * and uninit refuse calls from that device's own callbacks.
 */
#include "miniaudio.h"

#include "PulseConnection.h"
#include "PulseStream.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using orv::pulse::Connection;
using orv::pulse::Stream;
using orv::pulse::StreamConfig;

// Owned by ma_context through pState. The two vectors back the pointers that
// ma_context_get_devices hands out.
struct ma_context_state {
    std::shared_ptr<Connection> connection;
    std::vector<ma_device_info> playback;
    std::vector<ma_device_info> capture;
};

struct ma_device_state_block {
    std::unique_ptr<Stream> stream;
};

namespace {

// The device whose callback runs on this thread, if any.
thread_local const ma_device* callbackDevice = nullptr;

// `state` is a plain integer in a C structure, so atomic access goes through the compiler
// builtins; ma_device_get_state is the reading side.
void SetState(ma_device* d, ma_device_state s) { __atomic_store_n(&d->state, static_cast<ma_uint32>(s), __ATOMIC_SEQ_CST); }

void PostError(ma_context* c, const std::string& text) {
    ma_log_post(&c->log, MA_LOG_LEVEL_ERROR, (text + "\n").c_str());
}

// Cuts names that are too long and always terminates them.
void CopyName(char* out, std::size_t size, const std::string& in) {
    std::snprintf(out, size, "%s", in.c_str());
}

// Leaves `out` as it was when the listing fails; otherwise replaces it whole. The default device
// is recognised by its PulseAudio name, not by its description.
bool FillInfos(Connection& connection, bool input, std::vector<ma_device_info>& out) {
    std::vector<orv::pulse::Device> devices;
    if (!connection.ListDevices(input, devices)) return false;
    const std::string def = connection.DefaultName(input);
    out.clear();
    for (const auto& d : devices) {
        ma_device_info info;
        std::memset(&info, 0, sizeof info);
        CopyName(info.id.pulse, sizeof info.id.pulse, d.name);
        CopyName(info.name, sizeof info.name, d.description);
        info.isDefault = d.name == def ? MA_TRUE : MA_FALSE;
        out.push_back(info);
    }
    return true;
}

// A size in frames wins over one in milliseconds; with neither, the profile picks 10 or 100 ms. At
// 48000 Hz, 10 ms give 480 frames. The product is taken in 64 bits because, for example, 100000 ms
// at 48000 Hz would overflow 32.
ma_uint32 PeriodFrames(const ma_device_config& c, ma_uint32 rate) {
    if (c.periodSizeInFrames) return c.periodSizeInFrames;
    ma_uint32 ms = c.periodSizeInMilliseconds;
    if (!ms) ms = c.performanceProfile == ma_performance_profile_conservative ? 100 : 10;
    ma_uint32 frames = static_cast<ma_uint32>(static_cast<ma_uint64>(ms) * rate / 1000);
    // Very short periods round down to zero: 1 ms at 500 Hz is half a frame.
    return frames ? frames : 1;
}

}  // namespace

extern "C" {

ma_context_config ma_context_config_init(void) {
    ma_context_config c;
    std::memset(&c, 0, sizeof c);
    return c;
}

ma_result ma_context_init(const ma_backend backends[], ma_uint32 backendCount, const ma_context_config*,
                          ma_context* pContext) {
    if (!pContext) return MA_INVALID_ARGS;
    // Also clears the log callbacks, so register them after this call. A failure below leaves
    // pState null, which the other calls reject.
    std::memset(pContext, 0, sizeof *pContext);
    bool offered = backends == nullptr || backendCount == 0;
    // PulseAudio may stand anywhere in the caller's list; a null or empty list accepts it too.
    for (ma_uint32 i = 0; i < backendCount && backends; ++i) offered = offered || backends[i] == ma_backend_pulseaudio;
    if (!offered) return MA_NO_BACKEND;
    auto connection = Connection::Shared();
    if (!connection) return MA_FAILED_TO_INIT_BACKEND;
    pContext->backend = ma_backend_pulseaudio;
    pContext->pState = new ma_context_state{std::move(connection), {}, {}};
    return MA_SUCCESS;
}

ma_result ma_context_uninit(ma_context* pContext) {
    if (!pContext) return MA_INVALID_ARGS;
    delete pContext->pState;
    pContext->pState = nullptr;
    return MA_SUCCESS;
}

ma_log* ma_context_get_log(ma_context* pContext) { return pContext ? &pContext->log : nullptr; }

ma_result ma_context_get_devices(ma_context* pContext, ma_device_info** ppPlaybackDeviceInfos,
                                 ma_uint32* pPlaybackDeviceCount, ma_device_info** ppCaptureDeviceInfos,
                                 ma_uint32* pCaptureDeviceCount) {
    if (!pContext || !pContext->pState) return MA_INVALID_ARGS;
    ma_context_state& s = *pContext->pState;
    // Refilling the vectors invalidates pointers from an earlier call. If only the capture listing
    // fails, the playback list has already been replaced.
    if (!FillInfos(*s.connection, false, s.playback) || !FillInfos(*s.connection, true, s.capture)) {
        PostError(pContext, "Failed to enumerate PulseAudio devices.");
        return MA_ERROR;
    }
    if (ppPlaybackDeviceInfos) *ppPlaybackDeviceInfos = s.playback.data();
    if (pPlaybackDeviceCount) *pPlaybackDeviceCount = static_cast<ma_uint32>(s.playback.size());
    if (ppCaptureDeviceInfos) *ppCaptureDeviceInfos = s.capture.data();
    if (pCaptureDeviceCount) *pCaptureDeviceCount = static_cast<ma_uint32>(s.capture.size());
    return MA_SUCCESS;
}

ma_log_callback ma_log_callback_init(ma_log_callback_proc onLog, void* pUserData) {
    return ma_log_callback{onLog, pUserData};
}

ma_result ma_log_register_callback(ma_log* pLog, ma_log_callback callback) {
    if (!pLog || !callback.onLog) return MA_INVALID_ARGS;
    // The array is fixed at MA_MAX_LOG_CALLBACKS entries, and there is no call to remove one.
    if (pLog->callbackCount == MA_MAX_LOG_CALLBACKS) return MA_OUT_OF_MEMORY;
    pLog->callbacks[pLog->callbackCount++] = callback;
    return MA_SUCCESS;
}

ma_result ma_log_post(ma_log* pLog, ma_uint32 level, const char* pMessage) {
    if (!pLog || !pMessage) return MA_INVALID_ARGS;
    for (ma_uint32 i = 0; i < pLog->callbackCount; ++i)
        pLog->callbacks[i].onLog(pLog->callbacks[i].pUserData, level, pMessage);
    return MA_SUCCESS;
}

// Zero stands for "choose for me": left alone, ma_device_init makes it 48000 Hz, 2 channels, f32
// and 3 periods of 480 frames.
ma_device_config ma_device_config_init(ma_device_type deviceType) {
    ma_device_config c;
    std::memset(&c, 0, sizeof c);
    c.deviceType = deviceType;
    return c;
}

// The stream's callbacks keep the raw `pDevice`, so the structure must stay at the same address
// until ma_device_uninit.
ma_result ma_device_init(ma_context* pContext, const ma_device_config* pConfig, ma_device* pDevice) {
    if (!pContext || !pContext->pState || !pConfig || !pDevice) return MA_INVALID_ARGS;
    const bool capture = pConfig->deviceType == ma_device_type_capture;
    if (!capture && pConfig->deviceType != ma_device_type_playback) return MA_INVALID_ARGS;
    const auto& side = capture ? pConfig->capture : pConfig->playback;
    if (side.format != ma_format_unknown && side.format != ma_format_s16 && side.format != ma_format_f32)
        return MA_INVALID_ARGS;

    // Overwrites pState without freeing it, so a device that is already open must be uninitialised
    // first.
    std::memset(pDevice, 0, sizeof *pDevice);
    pDevice->pContext = pContext;
    pDevice->type = pConfig->deviceType;
    pDevice->sampleRate = pConfig->sampleRate ? pConfig->sampleRate : 48000;
    pDevice->pUserData = pConfig->pUserData;
    pDevice->onData = pConfig->dataCallback;
    pDevice->onNotification = pConfig->notificationCallback;

    StreamConfig sc;
    sc.input = capture;
    sc.device = side.pDeviceID ? side.pDeviceID->pulse : "";
    // An unknown format becomes f32; only an explicit s16 selects integer samples.
    sc.floatSamples = side.format != ma_format_s16;
    sc.rate = pDevice->sampleRate;
    sc.channels = side.channels ? side.channels : 2;
    sc.periodFrames = PeriodFrames(*pConfig, sc.rate);
    sc.periods = pConfig->periods ? pConfig->periods : 3;
    sc.streamName = capture ? "Orvanta capture" : "Orvanta playback";

    auto data = [pDevice, capture](void* samples, std::uint32_t frames) {
        if (!pDevice->onData) return;
        // Marks this thread for the length of the callback, so that ma_device_stop and
        // ma_device_uninit can tell they are called from inside it.
        callbackDevice = pDevice;
        if (capture)
            pDevice->onData(pDevice, nullptr, samples, frames);
        else
            pDevice->onData(pDevice, samples, nullptr, frames);
        callbackDevice = nullptr;
    };
    auto moved = [pDevice] {
        if (!pDevice->onNotification) return;
        ma_device_notification n{pDevice, ma_device_notification_type_rerouted};
        callbackDevice = pDevice;
        pDevice->onNotification(&n);
        callbackDevice = nullptr;
    };
    auto state = std::make_unique<ma_device_state_block>();
    state->stream = std::make_unique<Stream>(pContext->pState->connection, sc, data, moved);
    std::string error;
    if (!state->stream->Open(error)) {
        PostError(pContext, "Failed to open the PulseAudio " + std::string(capture ? "record" : "playback") +
                                " stream" + (sc.device.empty() ? "" : " on " + sc.device) + ": " + error);
        // The caller gets back a zero-filled, uninitialised device; the stream itself is destroyed
        // when `state` goes out of scope.
        std::memset(pDevice, 0, sizeof *pDevice);
        return MA_FAILED_TO_OPEN_BACKEND_DEVICE;
    }
    auto& out = capture ? pDevice->capture : pDevice->playback;
    CopyName(out.name, sizeof out.name, state->stream->DeviceName());
    out.format = sc.floatSamples ? ma_format_f32 : ma_format_s16;
    out.channels = sc.channels;
    out.internalSampleRate = sc.rate;
    out.internalChannels = sc.channels;
    // Known only after Open, and the server may grant other values than those requested above.
    out.internalPeriodSizeInFrames = state->stream->GrantedPeriodFrames();
    out.internalPeriods = state->stream->GrantedPeriods();
    // Ownership passes to the C structure here; ma_device_uninit deletes it.
    pDevice->pState = state.release();
    SetState(pDevice, ma_device_state_stopped);
    return MA_SUCCESS;
}

// Starting a running device succeeds without touching the stream. After a failure the state is
// stopped again, so the call can be repeated.
ma_result ma_device_start(ma_device* pDevice) {
    if (!pDevice || !pDevice->pState) return MA_INVALID_ARGS;
    if (ma_device_get_state(pDevice) == ma_device_state_started) return MA_SUCCESS;
    SetState(pDevice, ma_device_state_starting);
    if (!pDevice->pState->stream->Start()) {
        SetState(pDevice, ma_device_state_stopped);
        PostError(pDevice->pContext, "Failed to start the PulseAudio stream.");
        return MA_FAILED_TO_START_BACKEND_DEVICE;
    }
    SetState(pDevice, ma_device_state_started);
    return MA_SUCCESS;
}

ma_result ma_device_stop(ma_device* pDevice) {
    if (!pDevice || !pDevice->pState) return MA_INVALID_ARGS;
    // The comparison is per device: a callback of one device may still stop another.
    if (callbackDevice == pDevice) return MA_INVALID_OPERATION;
    if (ma_device_get_state(pDevice) != ma_device_state_started) return MA_SUCCESS;
    SetState(pDevice, ma_device_state_stopping);
    pDevice->pState->stream->Stop();
    SetState(pDevice, ma_device_state_stopped);
    return MA_SUCCESS;
}

ma_device_state ma_device_get_state(const ma_device* pDevice) {
    if (!pDevice) return ma_device_state_uninitialized;
    return static_cast<ma_device_state>(__atomic_load_n(&pDevice->state, __ATOMIC_SEQ_CST));
}

// Does nothing on a second call, since pState is null by then. From the device's own callback it
// also returns without a sign, and the device stays open.
void ma_device_uninit(ma_device* pDevice) {
    if (!pDevice || !pDevice->pState || callbackDevice == pDevice) return;
    // Stops the stream before the block that owns it is deleted.
    ma_device_stop(pDevice);
    delete pDevice->pState;
    pDevice->pState = nullptr;
    SetState(pDevice, ma_device_state_uninitialized);
}

// An uninitialised device gives -1, the same answer as a latency not yet known.
ma_int64 orv_ma_device_get_latency_us(const ma_device* pDevice) {
    if (!pDevice || !pDevice->pState || !pDevice->pState->stream) return -1;
    return pDevice->pState->stream->LatencyUs();
}

// Zero can mean a device that is not initialised as well as one that skipped nothing; the same
// holds for the dropped frames below.
ma_uint64 orv_ma_device_get_skipped_frames(const ma_device* pDevice) {
    if (!pDevice || !pDevice->pState || !pDevice->pState->stream) return 0;
    return pDevice->pState->stream->SkippedFrames();
}

ma_uint64 orv_ma_device_get_dropped_frames(const ma_device* pDevice) {
    if (!pDevice || !pDevice->pState || !pDevice->pState->stream) return 0;
    return pDevice->pState->stream->DroppedFrames();
}

}  // extern "C"
