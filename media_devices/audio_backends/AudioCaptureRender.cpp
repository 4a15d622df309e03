/*
 * Runs microphone and speaker through two Core Audio HAL units. On capture, record() fetches the
 * microphone's frames, resamples them and hands them to the endpoint. On playback, output() drives
 * a converter whose input procedure pulls the endpoint's audio. With engine type 1 the captured
 * blocks also pass through an echo canceller, which is shown the playback as its far end. aecCS
 * guards the canceller both callbacks share, and timestampLock the playback times.
 * CORV_AudioCaptureRender sits above: it owns the engine under deviceLock, resolves device names
 * and remembers which directions are wanted and started.
 */
#include "AudioCaptureRender.h"

#include "AudioLevel.h"
#include "AudioResample.h"
#include "DeviceQueries.h"
#include "JVEndPoint.h"

#include <syslog.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

// Raised by new_device_notification_callback on whatever thread Core Audio calls it, so they are
// atomic. All CORV_AudioCaptureRender objects share them.
std::atomic<bool> acr_devices_changed{false};
std::atomic<bool> acr_default_output_changed{false};
std::atomic<bool> acr_default_input_changed{false};
CORV_CriticalSection device_change_cs;

namespace {

constexpr UInt32 kBlockFrames = CORV_WebRTCAEC::kBlockFrames;
constexpr int kFormatS16 = 1;   // FFmpeg sample formats
constexpr int kFormatFloat = 3;
// Endpoint frames the converter's input procedure asks for at most before it
// answers silence, so a mixer that keeps answering nothing usable never holds
// the I/O thread.
constexpr int kMaxEndpointPulls = 64;

// Constructor and destructor both walk this table, so each listener is removed with the same
// address it was added with. A new entry also needs its own case in
// new_device_notification_callback, or its change sets no flag.
const AudioObjectPropertyAddress kListenedProperties[] = {
    {kAudioHardwarePropertyDevices, kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMain},
    {kAudioHardwarePropertyDefaultInputDevice, kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMain},
    {kAudioHardwarePropertyDefaultOutputDevice, kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMain},
};

// The engine's progress lines go to the system log.
void Progress(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vsyslog(LOG_INFO, format, args);
    va_end(args);
}

AudioObjectID DefaultDevice(bool input)
{
    const AudioObjectPropertyAddress address{
        input ? kAudioHardwarePropertyDefaultInputDevice : kAudioHardwarePropertyDefaultOutputDevice,
        kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMain};
    AudioObjectID id = kAudioObjectUnknown;
    UInt32 size = sizeof id;
    if (AudioObjectGetPropertyData(kAudioObjectSystemObject, &address, 0, nullptr, &size, &id) != noErr)
        return kAudioObjectUnknown;
    return id;
}

// What a unit reports of its stream's latency; -1 when it tells nothing.
long long UnitLatencyUs(AudioUnit unit)
{
    Float64 seconds = 0;
    UInt32 size = sizeof seconds;
    if (AudioUnitGetProperty(unit, kAudioUnitProperty_Latency, kAudioUnitScope_Global, 0, &seconds, &size) != noErr ||
        seconds <= 0)
        return -1;
    return static_cast<long long>(seconds * 1e6);
}

short* Samples(orv::rtp::AlignedBytes& bytes)
{
    return reinterpret_cast<short*>(bytes.data());
}

} // namespace

// ------------------------------------------------------------------- engine

IORV_AudioUnitAEC::IORV_AudioUnitAEC(int type, std::shared_ptr<CORV_JVEndPoint> ep, bool agc)
    : endpoint(std::move(ep)), aecAGC(agc), captureResampler(std::make_unique<CORV_AudioResample>()),
      aecRenderResampler(std::make_unique<CORV_AudioResample>()),
      renderResampler(std::make_unique<CORV_AudioResample>()), m_type(type)
{
    resetWebRTCAec();
    if (endpoint) {
        channels = std::max(1, endpoint->Configuration().GetPropertyAsInt("conference_audio_channels"));
        sampleRate = endpoint->GetOutputAudioSampleRate();
        audioPeriod = endpoint->GetAudioFrameInMilliseconds();
        // 10 ms of the codec's rate: one canceller block once resampled.
        endpointBufferSamples = sampleRate / 100;
    }
    endpointBuffer.Reserve(static_cast<size_t>(std::max(endpointBufferSamples, 1)) * 2);
}

IORV_AudioUnitAEC::~IORV_AudioUnitAEC()
{
    // The units go first, because their callbacks use the canceller, the resamplers and the
    // buffers until they are stopped.
    stopCapture();
    stopRender();
    CORV_AutoLock lock(&aecCS);
    webrtcAEC.reset();
}

std::string IORV_AudioUnitAEC::lastError() const
{
    std::lock_guard<std::mutex> lock(m_errorLock);
    return m_lastError;
}

void IORV_AudioUnitAEC::setLastError(const std::string& text)
{
    std::lock_guard<std::mutex> lock(m_errorLock);
    m_lastError = text;
}

bool IORV_AudioUnitAEC::fail(const char* text)
{
    setLastError(text);
    return false;
}

ORV_AECReport IORV_AudioUnitAEC::cancellerReport()
{
    CORV_AutoLock lock(&aecCS);
    return webrtcAEC ? webrtcAEC->Report() : ORV_AECReport{};
}

// The trace goes to the canceller in place now. resetWebRTCAec builds a new one without it, and
// stopDirection calls that after stopping a running direction, so a trace must be set again
// afterwards.
void IORV_AudioUnitAEC::setCancellerTrace(ORV_AECTrace* trace)
{
    CORV_AutoLock lock(&aecCS);
    if (webrtcAEC)
        webrtcAEC->SetTrace(trace);
}

