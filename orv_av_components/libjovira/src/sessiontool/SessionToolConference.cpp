/*
 * Obtains a recording's conference settings through a library bound at run time. ORV_LoadJvmp
 * tries the candidate paths and binds the functions; CORV_ConferenceData passes recorded messages
 * to them, then asks for the resulting texts. The media text goes into m_configuration, from which
 * each setting is read back, checked against kChecks and stored in m_conference. The library keeps
 * its state per process, so a job should call loadLibrary, then resetConference, then decode its
 * messages before it reads anything.
 */
#include "SessionToolConference.h"

#include "ORV_Codecs.h"
#include "ORV_Exception.h"

#include <dlfcn.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string_view>

namespace {

constexpr const char* kLibraryName = "libjvmp.so";
constexpr const char* kNoCoreEngine =
    "Coreengine support was not found. Needed to read conference configuration";
constexpr const char* kInvalidProperty = "Invalid property from conference configuration";

// libjvmp keeps one conference engine per process and is not safe for two
// callers at once: every call into it holds this lock.
std::mutex& jvmpLock()
{
    // Allocated and never freed, so that the lock is still there for code that runs while the
    // process's static objects are destroyed.
    static auto* lock = new std::mutex;
    return *lock;
}

// Guards candidateOverride, which may be replaced while another thread loads the library.
std::mutex& candidatesLock()
{
    static auto* lock = new std::mutex;
    return *lock;
}

// An empty list means that no override is set and the default candidates apply.
std::vector<std::string>& candidateOverride()
{
    static auto* list = new std::vector<std::string>;
    return *list;
}

// The folder that holds this library (libjovira.so, or the test program
// when it is linked statically).
std::string ownFolder()
{
    Dl_info info{};
    // dladdr finds the file whose mapped range holds this function's address. If it fails, the
    // empty result drops the candidates that depend on the folder.
    if (dladdr(reinterpret_cast<void*>(&ownFolder), &info) == 0 || !info.dli_fname)
        return {};
    const std::string path = info.dli_fname;
    const size_t slash = path.rfind('/');
    // "/opt/app/lib/libjovira.so" gives "/opt/app/lib"; a name without a slash gives the current
    // folder.
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// One row of the read-back checks, in the order the settings are read.
struct SettingCheck {
    const char* key;
    // A pointer to member, so that one loop can fill a different field for each row.
    int ORV_ConferenceSettings::*field;
    // Both limits are inclusive: audio_codec_idx accepts 2 and 7 and refuses 1 and 8.
    long long minimum;
    long long maximum;
    const char* refusal;
};

// The largest 32-bit int, so the upper test cannot fail for a value read as int.
constexpr long long kNoMaximum = 0x7fffffff;

// The first row that fails decides the error text, so the order of the rows shows in the messages.
const SettingCheck kChecks[] = {
    {"conference_channels", &ORV_ConferenceSettings::channels, 1, 20,
     "Invalid conference_channels property from conference configuration"},
    {"conference_audio_channels", &ORV_ConferenceSettings::audioChannels, 1, 1,
     "Invalid conference_audio_channels property from conference configuration"},
    {"conference_base_port", &ORV_ConferenceSettings::basePort, 1, 65535,
     "Invalid conference_base_port property from conference configuration"},
    {"audio_codec_idx", &ORV_ConferenceSettings::audioCodec, 2, 7,
     "Invalid audio_codec_idx property from conference configuration"},
    {"audio_bitrate", &ORV_ConferenceSettings::audioBitrate, 1, kNoMaximum,
     "Invalid audio_bitrate property from conference configuration"},
    {"video_codec_idx", &ORV_ConferenceSettings::videoCodec, 0, 13,
     "Invalid video_codec_idx property from conference configuration"},
    {"video_bitrate", &ORV_ConferenceSettings::videoBitrate, 1, kNoMaximum,
     "Invalid video_bitrate property from conference configuration"},
    {"r_image_width", &ORV_ConferenceSettings::imageWidth, 16, ORV_MAX_IMAGE_WIDTH,
     "Invalid r_image_width property from conference configuration"},
    {"r_image_height", &ORV_ConferenceSettings::imageHeight, 16, ORV_MAX_IMAGE_HEIGHT,
     "Invalid r_image_height property from conference configuration"},
    {"r_image_fps", &ORV_ConferenceSettings::imageFps, 1, 100,
     "Invalid r_image_fps property from conference configuration"},
};

} // namespace

std::vector<std::string> ORV_JvmpLibraryCandidates()
{
    {
        std::lock_guard lock(candidatesLock());
        // Returns a copy made under the lock; the caller can walk it while another thread sets a
        // new list.
        if (!candidateOverride().empty())
            return candidateOverride();
    }
    const std::string folder = ownFolder();
    // A name without a slash makes dlopen search the library paths; the entries with a folder are
    // opened as plain paths.
    std::vector<std::string> list{kLibraryName};
    if (!folder.empty()) {
        list.push_back(folder + "/" + kLibraryName);
        list.push_back(folder + "/../lib/" + kLibraryName);
    }
    list.push_back(kLibraryName);
    return list;
}

void ORV_SetJvmpLibraryCandidates(std::vector<std::string> candidates)
{
    std::lock_guard lock(candidatesLock());
    candidateOverride() = std::move(candidates);
}

ORV_JvmpFunctions ORV_LoadJvmp()
{
    ORV_JvmpFunctions f;
    for (const std::string& name : ORV_JvmpLibraryCandidates()) {
        // The first candidate that opens wins, even if it lacks some of the functions.
        f.handle = dlopen(name.c_str(), RTLD_LAZY);
        if (f.handle)
            break;
    }
    if (!f.handle)
        return f;
    // dlsym gives null for a missing name, so the callers test each pointer before use.
    f.decode = reinterpret_cast<ORV_JvmpFunctions::Decode>(
        dlsym(f.handle, "JvmpDecodeConferenceConfiguration"));
    f.getConference = reinterpret_cast<ORV_JvmpFunctions::Get>(
        dlsym(f.handle, "JvmpGetConferenceConfiguration"));
    f.getParticipants = reinterpret_cast<ORV_JvmpFunctions::Get>(
        dlsym(f.handle, "JvmpGetParticipantConfiguration"));
    f.reset = reinterpret_cast<ORV_JvmpFunctions::Reset>(dlsym(f.handle, "JvmpReset"));
    return f;
}

// From a recording, 1000 kbit/s gives 4000000 bit/s, while the default of 2000000 is returned
// unchanged. The 64-bit constant keeps the product from overflowing int.
int64_t ORV_ConferenceSettings::VideoEncoderBitrate() const
{
    constexpr int64_t kPerKbit = 4000;
    return fromRecording ? kPerKbit * videoBitrate : int64_t{videoBitrate};
}

// The minimum is applied in the unit of the stored value: recorded 32 and 64 both give 64000
// bit/s, 128 gives 128000.
int64_t ORV_ConferenceSettings::AudioEncoderBitrate() const
{
    constexpr int64_t kMinimumKbit = 64;
    return fromRecording ? 1000 * std::max<int64_t>(kMinimumKbit, audioBitrate)
                         : std::max<int64_t>(1000 * kMinimumKbit, audioBitrate);
}

CORV_ConferenceData::CORV_ConferenceData() = default;

void CORV_ConferenceData::loadLibrary()
{
    // After a failed load the handle is still null, so the next call tries again.
    if (!m_jvmp.handle)
        m_jvmp = ORV_LoadJvmp();
}

void CORV_ConferenceData::resetConference()
{
    // Without the library there is no conference to empty, so this is no error; decoding is what
    // reports the absence.
    if (!m_jvmp.reset)
        return;
    std::lock_guard lock(jvmpLock());
    m_jvmp.reset();
}

void CORV_ConferenceData::decodeConferenceConfiguration(const char* data, int length)
{
    if (!m_jvmp.decode)
        throw exc_SessionTool(__FILE__, __LINE__, kNoCoreEngine);
    std::lock_guard lock(jvmpLock());
    m_jvmp.decode(data, length);
}

// Throws if the library lacks the functions, if the text is empty or too long, or if a setting is
// refused.
void CORV_ConferenceData::getConferenceConfiguration()
{
    if (!m_jvmp.getConference || !m_jvmp.reset)
        throw exc_SessionTool(__FILE__, __LINE__, kNoCoreEngine);
    std::vector<char> buffer(kMediaTextCapacity, 0);
    // One byte is kept back: the text must leave a zero after it.
    int length = kMediaTextCapacity - 1;
    {
        std::lock_guard lock(jvmpLock());
        // The length goes in as the room available and comes back as the text's size. The function
        // returns nothing, so this is the only sign of failure.
        m_jvmp.getConference(buffer.data(), &length);
    }
    // At most 7999 bytes pass, which keeps the last zero of the buffer in place.
    if (length <= 0 || length >= kMediaTextCapacity)
        throw exc_SessionTool(__FILE__, __LINE__, kInvalidProperty);
    const std::string text(buffer.data(), size_t(length));
    // The recording configures this job only; special results (a new tunnel
    // key, loop-backs) concern a live session and need nothing here.
    const int result = m_configuration.SetProperties(text.c_str());
    if (result != 0 && result != CORV_Configuration::kCryptoContextSet &&
        result != CORV_Configuration::kAudioLoopSet &&
        result != CORV_Configuration::kVideoLoopSet &&
        result != CORV_Configuration::kRlVideoLoopSet)
        throw exc_SessionTool(__FILE__, __LINE__, kInvalidProperty);

    // Each value is stored before it is tested, so a refusal leaves the earlier rows and the
    // refused value in m_conference. A job must not use the settings after the throw.
    for (const SettingCheck& check : kChecks) {
        const int value = m_configuration.GetPropertyAsInt(check.key);
        m_conference.*check.field = value;
        if (value < check.minimum || value > check.maximum)
            throw exc_SessionTool(__FILE__, __LINE__, check.refusal);
    }
    // Audio codec 7 carries no audio stream: no frame size and no rate.
    const ORV_AudioCodecInfo* audio = ORV_GetAudioCodecInfo(unsigned(m_conference.audioCodec));
    m_conference.audioFrameSamples = audio ? audio->samplesPerFrame : 0;
    m_conference.audioSampleRate = audio ? audio->sampleRate : 0;
    // Set last, after the checks have passed. It switches the encoder bit rate methods from bit/s
    // to kbit/s.
    m_conference.fromRecording = true;
}

// True says only that the function exists; the text may still be empty.
bool CORV_ConferenceData::getParticipantConfiguration(std::string& text)
{
    if (!m_jvmp.getParticipants)
        return false;
    // libjvmp gives nothing, not a part, for a text longer than the buffer,
    // and nothing for an empty text: a length of 0 is asked again with a
    // larger buffer, so that a long text does not lose every name and the
    // conference watermark.
    text.clear();
    // Each round offers eight times the room: 8192, then 65536, and so on up to the limit.
    for (int capacity = kParticipantTextCapacity; capacity <= kParticipantTextLimit; capacity *= 8) {
        // The memory is left uninitialised, so only the bytes that the returned length covers may
        // be read.
        const auto buffer = std::make_unique_for_overwrite<char[]>(size_t(capacity));
        int length = capacity;
        {
            // Held for one call at a time, so another job's call may come between two attempts.
            std::lock_guard lock(jvmpLock());
            m_jvmp.getParticipants(buffer.get(), &length);
        }
        if (length > 0 && length <= capacity) {
            text.assign(buffer.get(), size_t(length));
            break;
        }
    }
    return true;
}
