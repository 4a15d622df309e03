// What the parts of the CoreAudio stand-in share: the test switches.
#pragma once

#include "CoreAudio.h"

#include <string>

namespace orv::coreaudio {

// True when a test made `call` (or `call`:`property`) fail.
bool Failing(const char* call);
bool Failing(const char* call, UInt32 property);

UInt32 BufferFrames();

}  // namespace orv::coreaudio