void IORV_AudioUnitAEC::resetWebRTCAec()
{
    // The callbacks use webrtcAEC under this same lock, so they meet either the old canceller or
    // the new one with all its settings made.
    CORV_AutoLock lock(&aecCS);
    webrtcAEC = std::make_unique<CORV_WebRTCAEC>();
    const int denoise = endpoint ? endpoint->Configuration().GetPropertyAsInt("s_audio_aec_denoise") : 0;
    webrtcAEC->SetSpeakerTellsSkips(true);
    webrtcAEC->SetLog(endpoint ? &endpoint->Messages() : nullptr);
    webrtcAEC->create(1, 1, static_cast<unsigned>(denoise), aecAGC);
}

// Counts a unit's buffer twice: 512 frames at 48000 Hz give 2 * 512 * 1000 / 48000 = 21 ms after
// truncation. The cap keeps a huge buffer size from swelling the delay figure, and an unknown rate
// gives 0 instead of a division by zero.
int IORV_AudioUnitAEC::BufferDelayMs(UInt32 frames, Float64 rate)
{
    if (rate <= 0)
        return 0;
    return static_cast<int>(std::min(2.0 * frames * 1000 / rate, double{kMaxBufferDelayMs}));
}

AudioStreamBasicDescription IORV_AudioUnitAEC::AECStreamBasicDescription()
{
    // The canceller's side of the audio: 48000 Hz, mono, 16-bit, with one frame to a packet, so
    // that packet counts in the converter's input procedure are frame counts.
    return AudioStreamBasicDescription{48000.0, kAudioFormatLinearPCM, 0x2C, 2, 1, 2, 1, 16, 0};
}

AudioStreamBasicDescription IORV_AudioUnitAEC::jvStreamBasicDescription() const
{
    const UInt32 bytes = 2 * static_cast<UInt32>(channels);
    return AudioStreamBasicDescription{static_cast<Float64>(sampleRate), kAudioFormatLinearPCM, 0x2C, bytes, 1,
                                       bytes, static_cast<UInt32>(channels), 16, 0};
}

AudioComponentDescription IORV_AudioUnitAEC::audioHALUnitDescription()
{
    return AudioComponentDescription{kAudioUnitType_Output, kAudioUnitSubType_HALOutput,
                                     kAudioUnitManufacturer_Apple, 0, 0};
}

// A unit that already exists makes this succeed at once, and the device argument is then ignored;
// changing the microphone takes a stopCapture first. The stop flag is lowered only after the unit
// runs, so after an earlier stop the first callbacks may still return without audio.
bool IORV_AudioUnitAEC::startCapture(AudioObjectID device)
{
    if (captureAudioUnit)
        return true;
    mic = device;
    if (setupCaptureAudioUnit() && startCaptureAudioUnit()) {
        m_captureStopping = false;
        return true;
    }
    // Setup can fail halfway with the unit created. Steps that disposed of it themselves have set
    // the handle to nullptr, so it is not freed twice.
    teardownCaptureAudioUnit();
    return false;
}

bool IORV_AudioUnitAEC::stopCapture()
{
    // Raised before the unit is stopped, so that a callback arriving meanwhile returns at its
    // first test instead of working on parts about to go.
    m_captureStopping = true;
    captureReportedUs = -1;
    stopCaptureAudioUnit();
    teardownCaptureAudioUnit();
    return true;
}

bool IORV_AudioUnitAEC::startRender(AudioObjectID device)
{
    if (renderAudioUnit)
        return true;
    speaker = device;
    if (setupRenderAudioUnit() && startRenderAudioUnit()) {
        m_renderStopping = false;
        return true;
    }
    teardownRenderAudioUnit();
    return false;
}

bool IORV_AudioUnitAEC::stopRender()
{
    m_renderStopping = true;
    renderReportedUs = -1;
    stopRenderAudioUnit();
    teardownRenderAudioUnit();
    return true;
}

bool IORV_AudioUnitAEC::newUnit(AudioUnit& unit)
{
    const AudioComponentDescription description = audioHALUnitDescription();
    AudioComponent component = AudioComponentFindNext(nullptr, &description);
    if (!component)
        return fail("Could not find AudioComponent instance!");
    if (AudioComponentInstanceNew(component, &unit) != noErr) {
        unit = nullptr;
        return fail("Could not create AudioComponent instance!");
    }
    return true;
}

bool IORV_AudioUnitAEC::initializeUnit(AudioUnit& unit)
{
    // A first failure gets one retry after 100 ms. startDirection holds deviceLock over this
    // pause, so calls such as GetMicLevel wait for it too.
    OSStatus status = AudioUnitInitialize(unit);
    if (status == noErr)
        return true;
    Progress("Failed to initialize the Voice output unit. Error= %ld.", static_cast<long>(status));
    Progress("Pause 100ms and try audio unit initialization again.");
    CORV_Time::Sleep(100);
    if (AudioUnitInitialize(unit) == noErr)
        return true;
    setLastError("Failed to initialize the Voice output unit.");
    // The parameter is a reference to the engine's member, so clearing it here makes the teardown
    // that follows skip the unit.
    AudioComponentInstanceDispose(unit);
    unit = nullptr;
    return false;
}

// ------------------------------------------------------------------ capture

bool IORV_AudioUnitAEC::setupCaptureAudioUnit()
{
    if (!newUnit(captureAudioUnit))
        return false;
    const UInt32 on = 1;
    const UInt32 off = 0;
    // On a HAL output unit, element 1 is the input side and element 0 the output side. Input is
    // off by default and has to be enabled before the device is chosen; the output side is
    // switched off because this unit only records.
    if (AudioUnitSetProperty(captureAudioUnit, kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Input, 1, &on,
                             sizeof on) != noErr)
        return fail("Could not enable AudioComponent input!");
    AudioUnitSetProperty(captureAudioUnit, kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Output, 0, &off,
                         sizeof off);
    if (mic == kAudioObjectUnknown)
        mic = DefaultDevice(true);
    if (AudioUnitSetProperty(captureAudioUnit, kAudioOutputUnitProperty_CurrentDevice, kAudioUnitScope_Global, 1,
                             &mic, sizeof mic) != noErr)
        return fail("Could not set input audio device!");
    if (!setupCaptureStream(captureAudioUnit))
        return false;
    if (AudioUnitSetProperty(captureAudioUnit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 1,
                             &captureStreamDescription, sizeof captureStreamDescription) != noErr)
        return fail("Could not set output stream format on mic!");
    if (!setupCaptureBuffer(captureAudioUnit))
        return false;
    // An input callback only announces that frames are ready, so record() fetches them itself with
    // AudioUnitRender. The engine travels as the callback's reference and must outlive the unit.
    const AURenderCallbackStruct callback{RecordCallback, this};
    if (AudioUnitSetProperty(captureAudioUnit, kAudioOutputUnitProperty_SetInputCallback, kAudioUnitScope_Global, 1,
                             &callback, sizeof callback) != noErr) {
        AudioComponentInstanceDispose(captureAudioUnit);
        captureAudioUnit = nullptr;
        return fail("Could not set capturing callback!");
    }
    Progress("Capture callback was set!");
    return initializeUnit(captureAudioUnit);
}

