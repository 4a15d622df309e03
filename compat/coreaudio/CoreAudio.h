/* Stands in for the CoreAudio hardware layer, the HAL output unit and the
 * audio converter, with the few CoreFoundation types they hand out: the calls
 * the CoreAudio audio device and its device queries make, over PulseAudio
 * (compat/pulse), sharing the device registry of the miniaudio stand-in so
 * both name and number devices alike.
 *
 * What differs from the platform:
 * - devices: every sink is a device with one output stream, every source that
 *   is not a sink's monitor a device with one input stream (a monitor is
 *   never a device); ids come from the shared registry and stay valid for the
 *   process; a stream's id is its device's id + 1;
 * - properties answered: on the system object 'dev#', 'dIn ', 'dOut'; on a
 *   device 'lnam' (the description users see, in every scope), 'stm#',
 *   'tran' (always 'virt': there are no aggregate devices, so 'acom' always
 *   fails), 'nsrt' (the sink's or source's rate), 'vmvc' (the average channel
 *   volume over the norm, 120 % reads 1.2; settable), 'fsiz'; on a stream
 *   'sdir' and 'term'. Listeners are offered on the system object only and
 *   run on the connection's notifier thread;
 * - the HAL output unit: one component ('auou', 'ahal', 'appl'); element 1
 *   captures, element 0 plays; its stream is bound to its device (it does not
 *   follow a new default) and converts to the client format set on the unit
 *   (16-bit or 32-bit float, any rate); its callbacks carry 'fsiz' frames,
 *   512 unless a test fixes the number (CoreAudioTesting.h);
 * - the converter: linear PCM only (16-bit or 32-bit float, interleaved or
 *   not), over libswresample; a mono input reaches every output channel at
 *   full level; an input procedure that answers no packets ends the fill.
 */
#ifndef ORV_COMPAT_COREAUDIO_H
#define ORV_COMPAT_COREAUDIO_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t OSStatus;
typedef uint8_t Boolean;
typedef uint32_t UInt32;
typedef int32_t SInt32;
typedef uint64_t UInt64;
typedef float Float32;
typedef double Float64;
typedef UInt32 AudioObjectID;
typedef UInt32 AudioObjectPropertySelector;
typedef UInt32 AudioObjectPropertyScope;
typedef UInt32 AudioObjectPropertyElement;

#define ORV_FOURCC(a, b, c, d) \
    ((UInt32)(((UInt32)(a) << 24) | ((UInt32)(b) << 16) | ((UInt32)(c) << 8) | (UInt32)(d)))

enum {
    noErr = 0,
    kAudio_ParamError = -50,
    kAudioHardwareNoError = 0,
    kAudioHardwareUnspecifiedError = (OSStatus)ORV_FOURCC('w', 'h', 'a', 't'),
    kAudioHardwareUnknownPropertyError = (OSStatus)ORV_FOURCC('w', 'h', 'o', '?'),
    kAudioHardwareBadPropertySizeError = (OSStatus)ORV_FOURCC('!', 's', 'i', 'z'),
    kAudioHardwareIllegalOperationError = (OSStatus)ORV_FOURCC('n', 'o', 'p', 'e'),
    kAudioHardwareBadObjectError = (OSStatus)ORV_FOURCC('!', 'o', 'b', 'j'),
    kAudioUnitErr_InvalidProperty = -10879,
    kAudioUnitErr_InvalidParameter = -10878,
    kAudioUnitErr_InvalidElement = -10877,
    kAudioUnitErr_NoConnection = -10876,
    kAudioUnitErr_FailedInitialization = -10875,
    kAudioUnitErr_FormatNotSupported = -10868,
    kAudioUnitErr_Uninitialized = -10867,
    kAudioUnitErr_CannotDoInCurrentContext = -10863,
    kAudioUnitErr_InvalidPropertyValue = -10851,
    kAudioConverterErr_FormatNotSupported = (OSStatus)ORV_FOURCC('f', 'm', 't', '?'),
};

