/*
 * Keeps two test settings in globals, a buffer size and the name of one failing call, which other
 * code reads through BufferFrames and Failing. Setting a name replaces the previous one under
 * failMutex. While no name is set, the atomic flag lets Failing return without taking the lock.
 */
#include "CoreAudioTesting.h"
#include "Facade.h"

#include <atomic>
#include <cctype>
#include <mutex>
#include <string>

namespace orv::coreaudio {

namespace {

std::atomic<UInt32> bufferFrames{0};
std::atomic<bool> anyFailing{false};
std::mutex failMutex;
std::string failing;

// The number 2003 is 0x000007D3; its top byte is zero and not printable, so the result is the
// decimal text.
std::string PropertyText(UInt32 property) {
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        char c = static_cast<char>((property >> shift) & 0xFF);
        if (!std::isprint(static_cast<unsigned char>(c))) return std::to_string(property);
        text += c;
    }
    return text;
}

}  // namespace

bool Failing(const char* call) {
    if (!anyFailing) return false;
    std::lock_guard<std::mutex> lock(failMutex);
    return failing == call;
}

bool Failing(const char* call, UInt32 property) {
    if (!anyFailing) return false;
    std::lock_guard<std::mutex> lock(failMutex);
    return failing == call || failing == std::string(call) + ":" + PropertyText(property);
}

UInt32 BufferFrames() {
    UInt32 frames = bufferFrames;
    return frames ? frames : 512;
}

}  // namespace orv::coreaudio

extern "C" {

void orv_coreaudio_set_buffer_frames(UInt32 frames) { orv::coreaudio::bufferFrames = frames; }

void orv_coreaudio_fail_call(const char* call) {
    std::lock_guard<std::mutex> lock(orv::coreaudio::failMutex);
    orv::coreaudio::failing = call ? call : "";
    orv::coreaudio::anyFailing = call != nullptr;
}

}  // extern "C"