bool IORV_AudioUnitAEC::setupCaptureStream(AudioUnit unit)
{
    captureStreamDescription = AudioStreamBasicDescription{};
    UInt32 size = sizeof captureStreamDescription;
    if (AudioUnitGetProperty(unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 1,
                             &captureStreamDescription, &size) != noErr)
        return fail("Could not get stream format on mic!");
    // The HAL unit converts sample formats but not the sample rate on its input side, so the
    // stream is set to the device's own nominal rate, and captureResampler does the rate change.
    const AudioObjectPropertyAddress rateAddress{kAudioDevicePropertyNominalSampleRate,
                                                 kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMain};
    Float64 rate = 0;
    UInt32 rateSize = sizeof rate;
    if (AudioObjectGetPropertyData(mic, &rateAddress, 0, nullptr, &rateSize, &rate) != noErr)
        return fail("Could not get stream samplerate on mic!");
    captureStreamDescription.mSampleRate = rate;
    if (AudioUnitSetProperty(unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 1,
                             &captureStreamDescription, sizeof captureStreamDescription) != noErr)
        return fail("Could not set stream samplerate on mic!");
    // Type 1 needs the canceller's 48000 Hz, other types the codec's rate. With a 44100 Hz
    // microphone and type 1 the resampler turns mono float at 44100 into mono 16-bit at 48000.
    const int outRate = m_type == 1 ? static_cast<int>(AECStreamBasicDescription().mSampleRate)
                                    : static_cast<int>(jvStreamBasicDescription().mSampleRate);
    if (!captureResampler->Init(1, static_cast<int>(rate), kFormatFloat, 1, outRate, kFormatS16))
        return fail("Could not set AEC stream resampler on mic!");
    return true;
}

bool IORV_AudioUnitAEC::setupCaptureBuffer(AudioUnit unit)
{
    UInt32 frames = 0;
    UInt32 size = sizeof frames;
    if (AudioUnitGetProperty(unit, kAudioDevicePropertyBufferFrameSize, kAudioUnitScope_Global, 1, &frames, &size) !=
        noErr) {
        setLastError("Could not get bufer size!");
        AudioComponentInstanceDispose(unit);
        captureAudioUnit = nullptr;
        return false;
    }
    Progress("setupCaptureBuffer : buffer frames : %d", static_cast<int>(frames));
    captureDelayMs = BufferDelayMs(frames, captureStreamDescription.mSampleRate);
    // AudioBufferList already contains one AudioBuffer, so the allocation has room for one more
    // than needed. The list pointer is only a view into the storage, which owns the memory.
    const UInt32 buffers = std::max<UInt32>(captureStreamDescription.mChannelsPerFrame, 1);
    audioCaptureBufferListStorage =
        std::make_unique<unsigned char[]>(sizeof(AudioBufferList) + buffers * sizeof(AudioBuffer));
    audioCaptureBufferList = reinterpret_cast<AudioBufferList*>(audioCaptureBufferListStorage.get());
    audioCaptureBufferList->mNumberBuffers = buffers;
    for (UInt32 i = 0; i < buffers; ++i)
        audioCaptureBufferList->mBuffers[i] = AudioBuffer{captureStreamDescription.mChannelsPerFrame, 0, nullptr};
    return true;
}

bool IORV_AudioUnitAEC::startCaptureAudioUnit()
{
    if (!captureAudioUnit)
        return false;
    if (AudioOutputUnitStart(captureAudioUnit) != noErr)
        return fail("Could not start the audio capture unit!");
    Progress("Audio capture unit started!");
    return true;
}

// Without a unit there is nothing to stop and that counts as success, so stopCapture may be called
// twice or before any start.
bool IORV_AudioUnitAEC::stopCaptureAudioUnit()
{
    if (!captureAudioUnit)
        return true;
    if (AudioOutputUnitStop(captureAudioUnit) != noErr)
        return fail("Could not stop the audio capture unit!");
    Progress("Audio capture unit stopped!");
    return true;
}

void IORV_AudioUnitAEC::teardownCaptureAudioUnit()
{
    if (captureAudioUnit && AudioUnitUninitialize(captureAudioUnit) == noErr) {
        AudioComponentInstanceDispose(captureAudioUnit);
        captureAudioUnit = nullptr;
        Progress("Audio capture unit deleted!");
    }
}

OSStatus IORV_AudioUnitAEC::RecordCallback(void* ref, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32,
                                           UInt32 frames, AudioBufferList*)
{
    if (auto* engine = static_cast<IORV_AudioUnitAEC*>(ref))
        engine->record(frames);
    return noErr;
}