/* ---- Objects and properties ---- */

enum {
    kAudioObjectUnknown = 0,
    kAudioObjectSystemObject = 1,
    kAudioObjectPropertyElementMain = 0,
    kAudioObjectPropertyScopeGlobal = ORV_FOURCC('g', 'l', 'o', 'b'),
    kAudioObjectPropertyScopeInput = ORV_FOURCC('i', 'n', 'p', 't'),
    kAudioObjectPropertyScopeOutput = ORV_FOURCC('o', 'u', 't', 'p'),
    kAudioHardwarePropertyDevices = ORV_FOURCC('d', 'e', 'v', '#'),
    kAudioHardwarePropertyDefaultInputDevice = ORV_FOURCC('d', 'I', 'n', ' '),
    kAudioHardwarePropertyDefaultOutputDevice = ORV_FOURCC('d', 'O', 'u', 't'),
    kAudioObjectPropertyName = ORV_FOURCC('l', 'n', 'a', 'm'),
    kAudioDevicePropertyStreams = ORV_FOURCC('s', 't', 'm', '#'),
    kAudioDevicePropertyTransportType = ORV_FOURCC('t', 'r', 'a', 'n'),
    kAudioAggregateDevicePropertyComposition = ORV_FOURCC('a', 'c', 'o', 'm'),
    kAudioDevicePropertyNominalSampleRate = ORV_FOURCC('n', 's', 'r', 't'),
    kAudioHardwareServiceDeviceProperty_VirtualMainVolume = ORV_FOURCC('v', 'm', 'v', 'c'),
    kAudioDevicePropertyBufferFrameSize = ORV_FOURCC('f', 's', 'i', 'z'),
    kAudioStreamPropertyDirection = ORV_FOURCC('s', 'd', 'i', 'r'),
    kAudioStreamPropertyTerminalType = ORV_FOURCC('t', 'e', 'r', 'm'),
    kAudioDeviceTransportTypeAggregate = ORV_FOURCC('g', 'r', 'u', 'p'),
    kAudioDeviceTransportTypeVirtual = ORV_FOURCC('v', 'i', 'r', 't'),
    kAudioStreamTerminalTypeMicrophone = 0x201,
    kAudioStreamTerminalTypeSpeaker = 0x301,
};

typedef struct AudioObjectPropertyAddress {
    AudioObjectPropertySelector mSelector;
    AudioObjectPropertyScope mScope;
    AudioObjectPropertyElement mElement;
} AudioObjectPropertyAddress;

typedef OSStatus (*AudioObjectPropertyListenerProc)(AudioObjectID inObjectID, UInt32 inNumberAddresses,
                                                    const AudioObjectPropertyAddress* inAddresses,
                                                    void* inClientData);

Boolean AudioObjectHasProperty(AudioObjectID inObjectID, const AudioObjectPropertyAddress* inAddress);
OSStatus AudioObjectGetPropertyDataSize(AudioObjectID inObjectID, const AudioObjectPropertyAddress* inAddress,
                                        UInt32 inQualifierDataSize, const void* inQualifierData,
                                        UInt32* outDataSize);
/* 'lnam' answers a CFStringRef that the caller releases. */
OSStatus AudioObjectGetPropertyData(AudioObjectID inObjectID, const AudioObjectPropertyAddress* inAddress,
                                    UInt32 inQualifierDataSize, const void* inQualifierData, UInt32* ioDataSize,
                                    void* outData);
OSStatus AudioObjectSetPropertyData(AudioObjectID inObjectID, const AudioObjectPropertyAddress* inAddress,
                                    UInt32 inQualifierDataSize, const void* inQualifierData, UInt32 inDataSize,
                                    const void* inData);
OSStatus AudioHardwareServiceIsPropertySettable(AudioObjectID inObjectID,
                                                const AudioObjectPropertyAddress* inAddress,
                                                Boolean* outIsSettable);
