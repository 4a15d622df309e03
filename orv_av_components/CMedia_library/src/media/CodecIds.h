// Codec ids of the engine: the numbers stored in the configuration, in
// recordings and mapped to RTP payload types. Peers and stored files depend
// on them, so the tables below never change meaning.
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
    ORV_VC_COUNT = 13,
};

enum ORV_AudioCodecId : unsigned {
    ORV_AC_SPEEX = 2,
    ORV_AC_SPEEXHQ = 3,
    ORV_AC_MP3 = 4,
    ORV_AC_OPUS = 5,
    ORV_AC_OPUSFEC = 6,
    ORV_AC_NONE = 7,
};

struct ORV_AudioCodecInfo {
    const char* name;
    uint8_t payloadType;
    unsigned sampleRate;
    unsigned samplesPerFrame;
    unsigned maxDecodedSamples;
    unsigned outputBufferBytes;
};

// Row of an audio id, null for ids outside 2 to 6.
const ORV_AudioCodecInfo* ORV_GetAudioCodecInfo(unsigned id);
// "ORV_AC_NULL" for ids outside the table.
const char* ORV_GetAudioCodecName(unsigned id);
// 80 ms for both Speex ids, otherwise samples per frame * 1000 / rate; 0 outside the table.
unsigned ORV_GetAudioCodecPeriod(unsigned id);

// "ORV_VC_NULL" for the ids without a codec (3, 5, 9 and above 12).
const char* ORV_GetVideoCodecName(unsigned id);
// The RTP payload type of a video id; 113 for ids above 12.
uint8_t ORV_GetVideoPayloadType(unsigned id);

// The four-byte little-endian word in front of VP8, VP9 and AV1 frames.
constexpr uint32_t ORV_MARKER_KEY = 0x10010000u;           // key frame, or last partition
constexpr uint32_t ORV_MARKER_MORE_PARTITIONS = 0x10010001u;  // partition followed by more of its frame
constexpr uint32_t ORV_MARKER_DELTA = 0xEFFEFFFFu;         // delta frame
constexpr unsigned ORV_MARKER_SIZE = 4;