void IORV_AudioUnitAEC::record(UInt32 frames)
{
    ORV_EnterAudioThread(endpoint ? &endpoint->Messages() : nullptr);
    if (m_captureStopping.load() || !captureAudioUnit || !audioCaptureBufferList)
        return;
    const UInt32 bytesPerFrame = captureStreamDescription.mBytesPerFrame;
    if (bytesPerFrame == 0)
        return;
    AudioBufferList* list = audioCaptureBufferList;
    // Reset for every callback, because the last AudioUnitRender wrote its own pointers and sizes
    // here. A null mData asks the unit to supply its own memory.
    for (UInt32 i = 0; i < list->mNumberBuffers; ++i) {
        list->mBuffers[i].mData = nullptr;
        list->mBuffers[i].mDataByteSize = frames * bytesPerFrame;
    }
    AudioUnitRenderActionFlags flags = 0;
    const AudioTimeStamp time{};
    AudioBufferList single{1, {AudioBuffer{captureStreamDescription.mChannelsPerFrame,
                                           frames * captureStreamDescription.mChannelsPerFrame * bytesPerFrame,
                                           nullptr}}};
    if (AudioUnitRender(captureAudioUnit, &flags, &time, 1, frames, list) != noErr) {
        list = &single;
        if (AudioUnitRender(captureAudioUnit, &flags, &time, 1, frames, list) != noErr)
            return;
    }
    const UInt32 got = list->mBuffers[0].mDataByteSize / bytesPerFrame;
    // Taken before the test for sending, so the figure stays current while s_send_audio is 0.
    captureReportedUs = UnitLatencyUs(captureAudioUnit);
    if (!endpoint || endpoint->Configuration().GetPropertyAsInt("s_send_audio") == 0)
        return;
    // The factor 3 leaves room for upsampling, as from 16000 to 48000 Hz. 512 frames reserve 1536
    // samples, and the buffer then grows again only for a callback of more than 1536 frames.
    if (audioCaptureBufferSamples < static_cast<int>(got)) {
        // Grows only when a callback brings more frames than ever before.
        if (!audioCaptureBuffer.Reserve(size_t{got} * 3 * sizeof(short)))
            return;
        audioCaptureBufferSamples = static_cast<int>(got) * 3;
    }
    const unsigned char* planes[1] = {static_cast<const unsigned char*>(list->mBuffers[0].mData)};
    if (!captureResampler->Resample(planes, static_cast<int>(got)))
        return;
    // For type 1 this is only a test for anything to do; the other types take n samples in one go,
    // and what exceeds the buffer stays in the resampler.
    const int n = std::min(audioCaptureBufferSamples, captureResampler->GetSamplesAvailable());
    if (n <= 0)
        return;
    short* samples = Samples(audioCaptureBuffer);
    const unsigned bytes = static_cast<unsigned>(audioCaptureBufferSamples) * sizeof(short);
    if (m_type == 1) {
        // Held until the last block is handed over, so the canceller cannot be replaced in
        // mid-callback. inputProc wants the same lock, which means the speaker's callback waits
        // for this loop and the endpoint call in it.
        CORV_AutoLock lock(&aecCS);
        if (webrtcAEC) {
            // The render unit itself is set and torn down on other threads:
            // its reported latency (-1 until it plays, again when it stops)
            // tells whether it plays.
            const bool playing = !m_renderStopping.load() && renderReportedUs.load() >= 0;
            webrtcAEC->streamDelayMs = CORV_WebRTCAEC::DelayFromLatencies(
                captureReportedUs.load(), captureDelayMs.load(), playing ? renderReportedUs.load() : 0,
                playing ? renderDelayMs.load() : 0);
            m_cancellerDelayMs = webrtcAEC->streamDelayMs;
        }
        // The newest frame the resampler holds ends this callback's period;
        // each block is as much older as what follows it there.
        const int64_t periodEndUs =
            CORV_WebRTCAEC::CaptureHeardUs(captureReportedUs.load(), captureDelayMs.load(), 0, CORV_WebRTCAEC::kSampleRate);
        // Only whole blocks leave the resampler; the rest waits for the next callback. With blocks
        // of 480 and 992 frames held, two blocks go out and 32 frames stay.
        while (captureResampler->GetSamples(audioCaptureBuffer.data(), bytes, kBlockFrames) ==
               static_cast<int>(kBlockFrames)) {
            // GetSamples has already taken this block out, so its own length is added back to date
            // its first frame. With 960 frames held at 48000 Hz and blocks of 480, the first block
            // begins (480 + 480) / 48000 = 20 ms before the period's end and the second 10 ms.
            const int64_t heardUs = periodEndUs - (int64_t{captureResampler->GetSamplesAvailable()} + kBlockFrames) *
                                                      1000000 / CORV_WebRTCAEC::kSampleRate;
            if (webrtcAEC && webrtcAEC->apm)
                webrtcAEC->ProcessCapture(samples, kBlockFrames, heardUs);
            // Measured after the canceller and whether or not the microphone is enabled, so muting
            // stops only the hand-over and the level keeps moving.
            setMicLevel(ORV_GetAudioVolume(samples, kBlockFrames));
            if (micEnabled())
                handOver(samples, kBlockFrames);
        }
        return;
    }
    if (captureResampler->GetSamples(audioCaptureBuffer.data(), bytes, static_cast<unsigned>(n)) == n) {
        setMicLevel(ORV_GetAudioVolume(samples, static_cast<unsigned>(n)));
        if (micEnabled())
            handOver(samples, static_cast<unsigned>(n));
    }
}

void IORV_AudioUnitAEC::handOver(const short* samples, unsigned count)
{
    endpoint->PutInputAudioSample(samples, count, captureResampler->dstChannels, captureResampler->outSamplerate,
                                  static_cast<int>(captureResampler->dstFormat));
}

// ----------------------------------------------------------------- playback