OSStatus AudioObjectAddPropertyListener(AudioObjectID inObjectID, const AudioObjectPropertyAddress* inAddress,
                                        AudioObjectPropertyListenerProc inListener, void* inClientData);
OSStatus AudioObjectRemovePropertyListener(AudioObjectID inObjectID, const AudioObjectPropertyAddress* inAddress,
                                           AudioObjectPropertyListenerProc inListener, void* inClientData);

/* ---- CoreFoundation values handed out above ---- */

typedef const void* CFTypeRef;
typedef const struct __CFString* CFStringRef;
typedef const struct __CFDictionary* CFDictionaryRef;
typedef const struct __CFNumber* CFNumberRef;
typedef unsigned long CFTypeID;
typedef long CFIndex;
typedef UInt32 CFStringEncoding;
typedef CFIndex CFNumberType;
enum { kCFStringEncodingUTF8 = 0x08000100, kCFNumberSInt32Type = 3 };

const char* CFStringGetCStringPtr(CFStringRef theString, CFStringEncoding encoding);
Boolean CFStringGetCString(CFStringRef theString, char* buffer, CFIndex bufferSize, CFStringEncoding encoding);
const void* CFDictionaryGetValue(CFDictionaryRef theDict, const void* key);
CFTypeID CFGetTypeID(CFTypeRef cf);
CFTypeID CFNumberGetTypeID(void);
Boolean CFNumberGetValue(CFNumberRef number, CFNumberType theType, void* valuePtr);
void CFRelease(CFTypeRef cf);
/* A constant string key, as the platform's CFSTR("private"). */
CFStringRef ORV_CFSTR(const char* text);
#define CFSTR(text) ORV_CFSTR(text)

/* ---- Stream formats and buffers ---- */

enum {
    kAudioFormatLinearPCM = ORV_FOURCC('l', 'p', 'c', 'm'),
    kAudioFormatFlagIsFloat = 1u << 0,
    kAudioFormatFlagIsBigEndian = 1u << 1,
    kAudioFormatFlagIsSignedInteger = 1u << 2,
    kAudioFormatFlagIsPacked = 1u << 3,
    kAudioFormatFlagIsNonInterleaved = 1u << 5,
};

typedef struct AudioStreamBasicDescription {
    Float64 mSampleRate;
    UInt32 mFormatID;
    UInt32 mFormatFlags;
    UInt32 mBytesPerPacket;
    UInt32 mFramesPerPacket;
    UInt32 mBytesPerFrame;
    UInt32 mChannelsPerFrame;
    UInt32 mBitsPerChannel;
    UInt32 mReserved;
} AudioStreamBasicDescription;

typedef struct AudioBuffer {
    UInt32 mNumberChannels;
    UInt32 mDataByteSize;
    void* mData;
} AudioBuffer;

/* Allocated with room for mNumberBuffers buffers. */
typedef struct AudioBufferList {
    UInt32 mNumberBuffers;
    AudioBuffer mBuffers[1];
} AudioBufferList;

typedef struct AudioTimeStamp {
    Float64 mSampleTime;
    UInt64 mHostTime;
    UInt32 mFlags;
} AudioTimeStamp;

typedef struct AudioStreamPacketDescription {
    int64_t mStartOffset;
    UInt32 mVariableFramesInPacket;
    UInt32 mDataByteSize;
} AudioStreamPacketDescription;

/* ---- The HAL output unit ---- */

typedef struct OpaqueAudioComponent* AudioComponent;
typedef struct ComponentInstanceRecord* AudioComponentInstance;
typedef AudioComponentInstance AudioUnit;
typedef UInt32 AudioUnitPropertyID;
typedef UInt32 AudioUnitScope;
typedef UInt32 AudioUnitElement;
typedef UInt32 AudioUnitRenderActionFlags;

