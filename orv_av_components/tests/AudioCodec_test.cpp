/*
 * Checks the audio encoder and decoder by sending sine tones through them and measuring what comes
 * out: its frequency, its sample count and the packet sizes. EncodeDecode is the shared path, as
 * it codes a tone frame by frame with a fresh encoder and decoder and returns both the packets and
 * the samples; tests that need lost, cut or joined packets start from its packets. The last test
 * needs the ffmpeg command as well as the FFmpeg libraries, since it has them decode the packets
 * without our decoder.
 */
#include "AudioCodec.h"
#include "MediaTestUtil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

namespace {

using media_test::ReadFile;
using media_test::TempFile;
using media_test::WriteFile;

// The default amplitude of 12000 stays well inside the 16-bit range. The phase starts at 0 and
// runs on over the whole vector, so frames cut from it join without a jump.
std::vector<short> Tone(unsigned rate, size_t samples, double hz = 1000.0, double amplitude = 12000.0) {
    std::vector<short> s(samples);
    for (size_t i = 0; i < samples; ++i)
        s[i] = static_cast<short>(amplitude * std::sin(2 * M_PI * hz * static_cast<double>(i) / rate));
    return s;
}

// Frequency from upward zero crossings, interpolated between samples.
double Frequency(const std::vector<short>& s, unsigned rate) {
    double first = -1, last = -1;
    int crossings = 0;
    for (size_t i = 1; i < s.size(); ++i)
        if (s[i - 1] < 0 && s[i] >= 0) {
            // The sign change makes the divisor positive. For samples -100 and 300 the crossing
            // lies 100/400 = 0.25 of a sample after the first.
            const double t = static_cast<double>(i - 1) + static_cast<double>(-s[i - 1]) / (s[i] - s[i - 1]);
            if (first < 0)
                first = t;
            last = t;
            ++crossings;
        }
    // One crossing spans no period; the 0 returned then fails the callers' frequency checks.
    if (crossings < 2)
        return 0;
    // N crossings enclose N - 1 periods: 11 crossings over 320 samples at 32000 Hz give 10 × 32000
    // / 320 = 1000 Hz.
    return (crossings - 1) * static_cast<double>(rate) / (last - first);
}

// Holds only the packets the encoder really produced, which can be fewer than the frames fed in,
// and the samples of all of them end to end.
struct RoundTrip {
    std::vector<std::vector<uint8_t>> packets;
    std::vector<short> decoded;
};

RoundTrip EncodeDecode(unsigned id, unsigned quality, int frames) {
    RoundTrip rt;
    CORV_AudioEncoder enc;
    CORV_AudioDecoder dec;
    // These checks do not stop the function, so after a failed init it still runs on; callers
    // assert on the packet or sample count.
    EXPECT_EQ(enc.EncoderInit(id, quality), 0);
    EXPECT_EQ(dec.DecoderInit(id, quality), 0);
    const unsigned n = enc.GetInputSamplesxFrame();
    const auto tone = Tone(enc.GetSampleRate(), n * frames);
    std::vector<short> out(dec.GetMaxOutputSamples());
    for (int f = 0; f < frames; ++f) {
        std::vector<uint8_t> packet(enc.GetOutputBufferSize());
        const int len = enc.Encode(tone.data() + f * n, n, packet.data(), static_cast<unsigned>(packet.size()));
        // A frame that yields no packet is passed over, and nothing is decoded for it.
        if (len <= 0)
            continue;
        packet.resize(static_cast<size_t>(len));
        rt.packets.push_back(packet);
        // The FEC codec decodes through Decode2 only, as a later test checks; false asks for the
        // packet's own audio, not for recovery of a lost one.
        const int got = id == ORV_AC_OPUSFEC
                            ? dec.Decode2(packet.data(), static_cast<unsigned>(len), out.data(),
                                          static_cast<unsigned>(out.size()), false)
                            : dec.Decode(packet.data(), static_cast<unsigned>(len), out.data(),
                                         static_cast<unsigned>(out.size()));
        rt.decoded.insert(rt.decoded.end(), out.begin(), out.begin() + got);
    }
    return rt;
}

class ToneRoundTrip : public ::testing::TestWithParam<unsigned> {};

TEST_P(ToneRoundTrip, KeepsTheFrequency) {
    const unsigned id = GetParam();
    // About 600 ms of sound whatever the codec's period in milliseconds: 80 gives 7 frames, 72
    // gives 8 and 20 gives 30.
    const RoundTrip rt = EncodeDecode(id, 32, static_cast<int>(600 / ORV_GetAudioCodecPeriod(id)));
    const unsigned rate = ORV_GetAudioCodecInfo(id)->sampleRate;
    // A quarter of a second is the least that leaves enough to measure: with the first third
    // dropped, some 166 periods of the 1000 Hz tone remain.
    ASSERT_GT(rt.decoded.size(), rate / 4u);
    // Skip the codec's start-up (and the MP3 encoder's delay).
    const std::vector<short> steady(rt.decoded.begin() + rt.decoded.size() / 3, rt.decoded.end());
    EXPECT_NEAR(Frequency(steady, rate), 1000.0, 5.0) << ORV_GetAudioCodecName(id);
}

// GoogleTest accepts only letters, digits and underscores in these names and wants them unique, so
// the names of the listed codecs must keep to that.
INSTANTIATE_TEST_SUITE_P(Codecs, ToneRoundTrip, ::testing::Values(2u, 3u, 4u, 5u, 6u),
                         [](const auto& info) { return std::string(ORV_GetAudioCodecName(info.param)); });

TEST(AudioCodec, SpeexQualityTable) {
    struct Row {
        unsigned id, given, settled, bytes;
    };
    // Each row gives the quality asked for, the one the encoder settles on and the bytes of one
    // sub-frame. Most values fall to the next step below, as 24 does to 15 for id 2, but values
    // under the lowest step rise to it (0 becomes 2), and for id 3 the values 22 and 18 rise to 23
    // and 19.
    const Row rows[] = {
        {2, 30, 25, 62}, {2, 25, 25, 62}, {2, 24, 15, 38}, {2, 15, 15, 38}, {2, 14, 11, 28}, {2, 11, 11, 28},
        {2, 10, 8, 20},  {2, 8, 8, 20},   {2, 7, 6, 15},   {2, 6, 6, 15},   {2, 5, 4, 10},   {2, 4, 4, 10},
        {2, 3, 2, 6},    {2, 0, 2, 6},    {3, 50, 44, 110}, {3, 44, 44, 110}, {3, 43, 36, 90}, {3, 36, 36, 90},
        {3, 35, 30, 74}, {3, 30, 30, 74}, {3, 29, 26, 64}, {3, 26, 26, 64}, {3, 25, 23, 56}, {3, 22, 23, 56},
        {3, 21, 19, 47}, {3, 18, 19, 47}, {3, 17, 15, 37}, {3, 15, 15, 37}, {3, 14, 12, 29}, {3, 12, 12, 29},
        {3, 11, 8, 19},  {3, 0, 8, 19},
    };
    for (const Row& r : rows) {
        CORV_AudioEncoder enc;
        ASSERT_EQ(enc.EncoderInit(r.id, r.given), 0);
        EXPECT_EQ(enc.GetQuality(), r.settled) << "id " << r.id << " quality " << r.given;
        // A packet holds four sub-frames, so id 2 at quality 25 needs 4 × 62 = 248 bytes.
        EXPECT_EQ(enc.GetOutputBufferSize(), 4 * r.bytes);
        const auto tone = Tone(enc.GetSampleRate(), enc.GetInputSamplesxFrame());
        std::vector<uint8_t> packet(enc.GetOutputBufferSize());
        EXPECT_EQ(enc.Encode(tone.data(), static_cast<unsigned>(tone.size()), packet.data(),
                             static_cast<unsigned>(packet.size())),
                  static_cast<int>(4 * r.bytes))
            << "id " << r.id << " quality " << r.given;
    }
}

TEST(AudioCodec, SpeexDecoderCutsPacketsByItsOwnQuality) {
    CORV_AudioEncoder enc;
    ASSERT_EQ(enc.EncoderInit(ORV_AC_SPEEX, 10), 0);
    const auto tone = Tone(8000, 640);
    std::vector<uint8_t> packet(enc.GetOutputBufferSize());
    // Quality 10 settles on 8, which takes 20 bytes per sub-frame, hence 80 for the four.
    ASSERT_EQ(enc.Encode(tone.data(), 640, packet.data(), static_cast<unsigned>(packet.size())), 80);
    std::vector<short> out(640);
    CORV_AudioDecoder same, other;
    ASSERT_EQ(same.DecoderInit(ORV_AC_SPEEX, 10), 0);
    ASSERT_EQ(other.DecoderInit(ORV_AC_SPEEX, 25), 0);
    EXPECT_EQ(same.Decode(packet.data(), 80, out.data(), 640), 640);
    // The decoder set to 25 expects 62 bytes per sub-frame. The 80 bytes are one such piece and a
    // rest of 18, which matches two sub-frames of 160 samples; the decoder set to 10 gets all
    // four.
    EXPECT_EQ(other.Decode(packet.data(), 80, out.data(), 640), 320);
    EXPECT_EQ(same.Decode(packet.data(), 80, out.data(), 100), 0) << "capacity below one sub-frame";
}

TEST(AudioCodec, OpusBitratesCapacitiesAndRecovery) {
    CORV_AudioEncoder low, high;
    // Qualities outside 6 to 512 are moved to the nearer limit instead of being refused.
    ASSERT_EQ(low.EncoderInit(ORV_AC_OPUS, 0), 0);
    EXPECT_EQ(low.GetQuality(), 6u);
    ASSERT_EQ(high.EncoderInit(ORV_AC_OPUS, 600), 0);
    EXPECT_EQ(high.GetQuality(), 512u);

    const RoundTrip four = EncodeDecode(ORV_AC_OPUS, 32, 1);
    ASSERT_EQ(four.packets.size(), 1u);
    EXPECT_EQ(four.decoded.size(), 3840u) << "one packet of four 20 ms frames";
    CORV_AudioDecoder dec;
    ASSERT_EQ(dec.DecoderInit(ORV_AC_OPUS, 32), 0);
    std::vector<short> out(3840);
    // With room for one sample less than the 3840 of the packet, the decoder returns 0 rather than
    // a part of it.
    EXPECT_EQ(dec.Decode(four.packets[0].data(), static_cast<unsigned>(four.packets[0].size()), out.data(), 3839), 0);

    const RoundTrip fec = EncodeDecode(ORV_AC_OPUSFEC, 32, 4);
    ASSERT_EQ(fec.packets.size(), 4u);
    // Recovery yields the lost frame and the current one, 2 × 960 samples, when both fit; with
    // room for 960 it yields a single frame.
    for (unsigned capacity : {1920u, 960u}) {
        CORV_AudioDecoder d;
        ASSERT_EQ(d.DecoderInit(ORV_AC_OPUSFEC, 32), 0);
        std::vector<short> buf(capacity);
        // A fresh decoder takes packet 0 first, so that it has a state from which the lost packet
        // can be recovered.
        ASSERT_EQ(d.Decode2(fec.packets[0].data(), static_cast<unsigned>(fec.packets[0].size()), buf.data(), capacity,
                            false),
                  960);
        // Packet 1 is lost; packet 2 carries its FEC data.
        EXPECT_EQ(d.Decode2(fec.packets[2].data(), static_cast<unsigned>(fec.packets[2].size()), buf.data(), capacity,
                            true),
                  capacity == 1920 ? 1920 : 960);
        EXPECT_EQ(d.Decode(fec.packets[3].data(), static_cast<unsigned>(fec.packets[3].size()), buf.data(), capacity),
                  0)
            << "id 6 decodes through Decode2 only";
    }
}

// Sub-frames of digital silence code to almost nothing and switch the coding mode at the edges of the
// silence; every packet must still carry its whole 80 ms, or the receiver runs dry.
TEST(AudioCodec, OpusPacketsKeepTheirDurationAcrossSilence) {
    for (unsigned quality : {6u, 32u, 64u}) {
        CORV_AudioEncoder enc;
        CORV_AudioDecoder dec;
        ASSERT_EQ(enc.EncoderInit(ORV_AC_OPUS, quality), 0);
        ASSERT_EQ(dec.DecoderInit(ORV_AC_OPUS, quality), 0);
        const unsigned n = enc.GetInputSamplesxFrame();
        ASSERT_EQ(n, 3840u);
        auto input = Tone(48000, n * 10, 440.0);
        for (size_t i = 0; i < input.size(); ++i) {
            const size_t subFrame = i / 960;
            // Each packet has four sub-frames of 960 samples. Sub-frames 12 to 19 silence packets
            // 3 and 4 entirely, while 3, 10, 24, 31 and 38 are single silent ones at different
            // places within their packets.
            if (subFrame % 7 == 3 || (subFrame >= 12 && subFrame < 20))
                input[i] = 0;
        }
        std::vector<uint8_t> packet(enc.GetOutputBufferSize());
        std::vector<short> out(dec.GetMaxOutputSamples());
        // One encoder and one decoder serve all ten packets, so the state left by a silence
        // carries over into the packet after it.
        for (unsigned p = 0; p < 10; ++p) {
            const int len = enc.Encode(input.data() + p * n, n, packet.data(), static_cast<unsigned>(packet.size()));
            ASSERT_GT(len, 0) << "quality " << quality << ", packet " << p;
            EXPECT_EQ(dec.Decode(packet.data(), static_cast<unsigned>(len), out.data(), static_cast<unsigned>(out.size())),
                      3840)
                << "quality " << quality << ", packet " << p;
        }
    }
}

TEST(AudioCodec, IdsOutsideTheTable) {
    // These are the neighbours of the valid range 2 to 6. After the refused init the getters must
    // report 0 and Encode must write no packet, so a caller that ignores the -1 gets empty
    // results.
    for (unsigned id : {1u, 7u}) {
        CORV_AudioEncoder enc;
        CORV_AudioDecoder dec;
        EXPECT_EQ(enc.EncoderInit(id, 32), -1);
        EXPECT_EQ(dec.DecoderInit(id, 32), -1);
        EXPECT_EQ(enc.GetOutputBufferSize(), 0u);
        EXPECT_EQ(enc.GetInputSamplesxFrame(), 0u);
        EXPECT_EQ(dec.GetOutputSamplerate(), 0u);
        EXPECT_EQ(dec.GetPeriod(), 0u);
        short s[16] = {};
        uint8_t out[16];
        EXPECT_EQ(enc.Encode(s, 16, out, 16), 0);
    }
    // An unknown id gets a printable name, not a null pointer, so the result can go straight into
    // a message.
    EXPECT_STREQ(ORV_GetAudioCodecName(7), "ORV_AC_NULL");
    EXPECT_STREQ(ORV_GetVideoCodecName(3), "ORV_VC_NULL");
    EXPECT_STREQ(ORV_GetVideoCodecName(12), "VP8+Partitions");
    EXPECT_EQ(ORV_GetVideoPayloadType(11), 123);
    EXPECT_EQ(ORV_GetAudioCodecPeriod(2), 80u);
    EXPECT_EQ(ORV_GetAudioCodecPeriod(4), 72u);
    EXPECT_EQ(ORV_GetAudioCodecPeriod(6), 20u);
}

TEST(AudioCodec, HighPassFilterRemovesOffset) {
    CORV_AudioEncoder enc;
    // A constant input is pure offset, the part a high-pass filter must take away. The first
    // sample passes unchanged, and after 8000 samples less than half of the offset may be left.
    std::vector<short> dc(8000, 10000);
    enc.HPFilter_L(dc.data(), static_cast<unsigned>(dc.size()));
    EXPECT_EQ(dc[0], 10000);
    EXPECT_LT(std::abs(dc.back()), 5000);
    // A null buffer must be left alone even when the length says 10.
    enc.HPFilter_L(nullptr, 10);
}

// Received MP3 packets end where the network buffer ends: a packet that
// completes a frame begun by the one before is never read past its end.
TEST(AudioCodec, Mp3DecodingStaysInsideThePacket) {
    const RoundTrip mp3 = EncodeDecode(ORV_AC_MP3, 64, 10);
    std::vector<uint8_t> stream;
    for (const auto& p : mp3.packets)
        stream.insert(stream.end(), p.begin(), p.end());
    // The loop below takes ends of up to 598 bytes from this stream, so it must be longer than
    // that.
    ASSERT_GT(stream.size(), 600u);
    const std::vector<uint8_t> head(stream.begin(), stream.begin() + 100);
    // Tries 72 tail lengths from 1 to 498 bytes, so the second packet ends at many different
    // points of a frame.
    for (size_t end = 101; end < 600; end += 7) {
        // A new decoder each time, so that every tail meets a decoder that has seen the same 100
        // bytes and nothing else.
        CORV_AudioDecoder dec;
        ASSERT_EQ(dec.DecoderInit(ORV_AC_MP3, 64), 0);
        std::vector<short> out(dec.GetMaxOutputSamples() * 8);
        dec.Decode(head.data(), static_cast<unsigned>(head.size()), out.data(), static_cast<unsigned>(out.size()));
        const media_test::GuardedBytes tail({stream.begin() + 100, stream.begin() + static_cast<std::ptrdiff_t>(end)});
        ASSERT_NE(tail.data(), nullptr);
        // A tail too short to complete a frame may give 0 samples; only a negative result is
        // wrong.
        EXPECT_GE(dec.Decode(tail.data(), static_cast<unsigned>(end - 100), out.data(),
                             static_cast<unsigned>(out.size())),
                  0);
    }
}

// FFmpeg reads our MP3 stream as it is and our Opus packets in an Ogg file.
TEST(AudioCodec, FFmpegDecodesMp3AndOpus) {
    // MP3 frames carry their own headers, so the packets laid end to end are already a playable
    // stream without a container.
    const RoundTrip mp3 = EncodeDecode(ORV_AC_MP3, 64, 10);
    std::vector<uint8_t> stream;
    for (const auto& p : mp3.packets)
        stream.insert(stream.end(), p.begin(), p.end());
    const auto mp3File = TempFile("tone.mp3"), mp3Raw = TempFile("tone_mp3.raw");
    WriteFile(mp3File, stream);
    ASSERT_EQ(media_test::Run("ffmpeg -v error -y -f mp3 -i " + mp3File.string() + " -f s16le -ac 1 " + mp3Raw.string()),
              0);
    auto bytes = ReadFile(mp3Raw);
    std::vector<short> pcm(bytes.size() / 2);
    std::memcpy(pcm.data(), bytes.data(), pcm.size() * 2);
    // The next check skips 4000 samples (125 ms at 32000 Hz) of start-up; this makes sure that
    // more than as many remain.
    ASSERT_GT(pcm.size(), 8000u);
    // The command sets no output rate, so the samples keep the stream's own, and the rate given
    // here must match it.
    EXPECT_NEAR(Frequency(std::vector<short>(pcm.begin() + 4000, pcm.end()), 32000), 1000.0, 5.0);

    const RoundTrip opus = EncodeDecode(ORV_AC_OPUS, 32, 6);
    const auto oggFile = TempFile("tone.ogg"), opusRaw = TempFile("tone_opus.raw");
    AVFormatContext* oc = nullptr;
    ASSERT_GE(avformat_alloc_output_context2(&oc, nullptr, "ogg", oggFile.c_str()), 0);
    AVStream* st = avformat_new_stream(oc, nullptr);
    st->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
    st->codecpar->codec_id = AV_CODEC_ID_OPUS;
    st->codecpar->sample_rate = 48000;
    av_channel_layout_default(&st->codecpar->ch_layout, 1);
    static const uint8_t head[19] = {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, 1, 0x38, 0x01, 0x80, 0xBB, 0, 0, 0, 0, 0};
    // The Ogg muxer takes the Opus stream header from the extradata. It must come from FFmpeg's
    // allocator, because avformat_free_context frees it, and it needs the zeroed padding behind
    // it.
    st->codecpar->extradata = static_cast<uint8_t*>(av_mallocz(sizeof head + AV_INPUT_BUFFER_PADDING_SIZE));
    std::memcpy(st->codecpar->extradata, head, sizeof head);
    st->codecpar->extradata_size = sizeof head;
    st->time_base = {1, 48000};
    ASSERT_GE(avio_open(&oc->pb, oggFile.c_str(), AVIO_FLAG_WRITE), 0);
    // Writing the header may replace the stream's time base, so the packet times below are counted
    // in 1/48000 s and rescaled to whatever it is by then.
    ASSERT_GE(avformat_write_header(oc, nullptr), 0);
    int64_t pts = 0;
    for (const auto& p : opus.packets) {
        AVPacket* pkt = av_packet_alloc();
        av_new_packet(pkt, static_cast<int>(p.size()));
        std::memcpy(pkt->data, p.data(), p.size());
        pkt->pts = pkt->dts = pts;
        // One packet lasts 80 ms, which is 3840 samples at 48000 Hz; another frame size in the
        // encoder would need another step here.
        pkt->duration = 3840;
        pts += 3840;
        pkt->stream_index = 0;
        av_packet_rescale_ts(pkt, {1, 48000}, st->time_base);
        ASSERT_GE(av_interleaved_write_frame(oc, pkt), 0);
        // The write took over the packet's data, so this frees only the emptied packet itself.
        av_packet_free(&pkt);
    }
    // The trailer flushes the pages still held back, so it comes before the file is closed, and
    // ffmpeg reads the file only after that.
    av_write_trailer(oc);
    avio_closep(&oc->pb);
    avformat_free_context(oc);
    ASSERT_EQ(media_test::Run("ffmpeg -v error -y -i " + oggFile.string() + " -f s16le -ac 1 -ar 48000 " +
                              opusRaw.string()),
              0);
    bytes = ReadFile(opusRaw);
    pcm.assign(bytes.size() / 2, 0);
    std::memcpy(pcm.data(), bytes.data(), pcm.size() * 2);
    ASSERT_GT(pcm.size(), 15000u);
    // Skips the first 100 ms, as the decoder needs time to settle; the output rate was forced to
    // 48000 by the command.
    EXPECT_NEAR(Frequency(std::vector<short>(pcm.begin() + 4800, pcm.end()), 48000), 1000.0, 5.0);
}

}  // namespace