bool IORV_AudioUnitAEC::setupRenderAudioUnit()
{
    if (!newUnit(renderAudioUnit))
        return false;
    const UInt32 on = 1;
    const UInt32 off = 0;
    if (AudioUnitSetProperty(renderAudioUnit, kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Output, 0, &on,
                             sizeof on) != noErr)
        return fail("Could not enable AudioComponent output!");
    AudioUnitSetProperty(renderAudioUnit, kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Input, 1, &off,
                         sizeof off);
    if (speaker == kAudioObjectUnknown)
        speaker = DefaultDevice(false);
    if (AudioUnitSetProperty(renderAudioUnit, kAudioOutputUnitProperty_CurrentDevice, kAudioUnitScope_Global, 0,
                             &speaker, sizeof speaker) != noErr)
        return fail("Could not set output audio device!");
    if (!setupRendererStream(renderAudioUnit))
        return false;
    jvInOutStreamDescription = m_type == 1 ? AECStreamBasicDescription() : jvStreamBasicDescription();
    // The converter goes from the engine's PCM to the format the speaker unit reports, so it can
    // be made only after setupRendererStream has read that format. It pulls its input through
    // MyACComplexInputProc.
    if (AudioConverterNew(&jvInOutStreamDescription, &renderStreamDescription, &renderConverter) != noErr) {
        renderConverter = nullptr;
        return fail("Could not create output audio converter!");
    }
    const AURenderCallbackStruct callback{OutputCallback, this};
    if (AudioUnitSetProperty(renderAudioUnit, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Output, 0,
                             &callback, sizeof callback) != noErr)
        return fail("Could not set rendering callback!");
    Progress("Renderer callback was set!");
    if (!initializeUnit(renderAudioUnit))
        return false;
    // Only the canceller's delay figure needs it: a unit that does not tell
    // its buffer size plays all the same.
    UInt32 frames = 0;
    UInt32 size = sizeof frames;
    const bool known = AudioUnitGetProperty(renderAudioUnit, kAudioDevicePropertyBufferFrameSize,
                                            kAudioUnitScope_Global, 0, &frames, &size) == noErr;
    renderDelayMs = known ? BufferDelayMs(frames, renderStreamDescription.mSampleRate) : 0;
    return true;
}

bool IORV_AudioUnitAEC::setupRendererStream(AudioUnit unit)
{
    renderStreamDescription = AudioStreamBasicDescription{};
    UInt32 size = sizeof renderStreamDescription;
    if (AudioUnitGetProperty(unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0,
                             &renderStreamDescription, &size) != noErr)
        return fail("Could not get stream format on speaker!");
    int queueRate = sampleRate;
    // Type 1 plays through two stages: aecRenderResampler brings the codec's rate to 48000 Hz for
    // the canceller, and renderResampler queues the result. At 16000 Hz a pull of 160 samples
    // becomes 480.
    if (m_type == 1) {
        if (!aecRenderResampler->Init(1, sampleRate, kFormatS16, 1, 48000, kFormatS16))
            return fail("Could not set AEC stream resampler on speaker!");
        queueRate = 48000;
    }
    // Equal rates and formats on both sides: this one converts nothing and serves as the queue
    // between the endpoint's 10 ms pulls and the frame counts the converter asks for.
    if (!renderResampler->Init(1, queueRate, kFormatS16, 1, queueRate, kFormatS16))
        return fail("Could not set stream resampler on speaker!");
    return true;
}

bool IORV_AudioUnitAEC::startRenderAudioUnit()
{
    if (!renderAudioUnit)
        return false;
    // -1 marks that no callback has come yet, so the first one reports no skip, however far the
    // device's sample time has run.
    renderNextSampleTime = -1;
    if (AudioOutputUnitStart(renderAudioUnit) != noErr)
        return fail("Could not start the audio render unit!");
    Progress("Audio render unit started!");
    return true;
}

bool IORV_AudioUnitAEC::stopRenderAudioUnit()
{
    if (!renderAudioUnit)
        return true;
    if (AudioOutputUnitStop(renderAudioUnit) != noErr)
        return fail("Could not stop the audio render unit!");
    Progress("Audio render unit stopped!");
    return true;
}

void IORV_AudioUnitAEC::teardownRenderAudioUnit()
{
    if (renderAudioUnit && AudioUnitUninitialize(renderAudioUnit) == noErr) {
        AudioComponentInstanceDispose(renderAudioUnit);
        renderAudioUnit = nullptr;
        Progress("Audio render unit deleted!");
    }
    // Tested apart from the unit: when initializeUnit has already dropped the unit, the converter
    // made before it still has to be freed.
    if (renderConverter) {
        AudioConverterDispose(renderConverter);
        renderConverter = nullptr;
    }
}

OSStatus IORV_AudioUnitAEC::OutputCallback(void* ref, AudioUnitRenderActionFlags*, const AudioTimeStamp* time,
                                           UInt32, UInt32 frames, AudioBufferList* data)
{
    if (auto* engine = static_cast<IORV_AudioUnitAEC*>(ref))
        engine->output(frames, data, time);
    return noErr;
}

void IORV_AudioUnitAEC::output(UInt32 frames, AudioBufferList* data, const AudioTimeStamp* time)
{
    ORV_EnterAudioThread(endpoint ? &endpoint->Messages() : nullptr);
    if (!data)
        return;
    if (m_renderStopping.load() || !renderConverter) {
        for (UInt32 i = 0; i < data->mNumberBuffers; ++i)
            if (data->mBuffers[i].mData)
                std::memset(data->mBuffers[i].mData, 0, data->mBuffers[i].mDataByteSize);
        return;
    }
    // A device that ran dry played on: its time line moved past the frames
    // it did not ask for, and the canceller hears that silence too.
    if (time) {
        // If the last callback began at sample 1000 with 512 frames, 1512 is expected now; a time
        // of 1953 means 441 skipped. At a device rate of 44100 Hz that is 441 * 48000 / 44100 =
        // 480 canceller frames. A step backwards or below one frame counts as none.
        const Float64 skipped = renderNextSampleTime >= 0 ? time->mSampleTime - renderNextSampleTime : 0;
        renderNextSampleTime = time->mSampleTime + frames;
        const Float64 rate = renderStreamDescription.mSampleRate;
        if (skipped >= 1 && rate > 0 && m_type == 1) {
            CORV_AutoLock lock(&aecCS);
            if (webrtcAEC)
                webrtcAEC->SkipRender(static_cast<size_t>(skipped * CORV_WebRTCAEC::kSampleRate / rate));
        }
    }
    renderReportedUs = UnitLatencyUs(renderAudioUnit);
    // When this callback's first frame is heard; what the endpoint hands the
    // canceller now plays after what the converter took in this callback
    // and what still waits in the queue.
    renderCallbackHeardUs = CORV_WebRTCAEC::RenderHeardUs(renderReportedUs.load(), renderDelayMs.load());
    // This count and the time above must stand before the converter runs, because queueFarEnd
    // reads them from inside the call below.
    renderTakenInCallback = 0;
    UInt32 delivered = frames;
    AudioConverterFillComplexBuffer(renderConverter, MyACComplexInputProc, this, &delivered, data, nullptr);
    const Float64 rate = renderStreamDescription.mSampleRate;
    const long long now = CORV_Time::GetTimestamp();
    CORV_AutoLock lock(&timestampLock);
    // The time in milliseconds at which the frames just written run out, leaving the device's
    // latency aside: 480 frames at 48000 Hz put it 10 ms after now.
    playoutTimestamp = rate > 0 ? now + static_cast<long long>(delivered * 1000.0 / rate) : now;
}

