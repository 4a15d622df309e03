// The questions both audio devices and the device watchdog ask the audio
// system: which devices exist, which are microphones or speakers, what they
// are called, which bears a name, which is the default, and their volumes.
// No state; a failed query gives an empty list, false, an empty name, id 0
// or volume 0.0.
#pragma once

#include "CoreAudio.h"

#include <string>
#include <vector>

namespace orv::devices {

constexpr int kDeviceListSize = 10;

// The ids in `selector` of `object` (global scope), private aggregate
// devices left out.
std::vector<AudioObjectID> GetAudioObjectIDs(AudioObjectID object, AudioObjectPropertySelector selector);
bool IsPrivateAggregateDevice(AudioObjectID device);
// A device with an ordinary input stream, or with undefined-input streams
// (terminal type 512) and no output stream.
bool IsInputDevice(AudioObjectID device);
std::string GetStringFromCFString(CFStringRef text);
// The device's name in global scope.
std::string GetDeviceStringProperty(AudioObjectID device);
// The first microphone (or speaker) named `name`; 0 when none.
AudioObjectID GetDeviceId(const std::string& name, bool input);
// The microphone (or speaker) list: the default in entry 0, the others in
// entries 1 to 9 in the system's order; gives every qualifying device's
// count, the default included, which may exceed the entries stored.
int GetDeviceList(bool input, std::string (&list)[kDeviceListSize]);

// The main volume, 0.0 to 1.0 (a value outside reads 0.0); writing ignores
// values outside 0.0 to 1.0 and devices whose volume cannot be set.
float GetDeviceVolume(AudioObjectID device, bool input);
void SetDeviceVolume(AudioObjectID device, bool input, float volume);

}  // namespace orv::devices
