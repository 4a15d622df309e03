/*
 * Answers questions about audio devices by reading Core Audio properties afresh on each call, with
 * no state kept between calls. Device and stream ids come from one enumerator, which drops private
 * aggregate devices before a caller sees them. Lookup by name and the device list then sort the
 * ids into microphones and speakers by their streams, and read names in the scope of the wanted
 * direction. Failures come back as empty or zero results rather than errors, so a caller can't
 * tell a failed read from an absent value.
 */
#include "DeviceQueries.h"

#include <cstdio>
#include <cstring>

namespace orv::devices {

namespace {

constexpr UInt32 kUndefinedInputTerminal = 0x200;

AudioObjectPropertyAddress Address(AudioObjectPropertySelector selector,
                                   AudioObjectPropertyScope scope = kAudioObjectPropertyScopeGlobal) {
    return {selector, scope, kAudioObjectPropertyElementMain};
}

template <class T>
bool ReadValue(AudioObjectID object, const AudioObjectPropertyAddress& a, T& value) {
    // The size is both input and output: it tells Core Audio how much room `value` has, so T has
    // to be the property's exact type.
    UInt32 size = sizeof value;
    return AudioObjectGetPropertyData(object, &a, 0, nullptr, &size, &value) == noErr;
}

// A name read in `scope`; empty on failure.
std::string ReadName(AudioObjectID device, AudioObjectPropertyScope scope) {
    CFStringRef name = nullptr;
    // The property hands over a reference the caller owns, hence the release below once the text
    // has been copied.
    if (!ReadValue(device, Address(kAudioObjectPropertyName, scope), name) || !name) return {};
    std::string text = GetStringFromCFString(name);
    CFRelease(name);
    return text;
}

// Whether the device's stream list in `scope` holds at least one id.
bool HasStreams(AudioObjectID device, AudioObjectPropertyScope scope) {
    // Asking for the size alone is enough: one stream id takes 4 bytes, so a size of 0 means no
    // stream in this scope and no list has to be fetched.
    auto a = Address(kAudioDevicePropertyStreams, scope);
    UInt32 size = 0;
    return AudioObjectGetPropertyDataSize(device, &a, 0, nullptr, &size) == noErr && size >= sizeof(AudioObjectID);
}

AudioObjectPropertyScope ScopeOf(bool input) {
    return input ? kAudioObjectPropertyScopeInput : kAudioObjectPropertyScopeOutput;
}

}  // namespace

// Fetches the list in two steps, size first and then data, and filters it. The same path serves
// the system's devices and a device's streams; an id whose transport type can't be read counts as
// not private and is kept.
std::vector<AudioObjectID> GetAudioObjectIDs(AudioObjectID object, AudioObjectPropertySelector selector) {
    auto a = Address(selector);
    UInt32 size = 0;
    if (AudioObjectGetPropertyDataSize(object, &a, 0, nullptr, &size) != noErr) return {};
    std::vector<AudioObjectID> ids(size / sizeof(AudioObjectID));
    if (ids.empty()) return {};
    size = static_cast<UInt32>(ids.size() * sizeof(AudioObjectID));
    if (AudioObjectGetPropertyData(object, &a, 0, nullptr, &size, ids.data()) != noErr) return {};
    // The list can shrink between the two calls, so the length follows what the second call wrote:
    // room for 12 bytes makes 3 ids, and 8 bytes returned leave 2.
    ids.resize(size / sizeof(AudioObjectID));
    std::vector<AudioObjectID> kept;
    for (AudioObjectID id : ids)
        if (!IsPrivateAggregateDevice(id)) kept.push_back(id);
    return kept;
}

// The transport type is read first, so the composition is requested of aggregate devices only.
// Whatever can't be read or isn't a number gives false, which keeps the device in the lists.
bool IsPrivateAggregateDevice(AudioObjectID device) {
    UInt32 transport = 0;
    if (!ReadValue(device, Address(kAudioDevicePropertyTransportType), transport) ||
        transport != kAudioDeviceTransportTypeAggregate)
        return false;
    CFDictionaryRef composition = nullptr;
    auto a = Address(kAudioAggregateDevicePropertyComposition);
    UInt32 size = sizeof composition;
    OSStatus status = AudioObjectGetPropertyData(device, &a, 0, nullptr, &size, &composition);
    if (status != noErr || !composition) {
        std::printf("%dFailed to read property %u for device %u\n", static_cast<int>(status),
                    static_cast<unsigned>(kAudioAggregateDevicePropertyComposition), static_cast<unsigned>(device));
        std::fflush(stdout);
        return false;
    }
    bool isPrivate = false;
    // The value is borrowed from the dictionary and must not be released; it is valid only until
    // the composition is released below.
    const void* value = CFDictionaryGetValue(composition, CFSTR("private"));
    SInt32 number = 0;
    if (value && CFGetTypeID(value) == CFNumberGetTypeID() &&
        CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberSInt32Type, &number))
        isPrivate = number != 0;
    CFRelease(composition);
    return isPrivate;
}

