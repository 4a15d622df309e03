// The HAL output unit: one unit captures (element 1) or plays (element 0)
// on one device, through a PulseAudio stream bound to that device.
#include "CoreAudio.h"
#include "Facade.h"

#include "PulseConnection.h"
#include "PulseStream.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

using orv::coreaudio::Failing;
using orv::pulse::Connection;

// Drives one PulseAudio stream behind the CoreAudio output unit calls. A host finds the single
// component, makes an instance, sets direction, device, client format and callbacks, then
// initialises it, which turns those settings into an open stream; start and stop act on that
// stream. Each period the stream hands over goes to OnCaptured or OnRender, which call the host
// back. Captured audio is not passed along with the callback: the host fetches it with
// AudioUnitRender while its input callback is still running. The unit counts as initialised
// exactly while it holds a stream, and its settings are locked for that time.
struct OpaqueAudioComponent {};

struct ComponentInstanceRecord {
    // Set by the host before Initialize; read by the I/O thread after it.
    bool inputEnabled = false;   // element 1, input scope
    bool outputEnabled = true;   // element 0, output scope
    AudioObjectID device = kAudioObjectUnknown;
    AudioStreamBasicDescription captureClient{};  // output scope of element 1
    AudioStreamBasicDescription renderClient{};   // input scope of element 0
    bool captureClientSet = false;
    bool renderClientSet = false;
    AURenderCallbackStruct inputCallback{};
    AURenderCallbackStruct renderCallback{};

    std::unique_ptr<orv::pulse::Stream> stream;
    // Direction taken from the enable flags at initialisation; AudioUnitRender refuses a unit
    // where it is false.
    bool capture = false;
    AudioStreamBasicDescription format{};  // the client format in use
    UInt32 frames = 0;                     // per callback
    // Sized for `frames` frames each. In playback the host writes its separate channels here; in
    // capture AudioUnitRender lends them to callers that bring no memory.
    std::vector<std::vector<unsigned char>> scratch;  // one per buffer
    std::vector<unsigned char> listStorage;           // the render callback's list
    // Only mSampleTime moves. It counts frames from the last initialisation, and stopping and
    // starting again does not reset it.
    AudioTimeStamp time{};
    std::uint64_t skippedSeen = 0;  // of the stream's skipped frames, in `time` already
    // The period being delivered to the input callback.
    const unsigned char* captured = nullptr;
    // Set and cleared together with `captured`; outside the input callback the pair is null and
    // zero.
    UInt32 capturedFrames = 0;

    void OnCaptured(const void* samples, UInt32 count);
    void OnRender(void* samples, UInt32 count);
};

