// The engine's codec ids and their facts: names as the configuration reads
// and prints them, RTP payload types and audio frame sizes. The ids are
// stored in the configuration and in recordings and the payload types go to
// peers, so no row ever changes meaning.
#pragma once

#include <cstdint>

enum ORV_VideoCodecId : unsigned {
    ORV_VC_ORV1 = 0,
    ORV_VC_ORV2 = 1,
    ORV_VC_ORV3 = 2,
    ORV_VC_H264 = 4,
    ORV_VC_VP8 = 6,
    ORV_VC_VP9 = 7,
    ORV_VC_JPEG = 8,
    ORV_VC_AV1 = 10,
    ORV_VC_AV1_SVC = 11,
    ORV_VC_VP8_PARTITIONS = 12,
    ORV_VC_COUNT = 13,  // also the id of "no video codec"
};

// Largest picture the engine takes anywhere: configured sizes are bounded by
// it, and decoders refuse larger pictures before they allocate for them.
constexpr unsigned ORV_MAX_IMAGE_WIDTH = 7680;
constexpr unsigned ORV_MAX_IMAGE_HEIGHT = 4320;
constexpr bool ORV_IsUsableImageSize(uint64_t width, uint64_t height) {
    return width <= ORV_MAX_IMAGE_WIDTH && height <= ORV_MAX_IMAGE_HEIGHT;
}

enum ORV_AudioCodecId : unsigned {
    ORV_AC_SPEEX = 2,
    ORV_AC_SPEEXHQ = 3,
    ORV_AC_MP3 = 4,
    ORV_AC_OPUS = 5,
    ORV_AC_OPUSFEC = 6,
    ORV_AC_NONE = 7,
};

// One audio codec. A frame is what one encode consumes and one decode is
// sized for; samples are mono 16-bit.
struct ORV_AudioCodecInfo {
    const char* name;
    uint8_t payloadType;
    unsigned sampleRate;          // Hz
    unsigned samplesPerFrame;
    unsigned maxDecodedSamples;   // the most samples one decode returns
    unsigned outputBufferBytes;
};

// Row of an audio codec, null for ids without one (outside 2 to 6).
const ORV_AudioCodecInfo* ORV_GetAudioCodecInfo(unsigned id);
// "ORV_AC_NULL" for ids without a codec.
const char* ORV_GetAudioCodecName(unsigned id);
// Frame length in ms: 80 for both Speex ids, otherwise samples per frame *
// 1000 / rate; 0 for ids without a codec.
unsigned ORV_GetAudioCodecPeriod(unsigned id);
// The RTP payload type of an audio id (112 for ids 0 to 3); -1 above 6.
int ORV_GetAudioPayloadType(unsigned id);
// Whether packets of this payload type carry audio of some codec id.
bool ORV_IsAudioPayloadType(unsigned payloadType);

// Whether an id names a video codec (not 3, 5, 9 nor above 12).
bool ORV_IsVideoCodecId(unsigned id);
// "ORV_VC_NULL" for ids without a codec.
const char* ORV_GetVideoCodecName(unsigned id);
// The RTP payload type a sender uses for an id; 113 above 12.
uint8_t ORV_GetVideoPayloadType(unsigned id);
// The RTP payload type receivers accept for an id; 0 (none) for id 9 and
// above 12.
uint8_t ORV_GetVideoReceivePayloadType(unsigned id);
// Whether packets of this payload type carry video that a receiver accepts.
bool ORV_IsVideoPayloadType(unsigned payloadType);