OSStatus IORV_AudioUnitAEC::MyACComplexInputProc(AudioConverterRef, UInt32* packets, AudioBufferList* data,
                                                 AudioStreamPacketDescription**, void* user)
{
    auto* engine = static_cast<IORV_AudioUnitAEC*>(user);
    if (!packets || !data || data->mNumberBuffers == 0)
        return noErr;
    data->mBuffers[0].mData = nullptr;
    data->mBuffers[0].mDataByteSize = 0;
    // No packets together with noErr tells the converter that no input is left, so it stops
    // asking.
    if (!engine || engine->m_renderStopping.load()) {
        *packets = 0;
        return noErr;
    }
    engine->inputProc(*packets, data);
    return noErr;
}

// One block of `audioRenderBuffer` to the canceller's far end and the
// playback queue, with aecCS held.
void IORV_AudioUnitAEC::queueFarEnd()
{
    // The block's first frame is heard after what earlier requests of this callback took and after
    // what is still queued. With 512 taken and 448 queued it is 960 frames ahead, at 48000 Hz 20
    // ms after the callback's first frame. The block itself is queued last, so it is not in the
    // count.
    const int64_t aheadFrames = renderTakenInCallback + renderResampler->GetSamplesAvailable();
    if (webrtcAEC && webrtcAEC->apm)
        webrtcAEC->ProcessRender(Samples(audioRenderBuffer), kBlockFrames,
                                 renderCallbackHeardUs + aheadFrames * 1000000 / CORV_WebRTCAEC::kSampleRate);
    const unsigned char* block[1] = {audioRenderBuffer.data()};
    renderResampler->Resample(block, kBlockFrames);
}

// Fills one request of the converter. Type 1 serves it from the queue if it can, then tops the
// queue up from the endpoint in 10 ms pulls, then with silence; other types ask the endpoint for
// exactly p samples. Once the buffer is reserved, a request that nothing could serve gets zeros,
// so the converter still has its p frames.
void IORV_AudioUnitAEC::inputProc(UInt32 p, AudioBufferList* data)
{
    const UInt32 len = p * jvInOutStreamDescription.mBytesPerFrame;
    const size_t room = std::max<size_t>(size_t{p} * 4, len);
    if (renderResamplerBufferSize < static_cast<int>(room)) {
        if (!renderResamplerBuffer.Reserve(room))
            return;
        renderResamplerBufferSize = static_cast<int>(room);
    }
    renderResamplerBufferSamples = 0;
    data->mBuffers[0].mData = renderResamplerBuffer.data();
    data->mBuffers[0].mDataByteSize = len;
    long long pulled[20] = {};
    bool asked = false; // whether the endpoint was asked, and so filled `pulled`
    bool answered = false;
    if (m_type == 1) {
        CORV_AutoLock lock(&aecCS);
        if (audioRenderBufferSamples < static_cast<int>(kBlockFrames) &&
            audioRenderBuffer.Reserve(kBlockFrames * sizeof(short)))
            audioRenderBufferSamples = kBlockFrames;
        const unsigned size = static_cast<unsigned>(renderResamplerBufferSize);
        answered = renderResampler->GetSamples(renderResamplerBuffer.data(), size, p) == static_cast<int>(p);
        // Each pass adds 10 ms and tries the whole request again; less than p frames counts as no
        // answer. At 16000 Hz a request of 512 frames on an empty queue takes two pulls, 960
        // frames once resampled, and leaves 448 for the next request.
        for (int pulls = 0; !answered && pulls < kMaxEndpointPulls && endpointBufferSamples > 0 &&
                            audioRenderBufferSamples >= static_cast<int>(kBlockFrames);
             ++pulls) {
            asked = true;
            if (!endpoint->GetOutputAudioSample(1, Samples(endpointBuffer), endpointBufferSamples, sampleRate, 1, 1,
                                                pulled))
                break;
            const unsigned char* in[1] = {endpointBuffer.data()};
            aecRenderResampler->Resample(in, endpointBufferSamples);
            while (aecRenderResampler->GetSamples(audioRenderBuffer.data(), kBlockFrames * sizeof(short),
                                                  kBlockFrames) == static_cast<int>(kBlockFrames))
                queueFarEnd();
            answered = renderResampler->GetSamples(renderResamplerBuffer.data(), size, p) == static_cast<int>(p);
        }
        // The endpoint ran dry: silence plays, and the canceller hears it
        // as the far end too, so that what it is given keeps the speaker's
        // time.
        for (UInt32 made = 0; !answered && audioRenderBufferSamples >= static_cast<int>(kBlockFrames) &&
                              made < p + kBlockFrames;
             made += kBlockFrames) {
            // The limit of p + kBlockFrames allows for rounding up to whole blocks: for 512 frames
            // and blocks of 480, made could run through 0, 480 and 960, while two blocks already
            // serve the request from an empty queue.
            std::memset(audioRenderBuffer.data(), 0, kBlockFrames * sizeof(short));
            queueFarEnd();
            answered = renderResampler->GetSamples(renderResamplerBuffer.data(), size, p) == static_cast<int>(p);
        }
    } else if (endpoint) {
        asked = true;
        answered = endpoint->GetOutputAudioSample(1, Samples(renderResamplerBuffer), p, sampleRate, 1, 1, pulled);
    }
    // Only what the endpoint reported: a request served from the queue alone
    // would otherwise wipe the channels' times to 0 every other callback.
    if (asked) {
        CORV_AutoLock lock(&timestampLock);
        std::copy(std::begin(pulled), std::end(pulled), timestamps.begin());
    }
    if (!answered)
        std::memset(renderResamplerBuffer.data(), 0, len);
    else
        renderResamplerBufferSamples = static_cast<int>(p);
    // The converter may ask more than once in one callback; later blocks are then dated behind
    // these frames. Silence counts too, since it takes up the speaker's time just the same.
    renderTakenInCallback += p;
}