namespace {

// Carries no data: its address is the handle that AudioComponentFindNext gives out and
// AudioComponentInstanceNew checks for.
OpaqueAudioComponent halOutput;

// Mono counts as interleaved whatever its flag says, since one channel has the same bytes in both
// layouts. That spares mono the detour through the scratch buffers.
bool NonInterleaved(const AudioStreamBasicDescription& f) {
    return (f.mFormatFlags & kAudioFormatFlagIsNonInterleaved) != 0 && f.mChannelsPerFrame > 1;
}
// 2 for 16-bit and 4 for 32-bit samples. Buffer sizes are worked out from this and the channel
// count, not from the format's mBytesPerFrame.
UInt32 SampleBytes(const AudioStreamBasicDescription& f) { return f.mBitsPerChannel / 8; }

// Accepts little-endian linear PCM from 1000 to 384000 Hz, either 32-bit float or signed 16-bit. A
// 32-bit integer format is refused, as is 16-bit without the signed flag.
bool Supported(const AudioStreamBasicDescription& f) {
    if (f.mFormatID != kAudioFormatLinearPCM || f.mChannelsPerFrame == 0 || f.mSampleRate < 1000 ||
        f.mSampleRate > 384000 || (f.mFormatFlags & kAudioFormatFlagIsBigEndian))
        return false;
    const bool isFloat = (f.mFormatFlags & kAudioFormatFlagIsFloat) != 0;
    return isFloat ? f.mBitsPerChannel == 32 : (f.mBitsPerChannel == 16 && (f.mFormatFlags & kAudioFormatFlagIsSignedInteger));
}

// The device's own format as a client format: 32-bit float, one buffer per
// channel, at the device's rate.
bool DeviceFormat(AudioObjectID device, bool input, AudioStreamBasicDescription& f) {
    auto c = Connection::Shared();
    if (!c) return false;
    bool isInput = false;
    std::string name;
    // An id of the other direction fails here, which is why a caller that does not know the
    // direction has to try both.
    if (!c->NameOf(device, isInput, name) || isInput != input) return false;
    std::vector<orv::pulse::Device> devices;
    if (!c->ListDevices(input, devices)) return false;
    for (const auto& d : devices) {
        if (d.name != name || d.monitor) continue;
        f = AudioStreamBasicDescription{};
        f.mSampleRate = d.rate;
        f.mFormatID = kAudioFormatLinearPCM;
        f.mFormatFlags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked | kAudioFormatFlagIsNonInterleaved;
        // In a non-interleaved format these sizes describe one channel's buffer, so they stay 4
        // however many channels the device has.
        f.mBytesPerPacket = f.mBytesPerFrame = 4;
        f.mFramesPerPacket = 1;
        f.mChannelsPerFrame = d.channels;
        f.mBitsPerChannel = 32;
        return true;
    }
    // The name was known for the id, but no listed device carries it now.
    return false;
}

// The status of the query is not looked at: the id starts as kAudioObjectUnknown, and callers get
// that if the query leaves it untouched.
AudioObjectID DefaultDevice(bool input) {
    AudioObjectPropertyAddress a{input ? kAudioHardwarePropertyDefaultInputDevice
                                       : kAudioHardwarePropertyDefaultOutputDevice,
                                 kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMain};
    AudioObjectID id = kAudioObjectUnknown;
    UInt32 size = sizeof id;
    AudioObjectGetPropertyData(kAudioObjectSystemObject, &a, 0, nullptr, &size, &id);
    return id;
}

// Without a chosen device the default is looked up anew on each call, so it can change until
// AudioUnitInitialize binds a stream to one.
AudioObjectID DeviceOf(const ComponentInstanceRecord& u, bool input) {
    return u.device != kAudioObjectUnknown ? u.device : DefaultDevice(input);
}

}  // namespace

// Publishes the period in `captured` and `capturedFrames` before calling the host with a null
// buffer list; the host then pulls the samples through AudioUnitRender.
void ComponentInstanceRecord::OnCaptured(const void* samples, UInt32 count) {
    captured = static_cast<const unsigned char*>(samples);
    capturedFrames = count;
    AudioUnitRenderActionFlags flags = 0;
    if (inputCallback.inputProc)
        inputCallback.inputProc(inputCallback.inputProcRefCon, &flags, &time, 1, count, nullptr);
    // From here AudioUnitRender is refused again, so that nobody reads the stream's samples after
    // their period is over.
    captured = nullptr;
    capturedFrames = 0;
    // Moved on after the callback, so the stamp names the period's first frame: with 512 frames
    // the host sees 0, 512, 1024. It advances even if no callback is set.
    time.mSampleTime += count;
}