// Counts the device's streams by direction, 0 for output and 1 for input, after a quick check that
// the input scope has any. One undefined input stream alone gives true; the same stream beside an
// output gives false, unless an ordinary input exists too.
bool IsInputDevice(AudioObjectID device) {
    if (!HasStreams(device, kAudioObjectPropertyScopeInput)) return false;
    int outputs = 0, inputs = 0, undefinedInputs = 0;
    for (AudioObjectID stream : GetAudioObjectIDs(device, kAudioDevicePropertyStreams)) {
        UInt32 direction = 0;
        // A stream whose direction can't be read counts for neither side.
        if (!ReadValue(stream, Address(kAudioStreamPropertyDirection), direction)) continue;
        if (direction == 0) {
            ++outputs;
        } else if (direction == 1) {
            UInt32 terminal = 0;
            // Only a terminal type that was read and equals 0x200 makes the input undefined; a
            // failed read counts as an ordinary input.
            if (ReadValue(stream, Address(kAudioStreamPropertyTerminalType), terminal) &&
                terminal == kUndefinedInputTerminal)
                ++undefinedInputs;
            else
                ++inputs;
        }
    }
    return inputs > 0 || (outputs == 0 && undefinedInputs > 0);
}

std::string GetStringFromCFString(CFStringRef text) {
    if (!text) return {};
    // The direct pointer may be null for a valid string, which is why a copying fallback follows.
    // Returning it builds a std::string, so the result outlives `text`.
    if (const char* direct = CFStringGetCStringPtr(text, kCFStringEncodingUTF8)) return direct;
    char buffer[1024] = {};
    CFStringGetCString(text, buffer, sizeof buffer, kCFStringEncodingUTF8);
    return buffer;
}

std::string GetDeviceStringProperty(AudioObjectID device) { return ReadName(device, kAudioObjectPropertyScopeGlobal); }

AudioObjectID GetDeviceId(const std::string& name, bool input) {
    // A name that can't be read comes back empty, so without this check an empty request could
    // match such a device.
    if (name.empty()) return kAudioObjectUnknown;
    for (AudioObjectID id : GetAudioObjectIDs(kAudioObjectSystemObject, kAudioHardwarePropertyDevices)) {
        const bool qualifies = input ? IsInputDevice(id) : HasStreams(id, kAudioObjectPropertyScopeOutput);
        if (!qualifies || IsPrivateAggregateDevice(id)) continue;
        if (ReadName(id, ScopeOf(input)) == name) return id;
    }
    return kAudioObjectUnknown;
}

// Entry 0 is kept for the default and stays empty when no device matches it. With 12 qualifying
// devices, one of them the default, entries 1 to 9 take nine others, two are left out and the
// count is still 12.
int GetDeviceList(bool input, std::string (&list)[kDeviceListSize]) {
    for (auto& entry : list) entry.clear();
    int next = 1;
    int count = 0;
    const auto defaultAddress =
        Address(input ? kAudioHardwarePropertyDefaultInputDevice : kAudioHardwarePropertyDefaultOutputDevice);
    for (AudioObjectID id : GetAudioObjectIDs(kAudioObjectSystemObject, kAudioHardwarePropertyDevices)) {
        const bool qualifies = input ? IsInputDevice(id) : HasStreams(id, kAudioObjectPropertyScopeOutput);
        if (!qualifies) continue;
        const std::string name = ReadName(id, ScopeOf(input));
        AudioObjectID defaultId = kAudioObjectUnknown;
        std::string defaultName;
        if (ReadValue(kAudioObjectSystemObject, defaultAddress, defaultId) && defaultId != kAudioObjectUnknown)
            defaultName = GetDeviceStringProperty(defaultId);
        if (name == defaultName)
            list[0] = name;
        else if (next < kDeviceListSize)
            list[next++] = name;
        ++count;
    }
    return count;
}

float GetDeviceVolume(AudioObjectID device, bool input) {
    if (device == kAudioObjectUnknown) return 0.0f;
    const auto a = Address(kAudioHardwareServiceDeviceProperty_VirtualMainVolume, ScopeOf(input));
    if (!AudioObjectHasProperty(device, &a)) return 0.0f;
    Float32 volume = 0;
    if (!ReadValue(device, a, volume)) return 0.0f;
    // The test states what is accepted, so a NaN fails it as well and reads as 0.0.
    return volume >= 0.0f && volume <= 1.0f ? volume : 0.0f;
}

void SetDeviceVolume(AudioObjectID device, bool input, float volume) {
    // An out-of-range value is dropped here, before any call to the system, and is not clamped.
    if (volume < 0.0f || volume > 1.0f) return;
    const auto a = Address(kAudioHardwareServiceDeviceProperty_VirtualMainVolume, ScopeOf(input));
    Boolean settable = false;
    if (AudioHardwareServiceIsPropertySettable(device, &a, &settable) != noErr || !settable) return;
    const Float32 value = volume;
    AudioObjectSetPropertyData(device, &a, 0, nullptr, sizeof value, &value);
}

}  // namespace orv::devices