// The channel is not checked here and both pointers are written without a test;
// CORV_AudioCaptureRender::GetTimestamps checks the channel and passes its own variables.
void IORV_AudioUnitAEC::GetTimestamps(unsigned channel, long long* mediaTime, long long* playTime)
{
    CORV_AutoLock lock(&timestampLock);
    *mediaTime = timestamps[channel];
    *playTime = playoutTimestamp;
}

// ------------------------------------------------------------------- device

CORV_AudioCaptureRender::CORV_AudioCaptureRender(std::shared_ptr<CORV_JVEndPoint> ep) : endpoint(std::move(ep))
{
    if (endpoint)
        setMessages(&endpoint->Messages());
    // Removal must name the same address, function and client data as given here. The callback
    // itself does not use the client data and only sets the global flags.
    for (const AudioObjectPropertyAddress& address : kListenedProperties)
        AudioObjectAddPropertyListener(kAudioObjectSystemObject, &address, new_device_notification_callback, this);
}

CORV_AudioCaptureRender::~CORV_AudioCaptureRender()
{
    // Listeners go before anything is taken apart. StopRender and StopCapture lock deviceLock
    // themselves, so it is taken here only after them.
    for (const AudioObjectPropertyAddress& address : kListenedProperties)
        AudioObjectRemovePropertyListener(kAudioObjectSystemObject, &address, new_device_notification_callback,
                                          this);
    StopRender();
    StopCapture();
    CORV_AutoLock lock(&deviceLock);
    // GetTimestamps reads this pointer without deviceLock, so it is cleared before the engine is
    // destroyed.
    m_engineSeen = nullptr;
    audio_engine.reset();
}

OSStatus CORV_AudioCaptureRender::new_device_notification_callback(AudioObjectID, UInt32 count,
                                                                   const AudioObjectPropertyAddress* addresses, void*)
{
    // One notification can carry several changed properties, so each address is looked at. Only
    // flags are set; no device is started or stopped on the notifying thread.
    for (UInt32 i = 0; addresses && i < count; ++i) {
        switch (addresses[i].mSelector) {
        case kAudioHardwarePropertyDevices:
            acr_devices_changed = true;
            break;
        case kAudioHardwarePropertyDefaultOutputDevice:
            acr_default_output_changed = true;
            break;
        case kAudioHardwarePropertyDefaultInputDevice:
            acr_default_input_changed = true;
            break;
        default:
            break;
        }
    }
    std::printf("DEVICES : new_device_notification_callback, selector: %u\n",
                count && addresses ? static_cast<unsigned>(addresses[0].mSelector) : 0u);
    std::fflush(stdout);
    return noErr;
}

void CORV_AudioCaptureRender::log(const char* text, int level)
{
    if (endpoint)
        endpoint->Messages().PutLogMessage(text, level);
}

// Serves both directions; deviceLock is held throughout, so starts and stops run one after
// another. The wish is recorded first and survives a failed start until stopDirection clears it. A
// direction already running answers true without looking at the name, so changing the device needs
// a stop first.
bool CORV_AudioCaptureRender::startDirection(bool capture, const std::string& name)
{
    CORV_AutoLock lock(&deviceLock);
    (capture ? captureWanted : renderWanted) = true;
    if ((capture ? captureStarted : renderStarted).load())
        return true;
    // The engine is made at the first start, with aecType and agc as they are at that moment, and
    // serves both directions. stopDirection keeps it, so a later start reuses it.
    if (!audio_engine) {
        audio_engine = std::make_unique<IORV_AudioUnitAEC>(aecType.load(), endpoint, agc.load());
        m_engineSeen = audio_engine.get();
    }
    if (capture && IsExternal(name)) {
        // Host-fed audio: no system device; the host feeds the endpoint.
        setMicDeviceName(name);
        // Host-fed capture has no system default to follow. No unit is created, and a later
        // stopCapture finds none and simply succeeds.
        captureFollowsDefault = false;
        captureStarted = true;
        return true;
    }
    AudioObjectID id = kAudioObjectUnknown;
    const AudioObjectID defaultId = DefaultDevice(capture);
    // A name that matches no device is an error, not a reason to take the default; only an empty
    // name does that. The stored device name changes only when a device was found.
    if (!name.empty()) {
        id = orv::devices::GetDeviceId(name, capture);
        if (id != kAudioObjectUnknown)
            capture ? setMicDeviceName(name) : setSpeakerDeviceName(name);
    } else if (defaultId != kAudioObjectUnknown) {
        id = defaultId;
        const std::string defaultName = orv::devices::GetDeviceStringProperty(id);
        capture ? setMicDeviceName(defaultName) : setSpeakerDeviceName(defaultName);
    }
    if (id == kAudioObjectUnknown) {
        const char* reason = capture ? "Audio input device not found" : "Audio output device not found";
        log(reason, 5);
        audio_engine->setLastError(reason);
        reportStartFailure(capture, name, reason);
        return false;
    }
    // Choosing the default device by its name counts as following it, the same as giving no name.
    // The comparison is by name, not by id.
    const bool followsDefault =
        name.empty() ||
        (defaultId != kAudioObjectUnknown && name == orv::devices::GetDeviceStringProperty(defaultId));
    (capture ? captureFollowsDefault : renderFollowsDefault) = followsDefault;
    const bool started = capture ? audio_engine->startCapture(id) : audio_engine->startRender(id);
    (capture ? captureStarted : renderStarted) = started;
    if (!started)
        reportStartFailure(capture, name, audio_engine->lastError());
    return started;
}