// Fills `samples` with `count` interleaved frames from the render callback. Separate channels go
// by way of the scratch buffers, so `count` must not exceed the `frames` they were sized for.
void ComponentInstanceRecord::OnRender(void* samples, UInt32 count) {
    auto* list = reinterpret_cast<AudioBufferList*>(listStorage.data());
    const UInt32 sampleBytes = SampleBytes(format);
    if (NonInterleaved(format)) {
        list->mNumberBuffers = format.mChannelsPerFrame;
        for (UInt32 i = 0; i < format.mChannelsPerFrame; ++i) {
            // A callback that writes less than the full period leaves silence in the rest, not the
            // previous period's sound.
            std::memset(scratch[i].data(), 0, scratch[i].size());
            list->mBuffers[i] = AudioBuffer{1, count * sampleBytes, scratch[i].data()};
        }
    } else {
        // One interleaved buffer can point straight at the stream's memory, so nothing needs
        // copying afterwards. For 512 frames of 16-bit stereo its size is 512 * 2 * 2 = 2048
        // bytes.
        list->mNumberBuffers = 1;
        list->mBuffers[0] = AudioBuffer{format.mChannelsPerFrame, count * sampleBytes * format.mChannelsPerFrame, samples};
    }
    // Frames the device played through while it ran dry are not asked for:
    // the time stamp moves on past them, as a device's does.
    if (stream) {
        // The stream reports a running total, so only the growth since the last period is added: a
        // total going from 480 to 1200 moves the time by 720.
        const std::uint64_t skipped = stream->SkippedFrames();
        time.mSampleTime += static_cast<Float64>(skipped - skippedSeen);
        skippedSeen = skipped;
    }
    AudioUnitRenderActionFlags flags = 0;
    // A missing callback is treated like a failing one and ends in silence below.
    OSStatus status = renderCallback.inputProc
                          ? renderCallback.inputProc(renderCallback.inputProcRefCon, &flags, &time, 0, count, list)
                          : kAudioUnitErr_NoConnection;
    // Advanced before the status is checked, so a failed period still takes up its time.
    time.mSampleTime += count;
    if (status != noErr) {
        // Zero bytes are silence in both sample formats the unit accepts.
        std::memset(samples, 0, static_cast<std::size_t>(count) * sampleBytes * format.mChannelsPerFrame);
        return;
    }
    if (!NonInterleaved(format)) return;
    auto* out = static_cast<unsigned char*>(samples);
    const UInt32 channels = format.mChannelsPerFrame;
    // Weaves the channels together. In float stereo, frame 3 of channel 1 goes from byte 12 of
    // scratch[1] to byte (3 * 2 + 1) * 4 = 28. The source is the scratch memory itself, so a
    // callback that puts its own pointer into the list is not heard.
    for (UInt32 c = 0; c < channels; ++c)
        for (UInt32 i = 0; i < count; ++i)
            std::memcpy(out + (static_cast<std::size_t>(i) * channels + c) * sampleBytes,
                        scratch[c].data() + static_cast<std::size_t>(i) * sampleBytes, sampleBytes);
}

