/*
 * Looks up codec facts by id in two constant tables, one for audio and one for video, where the id
 * is the row index. A row may lack a name and still hold a payload type, so the name lookups check
 * the name as well as the range, while the payload type lookups check the range alone. The payload
 * type predicates go the other way and scan a table. Nothing here changes at run time, so calls
 * need no lock or order.
 */
#include "ORV_Codecs.h"

#include <algorithm>
#include <array>

namespace {

// Audio by id from 0. Ids 0 and 1 have no codec but keep their payload type.
constexpr std::array<ORV_AudioCodecInfo, 7> kAudio = {{
    {nullptr, 112, 0, 0, 0, 0},
    {nullptr, 112, 0, 0, 0, 0},
    {"Speex", 112, 8000, 640, 640, 1280},
    {"SpeexHQ", 112, 32000, 2560, 2560, 5120},
    {"MP3", 114, 32000, 2304, 2304, 4608},
    {"Opus", 115, 48000, 3840, 3840, 7680},
    {"OpusFEC", 122, 48000, 960, 1920, 3840},
}};

// Sending and receiving differ in row 9, which sends as 113 but is not accepted back.
struct VideoRow {
    const char* name;
    uint8_t sendPayloadType;
    uint8_t receivePayloadType;  // 0: not receivable
};

// Video by id from 0; the ids without a name have no codec.
constexpr std::array<VideoRow, ORV_VC_COUNT> kVideo = {{
    {"ORV1", 113, 113},
    {"ORV2", 113, 113},
    {"ORV3", 113, 113},
    {nullptr, 116, 116},
    {"H264", 117, 117},
    {nullptr, 118, 118},
    {"VP8", 119, 119},
    {"VP9", 120, 120},
    {"JPEG", 121, 121},
    {nullptr, 113, 0},
    {"AV1", 123, 123},
    {"AV1_SVC", 123, 123},
    {"VP8+Partitions", 124, 124},
}};

constexpr uint8_t kDefaultVideoPayloadType = 113;

}  // namespace

const ORV_AudioCodecInfo* ORV_GetAudioCodecInfo(unsigned id) {
    return id < kAudio.size() && kAudio[id].name ? &kAudio[id] : nullptr;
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
    // The null check above also keeps out rows 0 and 1, whose rate of 0 would divide by zero. MP3
    // gives 2304 * 1000 / 32000 = 72, OpusFEC 960 * 1000 / 48000 = 20.
    return info->samplesPerFrame * 1000 / info->sampleRate;
}

int ORV_GetAudioPayloadType(unsigned id) { return id < kAudio.size() ? kAudio[id].payloadType : -1; }

bool ORV_IsAudioPayloadType(unsigned payloadType) {
    return std::any_of(kAudio.begin(), kAudio.end(),
                       [payloadType](const ORV_AudioCodecInfo& row) { return row.payloadType == payloadType; });
}

bool ORV_IsVideoCodecId(unsigned id) { return id < kVideo.size() && kVideo[id].name; }

const char* ORV_GetVideoCodecName(unsigned id) { return ORV_IsVideoCodecId(id) ? kVideo[id].name : "ORV_VC_NULL"; }

uint8_t ORV_GetVideoPayloadType(unsigned id) {
    return id < kVideo.size() ? kVideo[id].sendPayloadType : kDefaultVideoPayloadType;
}

uint8_t ORV_GetVideoReceivePayloadType(unsigned id) { return id < kVideo.size() ? kVideo[id].receivePayloadType : 0; }

bool ORV_IsVideoPayloadType(unsigned payloadType) {
    // Without the test for 0, payload type 0 would match row 9, where 0 means not receivable.
    return payloadType != 0 && std::any_of(kVideo.begin(), kVideo.end(), [payloadType](const VideoRow& row) {
               return row.receivePayloadType == payloadType;
           });
}
