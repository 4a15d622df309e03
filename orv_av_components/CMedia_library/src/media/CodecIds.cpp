/*
 * Fixed tables of audio and video codec properties with lookups by id. The tables are indexed by
 * id, so their row order must match the id constants, and unknown ids get a fallback value instead
 * of an error.
 */
#include "CodecIds.h"

#include <array>

namespace {

constexpr std::array<ORV_AudioCodecInfo, 5> kAudio = {{
    {"Speex", 112, 8000, 640, 640, 1280},
    {"SpeexHQ", 112, 32000, 2560, 2560, 5120},
    {"MP3", 114, 32000, 2304, 2304, 4608},
    {"Opus", 115, 48000, 3840, 3840, 7680},
    {"OpusFEC", 122, 48000, 960, 1920, 3840},
}};

struct VideoRow {
    const char* name;
    uint8_t payloadType;
};

// A null name marks an id that has a payload type but reports as ORV_VC_NULL. A row left out at
// the end would compile as a null name with payload type 0.
constexpr std::array<VideoRow, ORV_VC_COUNT> kVideo = {{
    {"ORV1", 113},
    {"ORV2", 113},
    {"ORV3", 113},
    {nullptr, 116},
    {"H264", 117},
    {nullptr, 118},
    {"VP8", 119},
    {"VP9", 120},
    {"JPEG", 121},
    {nullptr, 113},
    {"AV1", 123},
    {"AV1_SVC", 123},
    {"VP8+Partitions", 124},
}};

}  // namespace

// The pointer refers to the static table and must not be freed.
const ORV_AudioCodecInfo* ORV_GetAudioCodecInfo(unsigned id) {
    if (id < ORV_AC_SPEEX || id > ORV_AC_OPUSFEC)
        return nullptr;
    return &kAudio[id - ORV_AC_SPEEX];
}

const char* ORV_GetAudioCodecName(unsigned id) {
    const ORV_AudioCodecInfo* info = ORV_GetAudioCodecInfo(id);
    return info ? info->name : "ORV_AC_NULL";
}

unsigned ORV_GetAudioCodecPeriod(unsigned id) {
    const ORV_AudioCodecInfo* info = ORV_GetAudioCodecInfo(id);
    if (!info)
        return 0;
    if (id == ORV_AC_SPEEX || id == ORV_AC_SPEEXHQ)
        return 80;
    // Whole milliseconds: MP3 gives 2304 * 1000 / 32000 = 72.
    return info->samplesPerFrame * 1000 / info->sampleRate;
}

const char* ORV_GetVideoCodecName(unsigned id) {
    if (id >= kVideo.size() || !kVideo[id].name)
        return "ORV_VC_NULL";
    return kVideo[id].name;
}

// The fallback 113 is also the type of real rows such as ORV1, so it does not reveal an unknown
// id.
uint8_t ORV_GetVideoPayloadType(unsigned id) { return id < kVideo.size() ? kVideo[id].payloadType : 113; }
