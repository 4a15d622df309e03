// libjvmp's exported functions: recorded conference messages in, the media
// and participant configuration texts out.  They work on one process-wide
// engine and take no lock: the caller serialises them.  Nothing escapes them;
// the Get functions report every failure as length 0.
#pragma once

#include "jvmp_export.h"

class TCoreEngine;

extern "C" {

// Feeds one recorded message frame (header and body, `length` bytes) through
// the engine's dispatch; creates the engine on first use.
JVMP_EXPORT void JvmpDecodeConferenceConfiguration(const void* data, int length);
// On entry *length is the buffer's capacity; on return the bytes written (no
// terminating zero), or 0 when there is nothing, or it does not fit.
JVMP_EXPORT void JvmpGetConferenceConfiguration(void* buffer, int* length);
JVMP_EXPORT void JvmpGetParticipantConfiguration(void* buffer, int* length);
// Deletes the engine; the next decode starts from an empty conference.
JVMP_EXPORT void JvmpReset();
}

namespace jvmp {
// The process-wide engine, or null before the first decode.
TCoreEngine* ProcessEngine();
}  // namespace jvmp
