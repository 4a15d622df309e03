/* Test switches of the CoreAudio stand-in; never used by the engine. */
#ifndef ORV_COMPAT_COREAUDIO_TESTING_H
#define ORV_COMPAT_COREAUDIO_TESTING_H

#include "CoreAudio.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Frames per I/O callback ('fsiz') of units initialised from now on; 0 gives
 * back the default of 512. */
void orv_coreaudio_set_buffer_frames(UInt32 frames);

/* Makes one call fail with kAudioHardwareUnspecifiedError until cleared with
 * null: a function name ("AudioUnitInitialize"), or for the property calls
 * the name, ':' and the property as its four characters or, when they are
 * not printable, its number ("AudioObjectGetPropertyData:nsrt",
 * "AudioUnitSetProperty:2003"). */
void orv_coreaudio_fail_call(const char* call);

#ifdef __cplusplus
}
#endif

#endif