extern "C" {

// There is only one component, so a search continued from an earlier result finds nothing. A
// manufacturer of 0 matches too, while type and subtype must be exact.
AudioComponent AudioComponentFindNext(AudioComponent inComponent, const AudioComponentDescription* inDesc) {
    if (Failing("AudioComponentFindNext") || inComponent || !inDesc) return nullptr;
    const bool match = inDesc->componentType == kAudioUnitType_Output &&
                       inDesc->componentSubType == kAudioUnitSubType_HALOutput &&
                       (inDesc->componentManufacturer == kAudioUnitManufacturer_Apple || inDesc->componentManufacturer == 0);
    return match ? &halOutput : nullptr;
}

// The caller owns the new instance and gives it back through AudioComponentInstanceDispose. It
// starts with playback enabled, capture disabled and no device chosen.
OSStatus AudioComponentInstanceNew(AudioComponent inComponent, AudioComponentInstance* outInstance) {
    if (!outInstance || inComponent != &halOutput) return kAudio_ParamError;
    if (Failing("AudioComponentInstanceNew")) return kAudioHardwareUnspecifiedError;
    *outInstance = new ComponentInstanceRecord;
    return noErr;
}

OSStatus AudioComponentInstanceDispose(AudioComponentInstance inInstance) {
    if (!inInstance) return kAudio_ParamError;
    // On this error the instance still exists and still belongs to the caller.
    if (Failing("AudioComponentInstanceDispose")) return kAudioHardwareUnspecifiedError;
    delete inInstance;  // stops and closes its stream
    return noErr;
}

OSStatus AudioUnitSetProperty(AudioUnit u, AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                              const void* data, UInt32 size) {
    if (!u) return kAudio_ParamError;
    if (Failing("AudioUnitSetProperty", id)) return kAudioHardwareUnspecifiedError;
    // The two callback properties pass here only to be refused in their own case, after their data
    // has been checked. A malformed callback on an initialised unit therefore answers
    // kAudio_ParamError.
    if (u->stream && id != kAudioOutputUnitProperty_SetInputCallback && id != kAudioUnitProperty_SetRenderCallback)
        return kAudioUnitErr_CannotDoInCurrentContext;  // initialised
    // Wants exactly four bytes, and copies them because `data` need not be aligned.
    auto takeUInt32 = [&](UInt32& out) {
        if (!data || size != sizeof(UInt32)) return false;
        std::memcpy(&out, data, sizeof out);
        return true;
    };
    switch (id) {
    case kAudioOutputUnitProperty_EnableIO: {
        UInt32 on = 0;
        if (!takeUInt32(on)) return kAudio_ParamError;
        // Both flags may be on or off for a while; only AudioUnitInitialize insists on one
        // direction. As playback starts enabled, a capture unit has to switch input on and output
        // off.
        if (scope == kAudioUnitScope_Input && element == 1)
            u->inputEnabled = on != 0;
        else if (scope == kAudioUnitScope_Output && element == 0)
            u->outputEnabled = on != 0;
        else
            return kAudioUnitErr_InvalidElement;
        return noErr;
    }
    case kAudioOutputUnitProperty_CurrentDevice: {
        AudioObjectID device = 0;
        if (!takeUInt32(device)) return kAudio_ParamError;
        if (scope != kAudioUnitScope_Global) return kAudioUnitErr_InvalidProperty;
        AudioStreamBasicDescription f;
        // The device has to be present now, in either direction. Whether it fits the enabled
        // direction is checked at initialisation, so the two properties can be set in any order.
        if (!DeviceFormat(device, true, f) && !DeviceFormat(device, false, f))
            return kAudioUnitErr_InvalidPropertyValue;
        u->device = device;
        return noErr;
    }
    case kAudioUnitProperty_StreamFormat: {
        if (!data || size != sizeof(AudioStreamBasicDescription)) return kAudio_ParamError;
        AudioStreamBasicDescription f;
        std::memcpy(&f, data, sizeof f);
        if (!Supported(f)) return kAudioUnitErr_FormatNotSupported;
        // The client sides are where the host touches the audio: what comes out of element 1 and
        // what goes into element 0. Once set, a client format stays in place of the device's own
        // for the life of the instance.
        if (scope == kAudioUnitScope_Output && element == 1) {
            u->captureClient = f;
            u->captureClientSet = true;
        } else if (scope == kAudioUnitScope_Input && element == 0) {
            u->renderClient = f;
            u->renderClientSet = true;
        } else {
            return kAudioUnitErr_InvalidElement;  // the device sides follow the device
        }
        return noErr;
    }
    case kAudioOutputUnitProperty_SetInputCallback:
    case kAudioUnitProperty_SetRenderCallback: {
        if (!data || size != sizeof(AURenderCallbackStruct)) return kAudio_ParamError;
        if (u->stream) return kAudioUnitErr_CannotDoInCurrentContext;
        std::memcpy(id == kAudioUnitProperty_SetRenderCallback ? &u->renderCallback : &u->inputCallback, data,
                    sizeof(AURenderCallbackStruct));
        return noErr;
    }
    default:
        return kAudioUnitErr_InvalidProperty;
    }
}

OSStatus AudioUnitGetProperty(AudioUnit u, AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                              void* data, UInt32* size) {
    if (!u || !data || !size) return kAudio_ParamError;
    if (Failing("AudioUnitGetProperty", id)) return kAudioHardwareUnspecifiedError;
    switch (id) {
    case kAudioUnitProperty_StreamFormat: {
        if (*size < sizeof(AudioStreamBasicDescription)) return kAudio_ParamError;
        const bool input = element == 1;
        if (element > 1) return kAudioUnitErr_InvalidElement;
        AudioStreamBasicDescription f;
        // A client side with no format set answers the device's format, which is also what
        // AudioUnitInitialize would use.
        const bool client = (input && scope == kAudioUnitScope_Output) || (!input && scope == kAudioUnitScope_Input);
        if (client && input && u->captureClientSet) {
            f = u->captureClient;
        } else if (client && !input && u->renderClientSet) {
            f = u->renderClient;
        } else if (!DeviceFormat(DeviceOf(*u, input), input, f)) {
            return kAudioUnitErr_NoConnection;
        }
        std::memcpy(data, &f, sizeof f);
        *size = sizeof f;
        return noErr;
    }
    case kAudioDevicePropertyBufferFrameSize: {
        if (*size < sizeof(UInt32)) return kAudio_ParamError;
        // An initialised unit answers the count it was opened with; before that, the count
        // currently in force.
        UInt32 frames = u->stream ? u->frames : orv::coreaudio::BufferFrames();
        std::memcpy(data, &frames, sizeof frames);
        *size = sizeof frames;
        return noErr;
    }
    case kAudioUnitProperty_Latency: {
        if (*size < sizeof(Float64)) return kAudio_ParamError;
        // No stream, or a latency that is not positive, reads as 0 seconds; 45000 microseconds
        // read as 0.045.
        const std::int64_t us = u->stream ? u->stream->LatencyUs() : -1;
        const Float64 seconds = us > 0 ? static_cast<Float64>(us) / 1e6 : 0.0;
        std::memcpy(data, &seconds, sizeof seconds);
        *size = sizeof seconds;
        return noErr;
    }
    case kAudioOutputUnitProperty_CurrentDevice: {
        if (*size < sizeof(AudioObjectID)) return kAudio_ParamError;
        // Answers the choice made by the host, so a unit running on the default device still reads
        // kAudioObjectUnknown.
        std::memcpy(data, &u->device, sizeof u->device);
        *size = sizeof u->device;
        return noErr;
    }
    default:
        return kAudioUnitErr_InvalidProperty;
    }
}

// Resolves device and format, prepares all that the callbacks read, and only then creates and
// opens the stream. Calling it on an initialised unit changes nothing and succeeds.
OSStatus AudioUnitInitialize(AudioUnit u) {
    if (!u) return kAudio_ParamError;
    if (Failing("AudioUnitInitialize")) return kAudioHardwareUnspecifiedError;
    if (u->stream) return noErr;
    if (u->inputEnabled == u->outputEnabled) return kAudioUnitErr_FailedInitialization;  // one direction a unit
    const bool input = u->inputEnabled;
    const AudioObjectID device = DeviceOf(*u, input);
    AudioStreamBasicDescription deviceFormat;
    // Also catches a chosen device of the wrong direction.
    if (!DeviceFormat(device, input, deviceFormat)) return kAudioUnitErr_NoConnection;
    u->capture = input;
    u->format = input ? (u->captureClientSet ? u->captureClient : deviceFormat)
                      : (u->renderClientSet ? u->renderClient : deviceFormat);
    u->frames = orv::coreaudio::BufferFrames();

    auto c = Connection::Shared();
    bool isInput = false;
    orv::pulse::StreamConfig sc;
    if (!c || !c->NameOf(device, isInput, sc.device)) return kAudioUnitErr_NoConnection;
    sc.input = input;
    sc.followMoves = false;
    // Only 32-bit float and signed 16-bit get this far, so one flag tells them apart.
    sc.floatSamples = (u->format.mFormatFlags & kAudioFormatFlagIsFloat) != 0;
    sc.rate = static_cast<std::uint32_t>(u->format.mSampleRate);
    sc.channels = u->format.mChannelsPerFrame;
    sc.periodFrames = u->frames;
    // A device's own I/O buffer of a few periods is enough where its thread
    // runs at real-time priority right at the hardware; the sound server's
    // playback under an ordinary thread runs dry with less than 60 ms, and a
    // capture whose handler is away longer than its backlog bound loses
    // audio: a call's first capture periods (the canceller's first blocks)
    // can take 40 ms. Both keep 60 ms at least.
    constexpr std::uint32_t kLeastBufferMs = 60;
    // 2880 frames at 48000 Hz. The product stays within 32 bits even at the highest accepted rate,
    // 384000 * 60 = 23040000.
    const std::uint32_t leastFrames = static_cast<std::uint32_t>(u->format.mSampleRate) * kLeastBufferMs / 1000;
    // Rounds up to whole periods: at 48000 Hz with 512 frames, (2880 + 511) / 512 gives 6 periods,
    // or 3072 frames. The test for 0 frames keeps the division from being reached with a zero
    // divisor. Capture stays at 3 periods and gets its 60 ms through the backlog bound.
    sc.periods = input || u->frames == 0 ? 3 : std::max<std::uint32_t>(3, (leastFrames + u->frames - 1) / u->frames);
    // At 48000 Hz with 512 frames the 2880 frames win over 3 * 512 = 1536; at 16000 Hz 60 ms is
    // only 960 frames and the 1536 win.
    if (input) sc.maxBacklogFrames = std::max<std::uint32_t>(3 * u->frames, leastFrames);
    sc.streamName = input ? "Orvanta HAL capture" : "Orvanta HAL playback";

    // Stereo float at 512 frames needs two buffers of 2048 bytes when the channels are separate,
    // or one of 4096 when interleaved.
    const std::size_t bufferBytes = static_cast<std::size_t>(u->frames) * SampleBytes(u->format) *
                                    (NonInterleaved(u->format) ? 1 : u->format.mChannelsPerFrame);
    const UInt32 buffers = NonInterleaved(u->format) ? u->format.mChannelsPerFrame : 1;
    u->scratch.assign(buffers, std::vector<unsigned char>(bufferBytes, 0));
    // AudioBufferList already contains one AudioBuffer, so this leaves room for one more than is
    // used.
    u->listStorage.assign(sizeof(AudioBufferList) + buffers * sizeof(AudioBuffer), 0);
    u->time = AudioTimeStamp{};
    u->skippedSeen = 0;

    // Holds the unit by plain pointer, which works because the unit owns the stream that owns this
    // callback.
    auto data = [u, input](void* samples, std::uint32_t frames) {
        if (input)
            u->OnCaptured(samples, frames);
        else
            u->OnRender(samples, frames);
    };
    u->stream = std::make_unique<orv::pulse::Stream>(c, sc, data, nullptr);
    std::string error;
    if (!u->stream->Open(error)) {
        // Dropping the stream makes the unit uninitialised again, so the host can change settings
        // and retry.
        u->stream.reset();
        return kAudioUnitErr_FailedInitialization;
    }
    return noErr;
}

OSStatus AudioUnitUninitialize(AudioUnit u) {
    if (!u) return kAudio_ParamError;
    if (Failing("AudioUnitUninitialize")) return kAudioHardwareUnspecifiedError;
    // Device, client formats and callbacks are kept, so the unit can be initialised again as it
    // is. Without a stream this does nothing.
    u->stream.reset();
    return noErr;
}

OSStatus AudioOutputUnitStart(AudioUnit u) {
    if (!u) return kAudio_ParamError;
    if (Failing("AudioOutputUnitStart")) return kAudioHardwareUnspecifiedError;
    if (!u->stream) return kAudioUnitErr_Uninitialized;
    return u->stream->Start() ? noErr : kAudioUnitErr_NoConnection;
}

OSStatus AudioOutputUnitStop(AudioUnit u) {
    if (!u) return kAudio_ParamError;
    if (Failing("AudioOutputUnitStop")) return kAudioHardwareUnspecifiedError;
    // The stream stays open, so the unit remains initialised and its settings remain locked until
    // AudioUnitUninitialize.
    if (u->stream) u->stream->Stop();
    return noErr;
}

// Copies the current period into the host's buffers in the client layout. Nothing is used up, so a
// second call in the same callback gets the same frames.
OSStatus AudioUnitRender(AudioUnit u, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32 bus, UInt32 frames,
                         AudioBufferList* ioData) {
    if (!u || !ioData) return kAudio_ParamError;
    if (Failing("AudioUnitRender")) return kAudioHardwareUnspecifiedError;
    // The whole period has to be asked for at once; a smaller frame count is refused, not served
    // in part.
    if (!u->capture || bus != 1 || !u->captured || frames != u->capturedFrames)
        return kAudioUnitErr_CannotDoInCurrentContext;
    const AudioStreamBasicDescription& f = u->format;
    const bool planar = NonInterleaved(f);
    const UInt32 buffers = planar ? f.mChannelsPerFrame : 1;
    if (ioData->mNumberBuffers != buffers) return kAudio_ParamError;
    const UInt32 sampleBytes = SampleBytes(f);
    const UInt32 bytes = frames * sampleBytes * (planar ? 1 : f.mChannelsPerFrame);
    for (UInt32 b = 0; b < buffers; ++b) {
        AudioBuffer& buffer = ioData->mBuffers[b];
        // Lent memory belongs to the unit and is overwritten when a later call borrows it again.
        // The size check applies only to memory the host brought.
        if (!buffer.mData)
            buffer.mData = u->scratch[b].data();
        else if (buffer.mDataByteSize < bytes)
            return kAudio_ParamError;
        // Tells the host how much was written, also when its buffer was larger.
        buffer.mDataByteSize = bytes;
        if (!planar) {
            std::memcpy(buffer.mData, u->captured, bytes);
            continue;
        }
        auto* out = static_cast<unsigned char*>(buffer.mData);
        // Picks channel b out of the interleaved period. In 16-bit stereo, frame 2 of channel 1
        // comes from byte (2 * 2 + 1) * 2 = 10 and lands at byte 4.
        for (UInt32 i = 0; i < frames; ++i)
            std::memcpy(out + static_cast<std::size_t>(i) * sampleBytes,
                        u->captured + (static_cast<std::size_t>(i) * f.mChannelsPerFrame + b) * sampleBytes,
                        sampleBytes);
    }
    return noErr;
}

}  // extern "C"
