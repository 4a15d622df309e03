/*
 * Drives the resampler, the denoiser and the voice detector with generated signals and checks what
 * comes out. The resampler takes 16-bit blocks through Resample() and hands them back from an
 * inner FIFO through GetSamples(), so its tests watch how full that FIFO is between calls. The DSP
 * object works in place on frames of 10 ms and carries its voice state from call to call, which is
 * why a fresh object is built for each setting. Two tests run command line tools, ffmpeg for
 * reference output and espeak-ng for speech, and need both installed.
 */
#include "AudioDSP.h"
#include "AudioResample.h"
#include "MediaTestUtil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/samplefmt.h>
}

namespace {

using media_test::ReadFile;
using media_test::TempFile;
using media_test::WriteFile;

// Here n counts samples, not frames. For stereo input the caller passes frames times channels, so
// left and right take alternate points of one sine and differ, which gives a downmix something to
// mix. The amplitude must stay within the range of a short, as the result is cast without a clamp.
std::vector<short> Tone(unsigned rate, size_t n, double hz, double amplitude) {
    std::vector<short> s(n);
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<short>(amplitude * std::sin(2 * M_PI * hz * static_cast<double>(i) / rate));
    return s;
}

// The amplitude is the standard deviation, not the peak, so single samples go well beyond it. They
// are clamped before the cast because converting an out-of-range double to short is undefined. The
// fixed seed makes a run repeatable.
std::vector<short> Noise(size_t n, double amplitude, unsigned seed) {
    std::mt19937 gen(seed);
    std::normal_distribution<double> d(0.0, amplitude);
    std::vector<short> s(n);
    for (auto& v : s)
        v = static_cast<short>(std::clamp(d(gen), -32768.0, 32767.0));
    return s;
}

TEST(AudioResample, SizesAndFifoRules) {
    CORV_AudioResample same;
    ASSERT_TRUE(same.Init(1, 48000, AV_SAMPLE_FMT_S16, 1, 48000, AV_SAMPLE_FMT_S16));
    // With equal rates 960 samples in give exactly 960 out, yet the buffer size leaves room for
    // one more: 961 samples of 2 bytes, or 1922 bytes.
    EXPECT_EQ(same.GetOutputSamples(960), 960);
    EXPECT_EQ(same.GetOutputBufferSize(960), 961 * 2);

    CORV_AudioResample up;
    ASSERT_TRUE(up.Init(1, 8000, AV_SAMPLE_FMT_S16, 1, 48000, AV_SAMPLE_FMT_S16));
    // 80 samples at 8 kHz are 10 ms, which is 480 samples at 48 kHz. The answer is an upper
    // estimate with one sample to spare.
    EXPECT_EQ(up.GetOutputSamples(80), 481);
    const auto tone = Tone(8000, 80, 440, 8000);
    const unsigned char* in[1] = {reinterpret_cast<const unsigned char*>(tone.data())};
    // The consumer reads nothing: conversion goes on, the FIFO stays at half a second.
    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE(up.Resample(in, 80));
    // 100 blocks of about 480 samples offer 48000, twice the limit of 24000. The lower bound shows
    // that a full FIFO is not simply emptied.
    EXPECT_LE(up.GetSamplesAvailable(), 24000);
    EXPECT_GT(up.GetSamplesAvailable(), 23000);
    const int held = up.GetSamplesAvailable();

    ASSERT_TRUE(up.Init(1, 8000, AV_SAMPLE_FMT_S16, 1, 48000, AV_SAMPLE_FMT_S16));
    EXPECT_EQ(up.GetSamplesAvailable(), held) << "unchanged settings keep the FIFO";
    std::vector<short> out(480);
    // The capacity is in bytes while the request is in samples: 480 samples need 960 bytes, so 959
    // is refused.
    EXPECT_EQ(up.GetSamples(reinterpret_cast<unsigned char*>(out.data()), 959, 480), 0) << "capacity too small";
    EXPECT_EQ(up.GetSamples(nullptr, 960, 480), 0);
    EXPECT_EQ(up.GetSamples(reinterpret_cast<unsigned char*>(out.data()), 960, 480), 480);
    // Just one request of 480 has been taken off, so the two refused calls before it removed
    // nothing.
    EXPECT_EQ(up.GetSamplesAvailable(), held - 480);
    // Only held - 480 samples are left now, so a request for held samples is 480 too many and
    // yields 0 instead of a shorter read.
    std::vector<short> all(held);
    EXPECT_EQ(up.GetSamples(reinterpret_cast<unsigned char*>(all.data()), held * 2, held), 0) << "never part of a request";

    ASSERT_TRUE(up.Init(1, 8000, AV_SAMPLE_FMT_S16, 1, 16000, AV_SAMPLE_FMT_S16));
    EXPECT_EQ(up.GetSamplesAvailable(), 0) << "new settings empty the FIFO";
    EXPECT_FALSE(up.Init(2, 8000, AV_SAMPLE_FMT_S16, 2, 16000, AV_SAMPLE_FMT_S16P))
        << "two planar channels do not fit one FIFO";
    // The refused Init also ends the earlier 16 kHz setup: until an Init succeeds, there is
    // nothing to convert with.
    EXPECT_FALSE(up.Resample(in, 80));
    EXPECT_FALSE(up.Init(1, 0, AV_SAMPLE_FMT_S16, 1, 16000, AV_SAMPLE_FMT_S16));
}

// The same conversion as FFmpeg's own -ar, sample for sample.
TEST(AudioResample, MatchesFFmpeg) {
    struct Case {
        int inRate, outRate, inCh, outCh;
    };
    // The cases cover a fractional ratio (44100/48000 is 147/160), a whole one (3), and a
    // fractional one combined with a stereo to mono downmix.
    for (const Case c : {Case{48000, 44100, 1, 1}, Case{16000, 48000, 1, 1}, Case{44100, 16000, 2, 1}}) {
        const size_t frames = static_cast<size_t>(c.inRate) / 2;
        std::vector<short> src = Tone(static_cast<unsigned>(c.inRate), frames * c.inCh, 700, 9000);
        CORV_AudioResample r;
        ASSERT_TRUE(r.Init(c.inCh, c.inRate, AV_SAMPLE_FMT_S16, c.outCh, c.outRate, AV_SAMPLE_FMT_S16));
        std::vector<short> ours;
        // Blocks of 10 ms are 480, 160 and 441 frames, and 50 of them use up the half second
        // exactly. A match with ffmpeg thus also shows that the filter state carries over from
        // block to block.
        const size_t block = static_cast<size_t>(c.inRate) / 100;
        for (size_t pos = 0; pos + block <= frames; pos += block) {
            const unsigned char* in[1] = {reinterpret_cast<const unsigned char*>(src.data() + pos * c.inCh)};
            ASSERT_TRUE(r.Resample(in, static_cast<int>(block)));
            // Taking everything out after each block keeps the FIFO far from its half-second
            // limit, where samples would be dropped and the comparison would slip.
            const int n = r.GetSamplesAvailable();
            std::vector<short> got(static_cast<size_t>(n) * c.outCh);
            ASSERT_EQ(r.GetSamples(reinterpret_cast<unsigned char*>(got.data()), static_cast<unsigned>(got.size() * 2),
                                   static_cast<unsigned>(n)),
                      n);
            ours.insert(ours.end(), got.begin(), got.end());
        }
        const auto inFile = TempFile("rs_in.raw"), outFile = TempFile("rs_out.raw");
        WriteFile(inFile, src.data(), src.size() * 2);
        // Raw samples have no header, so the input rate and channels must stand before -i; the
        // same options after it describe the output.
        const std::string cmd = "ffmpeg -v error -y -f s16le -ar " + std::to_string(c.inRate) + " -ac " +
                                std::to_string(c.inCh) + " -i " + inFile.string() + " -ar " +
                                std::to_string(c.outRate) + " -ac " + std::to_string(c.outCh) + " -f s16le " +
                                outFile.string();
        ASSERT_EQ(media_test::Run(cmd), 0) << cmd;
        const auto bytes = ReadFile(outFile);
        std::vector<short> ref(bytes.size() / 2);
        std::memcpy(ref.data(), bytes.data(), ref.size() * 2);
        // Our resampler is not flushed at the end, so the last samples held in its filter are
        // missing, while ffmpeg drains its own. Only the common start can be compared.
        const size_t common = std::min(ref.size(), ours.size());
        // Half a second of output is outRate / 2 samples, so a third guards against a match over
        // next to nothing. For 44100 Hz about 22050 are expected and more than 14700 required.
        ASSERT_GT(common, static_cast<size_t>(c.outRate) / 3);
        size_t diff = 0;
        for (size_t i = 0; i < common; ++i)
            diff += ref[i] != ours[i];
        EXPECT_EQ(diff, 0u) << cmd;
    }
}

TEST(AudioDSP, FrameStructure) {
    auto speech = Noise(960, 3000, 1);
    {
        CORV_AudioDSP dsp(ORV_DENOISE_RNNOISE, ORV_VAD_RNNOISE, 48000);
        auto block = Noise(500, 3000, 2);
        const auto before = block;
        // A refused block returns 0, unlike the -1 of a processed block for which no voice report
        // is due.
        EXPECT_EQ(dsp.ProcessStream(block.data(), 500), 0);
        EXPECT_TRUE(block == before) << "a block that is not a multiple of 480 is left alone";
        auto two = speech;
        EXPECT_EQ(dsp.ProcessStream(two.data(), 960), -1);
        EXPECT_FALSE(two == speech) << "both frames denoised";
    }
    {
        // At 8 kHz a frame is 80 samples, and 200 = 2 * 80 + 40. In contrast to the RNNoise setup
        // above, an uneven block is processed as far as whole frames go.
        CORV_AudioDSP dsp(ORV_DENOISE_SPEEXDSP, ORV_VAD_SPEEXDSP, 8000);
        auto block = Noise(200, 3000, 3);
        const auto before = block;
        dsp.ProcessStream(block.data(), 200);
        EXPECT_TRUE(std::equal(block.begin() + 160, block.end(), before.begin() + 160))
            << "the 40 samples after two 80-sample frames stay untouched";
        EXPECT_FALSE(std::equal(block.begin(), block.begin() + 160, before.begin()));
    }
    {
        CORV_AudioDSP none(ORV_DENOISE_NONE, ORV_VAD_NONE, 48000);
        auto block = speech;
        EXPECT_EQ(none.ProcessStream(block.data(), 960), -1);
        EXPECT_TRUE(block == speech);
    }
    // Reports come with every 32nd 10 ms frame, for both detectors.
    for (ORV_VADMode mode : {ORV_VAD_SPEEXDSP, ORV_VAD_RNNOISE}) {
        // The count of frames towards a report lives in the object, so each detector gets a new
        // one and reports at indices 31 and 63.
        CORV_AudioDSP dsp(ORV_DENOISE_NONE, mode, 48000);
        std::vector<int> reports;
        for (int f = 0; f < 64; ++f) {
            auto frame = Noise(480, 2000, 10 + f);
            reports.push_back(dsp.ProcessStream(frame.data(), 480));
        }
        for (int f = 0; f < 64; ++f)
            if (f == 31 || f == 63)
                EXPECT_TRUE(reports[f] == 0 || reports[f] == 100) << "frame " << f;
            else
                EXPECT_EQ(reports[f], -1) << "frame " << f;
    }
}

TEST(AudioDSP, VoiceStateMachine) {
    // Both modes are off because the test feeds updateVad() directly. Its arguments are the value,
    // the start threshold with its frame count, and the end threshold with its count. A value
    // equal to the start threshold counts, as 0.6 against 0.6 shows.
    CORV_AudioDSP dsp(ORV_DENOISE_NONE, ORV_VAD_NONE, 48000);
    // Four frames at 0.6 start speaking (RNNoise rule); forty below 0.3 end it.
    for (int i = 0; i < 3; ++i)
        dsp.updateVad(0.6f, 0.6f, 4, 0.3f, 40);
    EXPECT_FALSE(dsp.IsSpeaking());
    dsp.updateVad(0.6f, 0.6f, 4, 0.3f, 40);
    EXPECT_TRUE(dsp.IsSpeaking());
    for (int i = 0; i < 39; ++i)
        dsp.updateVad(0.1f, 0.6f, 4, 0.3f, 40);
    EXPECT_TRUE(dsp.IsSpeaking());
    dsp.updateVad(0.1f, 0.6f, 4, 0.3f, 40);
    EXPECT_FALSE(dsp.IsSpeaking());

    // SpeexDSP rule: silence below -50 dBFS never starts speaking.
    CORV_AudioDSP gate(ORV_DENOISE_NONE, ORV_VAD_NONE, 16000);
    // A likelihood of 1.0 is as voice-like as can be, so it is the level of -55 dB alone that
    // holds the state back for 200 frames.
    for (int i = 0; i < 200; ++i)
        gate.updateSpeexVad(1.0f, -55.0f);
    EXPECT_FALSE(gate.IsSpeaking());
    // Full scale is 32768 squared, so a constant 32767 lies about 0.0003 dB below zero, within the
    // tolerance.
    EXPECT_NEAR(CORV_AudioDSP::frameEnergyDb(std::vector<short>(160, 32767).data(), 160), 0.0, 0.01);
    short one = 100;
    // 1073741824 is 32768 squared. One sample of 100 gives 10000 / 1073741824, or about -50.3 dB.
    EXPECT_NEAR(CORV_AudioDSP::frameEnergyDb(&one, 1), 10 * std::log10(100.0 * 100.0 / 1073741824.0), 0.01);
}

// Speech made with espeak-ng, between stretches of quiet noise: reports
// during the speech say voice, reports well inside the quiet say none.
TEST(AudioDSP, DetectsSynthesisedSpeech) {
    const auto wav = TempFile("speech.wav"), raw = TempFile("speech.raw");
    ASSERT_EQ(media_test::Run("espeak-ng -w " + wav.string() +
                              " \"Hello, this is a test of the voice detector in the meeting client.\""),
              0);
    ASSERT_EQ(media_test::Run("ffmpeg -v error -y -i " + wav.string() + " -ar 16000 -ac 1 -f s16le " + raw.string()),
              0);
    const auto bytes = ReadFile(raw);
    std::vector<short> speech(bytes.size() / 2);
    std::memcpy(speech.data(), bytes.data(), speech.size() * 2);
    ASSERT_GT(speech.size(), 16000u);

    const size_t quiet = 32000;  // two seconds
    // A deviation of 10 is roughly -70 dBFS, well under the -50 dBFS gate, so the quiet parts
    // cannot start speech.
    std::vector<short> signal = Noise(quiet, 10, 5);
    signal.insert(signal.end(), speech.begin(), speech.end());
    const auto tail = Noise(quiet, 10, 6);
    signal.insert(signal.end(), tail.begin(), tail.end());

    CORV_AudioDSP dsp(ORV_DENOISE_NONE, ORV_VAD_SPEEXDSP, 16000);
    std::vector<std::pair<size_t, int>> reports;  // (end sample of the block, report)
    // Blocks of 160 samples are one frame at 16 kHz. With a report every 32 frames, reports lie
    // 5120 samples apart, or 320 ms.
    for (size_t pos = 0; pos + 160 <= signal.size(); pos += 160) {
        const int r = dsp.ProcessStream(signal.data() + pos, 160);
        if (r >= 0)
            reports.emplace_back(pos + 160, r);
    }
    int voiceInSpeech = 0, speechReports = 0;
    for (const auto& [end, r] : reports) {
        // The first half second of speech (8000 samples) and the second after it (16000) are not
        // judged, because the detector needs several frames to change its state either way.
        if (end < quiet)
            EXPECT_EQ(r, 0) << "before the speech, at sample " << end;
        else if (end > quiet + speech.size() + 16000)
            EXPECT_EQ(r, 0) << "after the speech, at sample " << end;
        else if (end > quiet + 8000 && end < quiet + speech.size()) {
            ++speechReports;
            voiceInSpeech += r == 100;
        }
    }
    ASSERT_GT(speechReports, 3);
    // Whole-number form of at least 70 percent: 5 of 7 passes with 50 against 49, while 4 of 6
    // fails with 40 against 42.
    EXPECT_GE(voiceInSpeech * 10, speechReports * 7) << voiceInSpeech << " of " << speechReports;
}

}  // namespace
