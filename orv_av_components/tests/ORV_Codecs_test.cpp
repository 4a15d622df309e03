// The codec table against the ids, names, payload types and frame facts that
// the configuration, the senders, the receivers and recordings rely on.
#include "ORV_Codecs.h"

#include <gtest/gtest.h>

#include <string>

// Ids 0 and 1 have no info row yet still report payload type 112, while 7, 8 and the largest id
// report -1. A change to the lookup has to keep these two groups apart.
TEST(ORV_Codecs, AudioRows)
{
    struct Row {
        unsigned id;
        const char* name;  // as the configuration prints it
        int payloadType;   // -1: none
        // The figures depend on one another: samples divided by rate gives the period, so Opus has
        // 3840 / 48000 = 80 ms, and the buffer takes two bytes per decoded sample, 3840 * 2 =
        // 7680. OpusFEC has room for 1920 decoded samples although its frame holds 960.
        unsigned rate, samples, periodMs, maxDecoded, bufferBytes;
    };
    const Row rows[] = {
        {0, "ORV_AC_NULL", 112, 0, 0, 0, 0, 0},
        {1, "ORV_AC_NULL", 112, 0, 0, 0, 0, 0},
        {2, "Speex", 112, 8000, 640, 80, 640, 1280},
        {3, "SpeexHQ", 112, 32000, 2560, 80, 2560, 5120},
        {4, "MP3", 114, 32000, 2304, 72, 2304, 4608},
        {5, "Opus", 115, 48000, 3840, 80, 3840, 7680},
        {6, "OpusFEC", 122, 48000, 960, 20, 1920, 3840},
        {7, "ORV_AC_NULL", -1, 0, 0, 0, 0, 0},
        {8, "ORV_AC_NULL", -1, 0, 0, 0, 0, 0},
        {0xFFFFFFFFu, "ORV_AC_NULL", -1, 0, 0, 0, 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE("audio id " + std::to_string(r.id));
        EXPECT_STREQ(ORV_GetAudioCodecName(r.id), r.name);
        EXPECT_EQ(ORV_GetAudioPayloadType(r.id), r.payloadType);
        EXPECT_EQ(ORV_GetAudioCodecPeriod(r.id), r.periodMs);
        const ORV_AudioCodecInfo* info = ORV_GetAudioCodecInfo(r.id);
        // Rate 0 marks the rows that must have no info. The check is fatal because the lines below
        // dereference the pointer.
        ASSERT_EQ(info != nullptr, r.rate != 0);
        if (!info)
            continue;
        EXPECT_STREQ(info->name, r.name);
        EXPECT_EQ(info->payloadType, r.payloadType);
        EXPECT_EQ(info->sampleRate, r.rate);
        EXPECT_EQ(info->samplesPerFrame, r.samples);
        EXPECT_EQ(info->maxDecodedSamples, r.maxDecoded);
        EXPECT_EQ(info->outputBufferBytes, r.bufferBytes);
    }
}

TEST(ORV_Codecs, VideoRows)
{
    struct Row {
        unsigned id;
        const char* name;
        unsigned sent, received;  // received 0: no receiver accepts the id
    };
    const Row rows[] = {
        {0, "ORV1", 113, 113},         {1, "ORV2", 113, 113},          {2, "ORV3", 113, 113},
        {3, "ORV_VC_NULL", 116, 116},  {4, "H264", 117, 117},          {5, "ORV_VC_NULL", 118, 118},
        {6, "VP8", 119, 119},          {7, "VP9", 120, 120},           {8, "JPEG", 121, 121},
        {9, "ORV_VC_NULL", 113, 0},    {10, "AV1", 123, 123},          {11, "AV1_SVC", 123, 123},
        {12, "VP8+Partitions", 124, 124}, {13, "ORV_VC_NULL", 113, 0}, {0xFFFFFFFFu, "ORV_VC_NULL", 113, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE("video id " + std::to_string(r.id));
        EXPECT_STREQ(ORV_GetVideoCodecName(r.id), r.name);
        // Ids 3 and 5 have payload types of their own, 116 and 118, without being codec ids, so
        // the name decides here and not the payload type.
        EXPECT_EQ(ORV_IsVideoCodecId(r.id), std::string(r.name) != "ORV_VC_NULL");
        EXPECT_EQ(ORV_GetVideoPayloadType(r.id), r.sent);
        // An unknown id such as 9 falls back to 113 for sending but gets 0 for receiving.
        EXPECT_EQ(ORV_GetVideoReceivePayloadType(r.id), r.received);
    }
}

TEST(ORV_Codecs, PayloadTypesTellAudioFromVideo)
{
    // Running through the whole byte range also covers the gaps: 111 and 125, for instance, must
    // be neither audio nor video.
    for (unsigned pt = 0; pt < 256; ++pt) {
        const bool audio = pt == 112 || pt == 114 || pt == 115 || pt == 122;
        const bool video = pt == 113 || (pt >= 116 && pt <= 121) || pt == 123 || pt == 124;
        EXPECT_EQ(ORV_IsAudioPayloadType(pt), audio) << pt;
        EXPECT_EQ(ORV_IsVideoPayloadType(pt), video) << pt;
    }
}
