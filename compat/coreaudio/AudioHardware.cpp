// Audio objects and their properties over the shared PulseAudio connection,
// and the CoreFoundation values they hand out.
#include "CoreAudio.h"
#include "Facade.h"

#include "PulseConnection.h"

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

// ---- CoreFoundation values ----

struct __CFType {
    // A new object starts with one reference, which belongs to whoever created it.
    explicit __CFType(CFTypeID t) : type(t) {}
    // Virtual because CFRelease deletes strings, numbers and dictionaries through this base.
    virtual ~__CFType() = default;
    CFTypeID type;
    // Atomic, so that two threads can drop their references at the same time.
    std::atomic<int> references{1};
    // When set, CFRelease leaves the object alone; ORV_CFSTR sets it for its shared strings.
    bool constant = false;
};
struct __CFString : __CFType {
    // Type ids are 1 for strings, 2 for numbers and 3 for dictionaries; CFGetTypeID keeps 0 for
    // null.
    explicit __CFString(std::string t) : __CFType(1), text(std::move(t)) {}
    std::string text;
};
struct __CFNumber : __CFType {
    explicit __CFNumber(SInt32 v) : __CFType(2), value(v) {}
    SInt32 value;
};
struct __CFDictionary : __CFType {
    __CFDictionary() : __CFType(3) {}
    // The dictionary owns one reference to each value and gives it up in its destructor. Keys are
    // plain text, not objects.
    std::map<std::string, CFTypeRef> values;
    ~__CFDictionary() override {
        for (auto& [key, value] : values) CFRelease(value);
    }
};

namespace {

using orv::coreaudio::Failing;
using orv::pulse::Connection;
using orv::pulse::Device;

// Has to equal the id the __CFNumber constructor passes, or callers comparing type ids would not
// recognise numbers.
constexpr CFTypeID kNumberType = 2;  // as __CFNumber says

// A device object: a sink, or a source that monitors no sink.
bool FindDevice(Connection& c, AudioObjectID id, Device& out) {
    bool input = false;
    std::string name;
    // The id is first turned into a name and a direction, then that name is looked up in the
    // current list, so a device that has since gone is not found.
    if (!c.NameOf(id, input, name)) return false;
    std::vector<Device> devices;
    if (!c.ListDevices(input, devices)) return false;
    for (const Device& d : devices) {
        if (d.name == name && !d.monitor) {
            out = d;
            return true;
        }
    }
    return false;
}

// Outputs come before inputs. If one direction can't be listed, the ids of the other are still
// returned.
std::vector<AudioObjectID> DeviceIds(Connection& c) {
    std::vector<AudioObjectID> ids;
    std::vector<Device> devices;
    for (bool input : {false, true}) {
        if (!c.ListDevices(input, devices)) continue;
        for (const Device& d : devices)
            if (!d.monitor) ids.push_back(d.id);
    }
    return ids;
}

// Gives kAudioObjectUnknown if there is no default name, the listing fails, or the name belongs to
// no listed device or to a monitor.
AudioObjectID DefaultId(Connection& c, bool input) {
    const std::string name = c.DefaultName(input);
    if (name.empty()) return kAudioObjectUnknown;
    std::vector<Device> devices;
    if (!c.ListDevices(input, devices)) return kAudioObjectUnknown;
    for (const Device& d : devices)
        if (d.name == name && !d.monitor) return d.id;
    return kAudioObjectUnknown;
}

// One property's answer: raw bytes, or a text handed out as a CFString.
struct Answer {
    std::vector<unsigned char> bytes;
    bool isText = false;
    std::string text;