enum {
    kAudioUnitType_Output = ORV_FOURCC('a', 'u', 'o', 'u'),
    kAudioUnitSubType_HALOutput = ORV_FOURCC('a', 'h', 'a', 'l'),
    kAudioUnitManufacturer_Apple = ORV_FOURCC('a', 'p', 'p', 'l'),
    kAudioUnitScope_Global = 0,
    kAudioUnitScope_Input = 1,
    kAudioUnitScope_Output = 2,
    kAudioUnitProperty_StreamFormat = 8,
    kAudioUnitProperty_Latency = 12, /* Float64 seconds: the unit's stream latency as the server reports it */
    kAudioUnitProperty_SetRenderCallback = 23,
    kAudioOutputUnitProperty_CurrentDevice = 2000,
    kAudioOutputUnitProperty_EnableIO = 2003,
    kAudioOutputUnitProperty_SetInputCallback = 2005,
};

typedef struct AudioComponentDescription {
    UInt32 componentType;
    UInt32 componentSubType;
    UInt32 componentManufacturer;
    UInt32 componentFlags;
    UInt32 componentFlagsMask;
} AudioComponentDescription;

typedef OSStatus (*AURenderCallback)(void* inRefCon, AudioUnitRenderActionFlags* ioActionFlags,
                                     const AudioTimeStamp* inTimeStamp, UInt32 inBusNumber, UInt32 inNumberFrames,
                                     AudioBufferList* ioData);

typedef struct AURenderCallbackStruct {
    AURenderCallback inputProc;
    void* inputProcRefCon;
} AURenderCallbackStruct;

AudioComponent AudioComponentFindNext(AudioComponent inComponent, const AudioComponentDescription* inDesc);
OSStatus AudioComponentInstanceNew(AudioComponent inComponent, AudioComponentInstance* outInstance);
OSStatus AudioComponentInstanceDispose(AudioComponentInstance inInstance);
OSStatus AudioUnitSetProperty(AudioUnit inUnit, AudioUnitPropertyID inID, AudioUnitScope inScope,
                              AudioUnitElement inElement, const void* inData, UInt32 inDataSize);
OSStatus AudioUnitGetProperty(AudioUnit inUnit, AudioUnitPropertyID inID, AudioUnitScope inScope,
                              AudioUnitElement inElement, void* outData, UInt32* ioDataSize);
OSStatus AudioUnitInitialize(AudioUnit inUnit);
OSStatus AudioUnitUninitialize(AudioUnit inUnit);
OSStatus AudioOutputUnitStart(AudioUnit ci);
OSStatus AudioOutputUnitStop(AudioUnit ci);
/* Inside the input callback: the captured frames into ioData (buffers with
 * no data get the unit's memory). */
OSStatus AudioUnitRender(AudioUnit inUnit, AudioUnitRenderActionFlags* ioActionFlags,
                         const AudioTimeStamp* inTimeStamp, UInt32 inOutputBusNumber, UInt32 inNumberFrames,
                         AudioBufferList* ioData);

/* ---- The audio converter ---- */

typedef struct OpaqueAudioConverter* AudioConverterRef;
typedef OSStatus (*AudioConverterComplexInputDataProc)(AudioConverterRef inAudioConverter,
                                                       UInt32* ioNumberDataPackets, AudioBufferList* ioData,
                                                       AudioStreamPacketDescription** outDataPacketDescription,
                                                       void* inUserData);

OSStatus AudioConverterNew(const AudioStreamBasicDescription* inSourceFormat,
                           const AudioStreamBasicDescription* inDestinationFormat, AudioConverterRef* outAudioConverter);
OSStatus AudioConverterDispose(AudioConverterRef inAudioConverter);
OSStatus AudioConverterFillComplexBuffer(AudioConverterRef inAudioConverter,
                                         AudioConverterComplexInputDataProc inInputDataProc, void* inInputDataProcUserData,
                                         UInt32* ioOutputDataPacketSize, AudioBufferList* outOutputData,
                                         AudioStreamPacketDescription* outPacketDescription);

#ifdef __cplusplus
}
#endif

#endif