bool CORV_AudioCaptureRender::StartCapture(std::string name)
{
    return startDirection(true, name);
}

bool CORV_AudioCaptureRender::StartRender(std::string name)
{
    return startDirection(false, name);
}

// The wish is cleared even when nothing runs, which also ends one left by a failed start. The
// canceller is rebuilt after the unit has stopped; both directions share it, so stopping the
// speaker also gives a running microphone a fresh canceller.
void CORV_AudioCaptureRender::stopDirection(bool capture)
{
    CORV_AutoLock lock(&deviceLock);
    (capture ? captureWanted : renderWanted) = false;
    std::atomic<bool>& started = capture ? captureStarted : renderStarted;
    if (!started.load() || !audio_engine)
        return;
    capture ? audio_engine->stopCapture() : audio_engine->stopRender();
    audio_engine->resetWebRTCAec();
    started = false;
}

void CORV_AudioCaptureRender::StopCapture()
{
    stopDirection(true);
}

void CORV_AudioCaptureRender::StopRender()
{
    stopDirection(false);
}

void CORV_AudioCaptureRender::SetMicMute(bool mute)
{
    // Acts only once a start has made the engine; before that the call changes nothing, micMuted
    // included.
    CORV_AutoLock lock(&deviceLock);
    if (!audio_engine)
        return;
    micMuted = mute;
    audio_engine->setMicEnabled(!mute);
}

int CORV_AudioCaptureRender::GetMicLevel()
{
    CORV_AutoLock lock(&deviceLock);
    return audio_engine ? audio_engine->micLevel() : 0;
}

std::string CORV_AudioCaptureRender::GetLastError()
{
    CORV_AutoLock lock(&deviceLock);
    return audio_engine ? audio_engine->lastError() : std::string();
}

int CORV_AudioCaptureRender::EngineType()
{
    CORV_AutoLock lock(&deviceLock);
    return audio_engine ? audio_engine->type() : -1;
}

int CORV_AudioCaptureRender::CancellerDelayMs()
{
    CORV_AutoLock lock(&deviceLock);
    return audio_engine ? audio_engine->cancellerDelayMs() : -1;
}

ORV_AECReport CORV_AudioCaptureRender::CancellerReport()
{
    CORV_AutoLock lock(&deviceLock);
    return audio_engine ? audio_engine->cancellerReport() : ORV_AECReport{};
}

void CORV_AudioCaptureRender::SetCancellerTrace(ORV_AECTrace* trace)
{
    CORV_AutoLock lock(&deviceLock);
    if (audio_engine)
        audio_engine->setCancellerTrace(trace);
}

long long CORV_AudioCaptureRender::ReportedLatencyUs(bool capture)
{
    CORV_AutoLock lock(&deviceLock);
    return audio_engine ? audio_engine->reportedLatencyUs(capture) : -1;
}

// Reads the engine through m_engineSeen and not under deviceLock, so it does not wait while
// startDirection sets up a unit. A channel out of range or a missing engine gives 0 for both
// times, and either pointer may be null.
void CORV_AudioCaptureRender::GetTimestamps(unsigned channel, long long* mediaTime, long long* playTime)
{
    long long media = 0;
    long long play = 0;
    IORV_AudioUnitAEC* engine = m_engineSeen.load();
    if (channel < CORV_EndPointBase::kChannels && engine)
        engine->GetTimestamps(channel, &media, &play);
    if (mediaTime)
        *mediaTime = media;
    if (playTime)
        *playTime = play;
}

int CORV_AudioCaptureRender::GetAudioMicDeviceList(std::string* names)
{
    if (!names)
        return 0;
    // GetDeviceList takes a reference to a whole array, so names must point to at least
    // kDeviceListSize strings.
    auto& list = *reinterpret_cast<std::string(*)[orv::devices::kDeviceListSize]>(names);
    const int count = orv::devices::GetDeviceList(true, list);
    // Slot 0 is not tested, so the search begins behind it even when it is empty. With slots 0 to
    // 2 filled, used ends at 3; with no free slot it ends at kListSize.
    int used = 1;
    while (used < kListSize && !names[used].empty())
        ++used;
    return AddExternalEntry(names, used, count);
}

int CORV_AudioCaptureRender::GetAudioSpeakerDeviceList(std::string* names)
{
    if (!names)
        return 0;
    auto& list = *reinterpret_cast<std::string(*)[orv::devices::kDeviceListSize]>(names);
    return orv::devices::GetDeviceList(false, list);
}

float CORV_AudioCaptureRender::GetMicVolume()
{
    // The stored name is turned into an id on each call, so the volume is that of the device
    // carrying the name now, whether or not capture runs. The other three volume methods work the
    // same way.
    return orv::devices::GetDeviceVolume(orv::devices::GetDeviceId(GetMicDeviceName(), true), true);
}

void CORV_AudioCaptureRender::SetMicVolume(float volume)
{
    orv::devices::SetDeviceVolume(orv::devices::GetDeviceId(GetMicDeviceName(), true), true, volume);
}

float CORV_AudioCaptureRender::GetSpeakerVolume()
{
    return orv::devices::GetDeviceVolume(orv::devices::GetDeviceId(GetSpeakerDeviceName(), false), false);
}

void CORV_AudioCaptureRender::SetSpeakerVolume(float volume)
{
    orv::devices::SetDeviceVolume(orv::devices::GetDeviceId(GetSpeakerDeviceName(), false), false, volume);
}