    template <class T>
    void Put(const T& value) {
        // Appends the value's bytes as they lie in memory, so repeated calls build a packed list.
        // The type passed in fixes the size the caller sees, which is why the callers cast.
        const auto* p = reinterpret_cast<const unsigned char*>(&value);
        bytes.insert(bytes.end(), p, p + sizeof value);
    }
    // A text counts as one pointer, because the caller receives a CFStringRef and not the
    // characters.
    UInt32 Size() const { return isText ? sizeof(CFStringRef) : static_cast<UInt32>(bytes.size()); }
};

// The global scope matches either direction; otherwise the scope must be the device's own.
bool ScopeHolds(AudioObjectPropertyScope scope, bool input) {
    return scope == kAudioObjectPropertyScopeGlobal ||
           scope == (input ? kAudioObjectPropertyScopeInput : kAudioObjectPropertyScopeOutput);
}

// Answers every property read. The has, size and data calls all come here and work out the full
// value, so they agree on which properties exist.
OSStatus Ask(AudioObjectID object, const AudioObjectPropertyAddress* a, Answer& out) {
    if (!a) return kAudio_ParamError;
    auto c = Connection::Shared();
    if (!c) return kAudioHardwareUnspecifiedError;
    if (object == kAudioObjectSystemObject) {
        switch (a->mSelector) {
        case kAudioHardwarePropertyDevices:
            // Without any device the answer is empty and still a success.
            for (AudioObjectID id : DeviceIds(*c)) out.Put(id);
            return noErr;
        case kAudioHardwarePropertyDefaultInputDevice:
        case kAudioHardwarePropertyDefaultOutputDevice:
            out.Put(DefaultId(*c, a->mSelector == kAudioHardwarePropertyDefaultInputDevice));
            return noErr;
        default:
            return kAudioHardwareUnknownPropertyError;
        }
    }
    Device d;
    // Each device has one stream whose id is the device id plus one, and odd ids are taken as
    // streams: 7 is the stream of device 6.
    const bool stream = object % 2 == 1;
    if (!FindDevice(*c, stream ? object - 1 : object, d)) return kAudioHardwareBadObjectError;
    if (stream) {
        switch (a->mSelector) {
        case kAudioStreamPropertyDirection:
            out.Put(static_cast<UInt32>(d.input ? 1 : 0));
            return noErr;
        case kAudioStreamPropertyTerminalType:
            out.Put(static_cast<UInt32>(d.input ? kAudioStreamTerminalTypeMicrophone : kAudioStreamTerminalTypeSpeaker));
            return noErr;
        default:
            return kAudioHardwareUnknownPropertyError;
        }
    }
    switch (a->mSelector) {
    case kAudioObjectPropertyName:
        out.isText = true;
        out.text = d.description;
        return noErr;
    case kAudioDevicePropertyStreams:
        // In the other direction's scope the device has no streams, which is an empty list and not
        // an error.
        if (ScopeHolds(a->mScope, d.input)) out.Put(static_cast<AudioObjectID>(d.id + 1));
        return noErr;
    case kAudioDevicePropertyTransportType:
        out.Put(static_cast<UInt32>(kAudioDeviceTransportTypeVirtual));
        return noErr;
    case kAudioDevicePropertyNominalSampleRate:
        out.Put(static_cast<Float64>(d.rate));
        return noErr;
    case kAudioHardwareServiceDeviceProperty_VirtualMainVolume:
        // Unlike the stream list, the volume needs the exact scope of the device's direction; the
        // global scope is refused too.
        if (a->mScope != (d.input ? kAudioObjectPropertyScopeInput : kAudioObjectPropertyScopeOutput))
            return kAudioHardwareUnknownPropertyError;
        out.Put(static_cast<Float32>(d.volume));
        return noErr;
    case kAudioDevicePropertyBufferFrameSize:
        out.Put(orv::coreaudio::BufferFrames());
        return noErr;
    default:
        return kAudioHardwareUnknownPropertyError;
    }
}

// Listeners of the system object, by selector, procedure and client.
struct Listeners {
    std::mutex mutex;
    // The connection is stored beside its handle, so that removal reaches the connection that gave
    // the handle out, and that connection stays alive as long as the entry.
    std::map<std::tuple<UInt32, AudioObjectPropertyListenerProc, void*>, std::pair<std::shared_ptr<Connection>, int>>
        handles;
};
Listeners& TheListeners() {
    static Listeners* listeners = new Listeners;  // used until the process ends
    return *listeners;
}

}  // namespace

extern "C" {

// Every error becomes false, so a missing connection looks the same as an unknown property.
Boolean AudioObjectHasProperty(AudioObjectID inObjectID, const AudioObjectPropertyAddress* inAddress) {
    if (Failing("AudioObjectHasProperty", inAddress ? inAddress->mSelector : 0)) return false;
    Answer a;
    return Ask(inObjectID, inAddress, a) == noErr;
}

// Devices can come or go before the data is fetched, so for a list this size is only a snapshot.
OSStatus AudioObjectGetPropertyDataSize(AudioObjectID inObjectID, const AudioObjectPropertyAddress* inAddress,
                                        UInt32, const void*, UInt32* outDataSize) {
    if (!outDataSize) return kAudio_ParamError;
    if (Failing("AudioObjectGetPropertyDataSize", inAddress ? inAddress->mSelector : 0))
        return kAudioHardwareUnspecifiedError;
    Answer a;
    OSStatus status = Ask(inObjectID, inAddress, a);
    if (status == noErr) *outDataSize = a.Size();
    return status;
}

OSStatus AudioObjectGetPropertyData(AudioObjectID inObjectID, const AudioObjectPropertyAddress* inAddress, UInt32,
                                    const void*, UInt32* ioDataSize, void* outData) {
    if (!ioDataSize || !outData) return kAudio_ParamError;
    if (Failing("AudioObjectGetPropertyData", inAddress ? inAddress->mSelector : 0))
        return kAudioHardwareUnspecifiedError;
    Answer a;
    OSStatus status = Ask(inObjectID, inAddress, a);
    if (status != noErr) return status;
    if (a.isText) {
        // Checked before the string is created, so a refused call leaves no object behind.
        if (*ioDataSize < sizeof(CFStringRef)) return kAudioHardwareBadPropertySizeError;
        // Each read makes a new string, and its single reference passes to the caller, who must
        // CFRelease it.
        CFStringRef s = new __CFString(a.text);
        std::memcpy(outData, &s, sizeof s);
        *ioDataSize = sizeof s;
        return noErr;
    }
    // A list answers as many whole items as fit; a value needs its size.
    if (*ioDataSize < a.bytes.size()) {
        const bool list = inAddress->mSelector == kAudioHardwarePropertyDevices ||
                          inAddress->mSelector == kAudioDevicePropertyStreams;
        if (!list) return kAudioHardwareBadPropertySizeError;
        // Cuts down to whole ids: with 4 byte ids a buffer of 10 bytes gets 10 / 4 * 4 = 8, two
        // ids. The size reported back is the shortened one, not that of the full list.
        a.bytes.resize(*ioDataSize / sizeof(AudioObjectID) * sizeof(AudioObjectID));
    }
    std::memcpy(outData, a.bytes.data(), a.bytes.size());
    *ioDataSize = static_cast<UInt32>(a.bytes.size());
    return noErr;
}

OSStatus AudioHardwareServiceIsPropertySettable(AudioObjectID inObjectID, const AudioObjectPropertyAddress* inAddress,
                                                Boolean* outIsSettable) {
    if (!inAddress || !outIsSettable) return kAudio_ParamError;
    if (Failing("AudioHardwareServiceIsPropertySettable", inAddress->mSelector)) return kAudioHardwareUnspecifiedError;
    Answer a;
    // Asking first makes an unknown object or property an error instead of a plain "not settable".
    OSStatus status = Ask(inObjectID, inAddress, a);
    if (status == noErr) *outIsSettable = inAddress->mSelector == kAudioHardwareServiceDeviceProperty_VirtualMainVolume;
    return status;
}

OSStatus AudioObjectSetPropertyData(AudioObjectID inObjectID, const AudioObjectPropertyAddress* inAddress, UInt32,
                                    const void*, UInt32 inDataSize, const void* inData) {
    if (!inAddress || !inData) return kAudio_ParamError;
    if (Failing("AudioObjectSetPropertyData", inAddress->mSelector)) return kAudioHardwareUnspecifiedError;
    // The volume is the one property that can be set; any other selector is refused before a
    // connection is needed.
    if (inAddress->mSelector != kAudioHardwareServiceDeviceProperty_VirtualMainVolume)
        return kAudioHardwareIllegalOperationError;
    if (inDataSize != sizeof(Float32)) return kAudioHardwareBadPropertySizeError;
    auto c = Connection::Shared();
    if (!c) return kAudioHardwareUnspecifiedError;
    Device d;
    if (!FindDevice(*c, inObjectID, d)) return kAudioHardwareBadObjectError;
    if (inAddress->mScope != (d.input ? kAudioObjectPropertyScopeInput : kAudioObjectPropertyScopeOutput))
        return kAudioHardwareUnknownPropertyError;
    Float32 volume;
    // Copied bytewise, since the caller's pointer need not be aligned for a float.
    std::memcpy(&volume, inData, sizeof volume);
    // Written as a negated range so that NaN, which fails both comparisons, is refused as well.
    if (!(volume >= 0.0f && volume <= 1.0f)) return kAudio_ParamError;
    return c->SetVolume(d.input, d.name, volume) ? noErr : kAudioHardwareUnspecifiedError;
}

OSStatus AudioObjectAddPropertyListener(AudioObjectID inObjectID, const AudioObjectPropertyAddress* inAddress,
                                        AudioObjectPropertyListenerProc inListener, void* inClientData) {
    if (!inAddress || !inListener) return kAudio_ParamError;
    if (Failing("AudioObjectAddPropertyListener", inAddress->mSelector)) return kAudioHardwareUnspecifiedError;
    if (inObjectID != kAudioObjectSystemObject) return kAudioHardwareBadObjectError;
    using orv::pulse::Change;
    // Only these three selectors of the system object have a matching change to listen for.
    Change wanted;
    switch (inAddress->mSelector) {
    case kAudioHardwarePropertyDevices: wanted = Change::Devices; break;
    case kAudioHardwarePropertyDefaultInputDevice: wanted = Change::DefaultInput; break;
    case kAudioHardwarePropertyDefaultOutputDevice: wanted = Change::DefaultOutput; break;
    default: return kAudioHardwareUnknownPropertyError;
    }
    auto c = Connection::Shared();
    if (!c) return kAudioHardwareUnspecifiedError;
    // The listener outlives this call, so it keeps its own copy of the caller's address.
    const AudioObjectPropertyAddress address = *inAddress;
    // Each listener hears about every kind of change and passes on only the one it was added for.
    int handle = c->AddListener([wanted, address, inListener, inClientData](Change change) {
        if (change == wanted) inListener(kAudioObjectSystemObject, 1, &address, inClientData);
    });
    Listeners& l = TheListeners();
    std::lock_guard<std::mutex> lock(l.mutex);
    auto key = std::make_tuple(inAddress->mSelector, inListener, inClientData);
    auto old = l.handles.find(key);
    // Adding the same selector, procedure and client again replaces the earlier listener, so one
    // change doesn't lead to two lasting registrations. The map then holds just the new handle.
    if (old != l.handles.end()) old->second.first->RemoveListener(old->second.second);
    l.handles[key] = {c, handle};
    return noErr;
}

OSStatus AudioObjectRemovePropertyListener(AudioObjectID inObjectID, const AudioObjectPropertyAddress* inAddress,
                                           AudioObjectPropertyListenerProc inListener, void* inClientData) {
    if (!inAddress || !inListener) return kAudio_ParamError;
    if (Failing("AudioObjectRemovePropertyListener", inAddress->mSelector)) return kAudioHardwareUnspecifiedError;
    if (inObjectID != kAudioObjectSystemObject) return kAudioHardwareBadObjectError;
    Listeners& l = TheListeners();
    std::lock_guard<std::mutex> lock(l.mutex);
    // Selector, procedure and client must all equal those used when adding; scope and element play
    // no part.
    auto it = l.handles.find(std::make_tuple(inAddress->mSelector, inListener, inClientData));
    if (it == l.handles.end()) return kAudioHardwareUnknownPropertyError;
    // Uses the stored connection and handle, so it has to run before the entry is erased.
    it->second.first->RemoveListener(it->second.second);
    l.handles.erase(it);
    return noErr;
}

// ---- CoreFoundation ----

const char* CFStringGetCStringPtr(CFStringRef theString, CFStringEncoding encoding) {
    if (!theString || encoding != kCFStringEncodingUTF8) return nullptr;
    // Points into the string object itself and is valid only until that object is released.
    return theString->text.c_str();
}

Boolean CFStringGetCString(CFStringRef theString, char* buffer, CFIndex bufferSize, CFStringEncoding encoding) {
    if (!theString || !buffer || bufferSize <= 0 || encoding != kCFStringEncodingUTF8) return false;
    // The terminating zero needs a place too: "abc" fits in 4 bytes but not in 3. On failure the
    // buffer is left untouched.
    if (static_cast<CFIndex>(theString->text.size()) >= bufferSize) return false;
    std::memcpy(buffer, theString->text.c_str(), theString->text.size() + 1);
    return true;
}

const void* CFDictionaryGetValue(CFDictionaryRef theDict, const void* key) {
    if (!theDict || !key) return nullptr;
    // Keys match by text, so a different string object with the same characters finds the value.
    auto it = theDict->values.find(static_cast<CFStringRef>(key)->text);
    // The value is lent without a new reference; the dictionary still owns it, and the caller must
    // not release it.
    return it == theDict->values.end() ? nullptr : it->second;
}

CFTypeID CFGetTypeID(CFTypeRef cf) { return cf ? static_cast<const __CFType*>(cf)->type : 0; }

CFTypeID CFNumberGetTypeID(void) { return kNumberType; }

Boolean CFNumberGetValue(CFNumberRef number, CFNumberType theType, void* valuePtr) {
    // Numbers are stored as SInt32 and no conversion is done, so any other requested type fails.
    if (!number || !valuePtr || theType != kCFNumberSInt32Type) return false;
    std::memcpy(valuePtr, &number->value, sizeof number->value);
    return true;
}

void CFRelease(CFTypeRef cf) {
    auto* object = const_cast<__CFType*>(static_cast<const __CFType*>(cf));
    if (!object || object->constant) return;
    // fetch_sub returns the count before the subtraction, so exactly one caller sees 1 and deletes
    // the object.
    if (object->references.fetch_sub(1) == 1) delete object;
}

CFStringRef ORV_CFSTR(const char* text) {
    // Constant strings live as long as the process, one per text.
    static std::mutex mutex;
    // Kept on the heap and not destroyed, so strings handed out stay valid even during process
    // exit.
    static auto* constants = new std::map<std::string, __CFString*>;
    std::lock_guard<std::mutex> lock(mutex);
    // The first use of a text creates an empty slot, which is filled below; later calls return the
    // same object.
    auto& s = (*constants)[text ? text : ""];
    if (!s) {
        s = new __CFString(text ? text : "");
        // Lets callers release the shared string like any other without destroying it for the
        // rest.
        s->constant = true;
    }
    return s;
}

}  // extern "C"
