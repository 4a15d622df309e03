// The "convert" job end to end: a recording made here (conference messages
// through a stand-in libjvmp, VP8 pictures of two participants, Opus audio)
// converted to MP4 and checked with ffprobe and ffmpeg.
#include "AudioCodec.h"
#include "MediaTestUtil.h"
#include "ORV_Convert.h"
#include "SessionToolConference.h"
#include "VideoEncoder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdint>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

namespace fs = std::filesystem;
using media_test::Capture;

namespace {

// Builds call recordings in memory, writes them to disk, runs a session tool job over them and
// measures the result with ffprobe and ffmpeg. The struct collects a header and packets, rtp()
// wraps payloads, and meeting() fills a recording with encoded pictures and tones whose brightness
// and pitch the tests look for in the output. runConvert() starts a job and blocks until a
// callback has passed its text through finish() into g_outcome. That global is shared by the runs,
// so two jobs must not run at the same time in one process.
struct Recording {
    std::string bytes;
    // The duration is in milliseconds, as meeting() passes it. The header takes exactly 32 bytes,
    // which RecordsOfNoPortAreIgnored relies on when it cuts it off.
    explicit Recording(uint32_t duration) {
        ORV_IVCFileHeader h;
        h.duration = duration;
        h.indexOffset = 1;
        h.endOffset = 1;
        unsigned char raw[32];
        h.Serialize(raw);
        bytes.assign(reinterpret_cast<char*>(raw), 32);
    }
    // Appends a 16-byte packet header and then the payload. Nothing is sorted or checked, so the
    // order of calls is the order in the file and times may even run backwards. The callers here
    // use kind 0 for data with a port, 1 for text messages and 2 for the empty opening record.
    void add(int32_t kind, uint32_t time, int32_t port, const std::string& payload) {
        unsigned char raw[16];
        ORV_IVCPacket{static_cast<uint32_t>(kind), time, port, static_cast<uint32_t>(payload.size())}.Serialize(raw);
        bytes.append(reinterpret_cast<char*>(raw), 16);
        bytes += payload;
    }
};

// Writes the fixed 12-byte RTP header: version 2 without padding, extension or CSRC list. The
// marker bit is set on every packet, so pt must stay below 128. Numbers go out in network byte
// order; sequence 65530 (0xFFFA) becomes FF FA.
std::string rtp(uint16_t seq, uint32_t ts, uint32_t ssrc, uint8_t pt, const std::string& payload) {
    std::string p(12, '\0');
    p[0] = static_cast<char>(0x80);
    p[1] = static_cast<char>(0x80 | pt);
    p[2] = static_cast<char>(seq >> 8);
    p[3] = static_cast<char>(seq);
    for (int i = 0; i < 4; ++i) {
        p[4 + i] = static_cast<char>(ts >> (24 - 8 * i));
        p[8 + i] = static_cast<char>(ssrc >> (24 - 8 * i));
    }
    return p + payload;
}

// The configuration message in meeting() repeats these three as literal text, so change both
// together. The frame interval, 1000 / 10 = 100 ms, must stay a multiple of the 20 ms audio step,
// or the sending loop would miss pictures.
constexpr int kW = 176, kH = 144, kFps = 10;
// Indexed by camera, so meeting() can take two at most. The values lie far enough apart that a
// tolerance of 6 cannot mistake one participant's tile for the other's.
const unsigned char kLuma[2] = {60, 190};

// Two participants (channels 0 and 1; or the first alone) sending flat
// pictures of their own brightness for `ms`, channel 0 also a 440 Hz tone
// until `audioUntil`; with `screenAudio` an 880 Hz tone travels on the
// screen's port. With a `leadIn` the tunnel carries a record of its own at
// once and the media only from then on. At each moment the sound is
// recorded before the pictures.
std::string meeting(uint32_t ms, int cameras = 2, uint32_t audioUntil = UINT32_MAX, bool screenAudio = false,
                    uint32_t leadIn = 0) {
    Recording file(leadIn + ms);
    file.add(2, 0, -1, "");
    file.add(1, 1, 0, "first");
    file.add(1, 2, 0, "PART:participant_1_name=Ann?participant_2_name=Bob");
    file.add(1, 3, 0,
             "CFG:conference_channels=4?conference_base_port=60000?audio_codec_idx=6?audio_bitrate=64?video_bitrate=350?"
             "video_codec_idx=6?r_image_width=176?r_image_height=144?r_image_fps=10");
    if (leadIn != 0)
        file.add(0, 5, 7000, "tunnel");
    // One encoder per camera, because each keeps the state of its own stream.
    CORV_VideoEncoder encoders[2];
    for (auto& e : encoders) {
        ORV_BITMAPINFOHEADER in{kW, kH, 12, ORV_IMG_I420, kW * kH * 3 / 2};
        EXPECT_EQ(e.SetInputImageFormat(in), 0);
        e.SetFrameRate(kFps);
        e.SetBitrate(300);
        EXPECT_EQ(e.EncoderInit(6), 0);
    }
    CORV_AudioEncoder audio, screenEncoder;
    EXPECT_EQ(audio.EncoderInit(6, 64000), 0);
    EXPECT_EQ(screenEncoder.EncoderInit(6, 64000), 0);
    // Shared by the audio and video encoders, so each result is copied into a string before the
    // next encode overwrites it.
    std::vector<unsigned char> coded(1 << 20);
    std::vector<short> pcm(960);
    // The third counter is for the tone's packets and starts just below the 16-bit limit: after
    // six packets, at t = 120 ms, it wraps from 65535 to 0, so recordings with a longer tone also
    // cover the wrap.
    uint16_t seq[3] = {100, 200, 65530};
    double phase = 0;
    for (uint32_t t = 0; t < ms; t += 20) {
        // 960 samples are 20 ms at 48 kHz. The phase carries over between packets because 20 ms
        // hold 8.8 cycles of 440 Hz; starting each packet at zero would put a jump in the tone.
        for (short& s : pcm) {
            s = static_cast<short>(8000 * std::sin(phase));
            phase += 2 * 3.14159265358979 * 440 / 48000;
        }
        const int n = audio.Encode(pcm.data(), 960, coded.data(), static_cast<unsigned>(coded.size()));
        EXPECT_GT(n, 0);
        const std::string tone(reinterpret_cast<char*>(coded.data()), n);
        // The first participant's sound and pictures share port 60010 and differ by payload type,
        // 122 against 119. The RTP time runs at 48 ticks per millisecond, so it advances by 960 a
        // packet. The 10 ms offset places media after the message records.
        if (t < audioUntil)
            file.add(0, leadIn + 10 + t, 60010, rtp(seq[2]++, t * 48, 0x300, 122, tone));
        if (screenAudio) {
            // Reuses pcm, which is free again once the first tone has been encoded. The angle
            // comes from the absolute sample number t * 48 + i, so this tone is continuous without
            // a phase of its own.
            for (size_t i = 0; i < pcm.size(); ++i)
                pcm[i] = static_cast<short>(8000 * std::sin(2 * 3.14159265358979 * 880 * (t * 48 + i) / 48000));
            const int m = screenEncoder.Encode(pcm.data(), 960, coded.data(), static_cast<unsigned>(coded.size()));
            EXPECT_GT(m, 0);
            file.add(0, leadIn + 10 + t, 60004,
                     rtp(static_cast<uint16_t>(t / 20), t * 48, 0x400, 122,
                         std::string(reinterpret_cast<char*>(coded.data()), m)));
        }
        // True at t = 0, 100, 200 and so on, so 3000 ms give 30 pictures per camera.
        if (t % (1000 / kFps) == 0) {
            for (int c = 0; c < cameras; ++c) {
                // The I420 picture starts out as 128 throughout, which is neutral chroma; only the
                // first kW * kH bytes, the luma plane, then get the camera's brightness.
                std::vector<unsigned char> picture(kW * kH * 3 / 2, 128);
                std::fill(picture.begin(), picture.begin() + kW * kH, kLuma[c]);
                // Goes in as the buffer's capacity and comes back as the coded size, so it has to
                // be set again for each picture.
                unsigned length = static_cast<unsigned>(coded.size());
                bool key = false;
                EXPECT_EQ(encoders[c].EncoderEncode(picture.data(), coded.data(), length, key), 0);
                // A coded picture travels whole in one packet, whatever its size. Cameras 0 and 1
                // use ports 60010 and 60020.
                file.add(0, leadIn + 10 + t, 60000 + 10 * (c + 1),
                         rtp(seq[c]++, 2 * t, 0x100 + c, 119,
                             std::string(reinterpret_cast<char*>(coded.data()), length)));
            }
        }
    }
    return file.bytes;
}

// The lock guards the text and the flag. The flag also keeps a result that arrives before
// runConvert() starts waiting from being lost.
struct Outcome {
    std::mutex lock;
    std::condition_variable done;
    std::string last;
    bool finished = false;
} g_outcome;

void finish(const std::string& text) {
    std::lock_guard l(g_outcome.lock);
    g_outcome.last = text;
    g_outcome.finished = true;
    g_outcome.done.notify_all();
}

std::string runConvert(const fs::path& source, const fs::path& destination, int layout,
                       const char* command = "convert") {
    ORV_SetJvmpLibraryCandidates({FAKE_JVMP});
    ORV_SetSessionToolOperation("convert", ORV_ConvertRecording);
    ORV_SetSessionToolOperation("audio", ORV_SaveAudio);
    ORV_SetSessionToolOperation("save", ORV_SaveChannel);
    // Must be cleared before the job starts, or the previous run's result would end the wait at
    // once.
    g_outcome.finished = false;
    ISessionToolEvents2 events{};
    // The lambdas capture nothing and reach the outcome through the global. The prefix lets a test
    // tell success from failure by comparing one string.
    events.OnEnd = [](const char*, const char* d) { finish(std::string("end:") + d); };
    events.OnError = [](const char*, const char* t) { finish(std::string("error:") + t); };
    auto job = ORV_CreateSessionToolJob(nullptr, &events, command);
    IORV_SessionToolJob::Settings s;
    s.sourceFile = source.string();
    s.destinationFile = destination.string();
    s.layout = layout;
    job->Configure(s);
    job->Run();
    {
        std::unique_lock l(g_outcome.lock);
        // The predicate is tested before sleeping and after each wake-up, so an early finish or a
        // spurious wake-up does no harm. The limit keeps a job that never reports from blocking
        // the test here.
        g_outcome.done.wait_for(l, std::chrono::seconds(60), [] { return g_outcome.finished; });
    }
    job->Stop();
    ORV_SetJvmpLibraryCandidates({});
    return g_outcome.last;
}

// Prints bare values, one per line, without keys or section wrappers, so a size reads "352\n288\n"
// and atof() can take a single value directly. The path stands in single quotes and must not
// contain one itself.
std::string probe(const fs::path& file, const std::string& stream, const std::string& entry,
                  const std::string& options = "") {
    return Capture("ffprobe -v error " + options + " -select_streams " + stream + " -show_entries stream=" + entry +
                   " -of default=nw=1:nk=1 '" + file.string() + "'");
}

}  // namespace

TEST(ConvertJob, MeetingBecomesAComposedMp4) {
    const fs::path dir = media_test::TempDir();
    const fs::path source = dir / "meeting.ivc";
    // The stream is a temporary that is destroyed at the end of the statement, so the file is
    // flushed and closed before the job opens it.
    std::ofstream(source, std::ios::binary) << meeting(3000);
    const fs::path out = dir / "meeting.mp4";

    ASSERT_EQ(runConvert(source, out, 1), "end:" + out.string());
    // Decodes the whole file and throws the output away. Errors are redirected into the captured
    // text, so an empty string means that ffmpeg reported none.
    EXPECT_EQ(Capture("ffmpeg -v error -xerror -i '" + out.string() + "' -f null - 2>&1"), "");
    EXPECT_EQ(probe(out, "v:0", "width,height"), "352\n288\n");
    EXPECT_NEAR(std::atof(probe(out, "v:0", "duration").c_str()), 3.0, 0.5);
    EXPECT_NEAR(std::atof(probe(out, "a:0", "duration").c_str()), 3.0, 0.3);

    // The last frame: Ann's tile left, Bob's right, both centred vertically.
    const std::string gray = Capture("ffmpeg -v error -sseof -0.3 -i '" + out.string() +
                                     "' -frames:v 1 -f rawvideo -pix_fmt yuv420p - 2>/dev/null");
    ASSERT_EQ(gray.size(), 352u * 288u * 3 / 2);
    // The luma plane comes first, row by row. The cast matters where char is signed: 190 would
    // otherwise read as a negative number.
    auto luma = [&](int x, int y) { return static_cast<unsigned char>(gray[static_cast<size_t>(y) * 352 + x]); };
    // Each tile is 176 wide, so x = 88 and x = 264 are the tile centres. A row 144 high centred in
    // 288 covers y = 72 to 215, which puts y = 100 inside it and y = 10 above it.
    EXPECT_NEAR(luma(88, 100), kLuma[0], 6);
    EXPECT_NEAR(luma(264, 100), kLuma[1], 6);
    EXPECT_LT(luma(176, 10), 24) << "above the row of two stays black";
}

TEST(ConvertJob, MediaThatStartsLateKeepsPicturesAndSoundTogether) {
    // The tunnel's first record at once, pictures and sound only from 2 s
    // on: both tracks start with the recording, the first seconds blank and
    // silent, and every picture from 2 s on is there beside its sound.
    const fs::path dir = media_test::TempDir();
    const fs::path source = dir / "late.ivc";
    std::ofstream(source, std::ios::binary) << meeting(2000, 2, UINT32_MAX, false, 2000);
    const fs::path out = dir / "late.mp4";
    ASSERT_EQ(runConvert(source, out, 1), "end:" + out.string());
    EXPECT_NEAR(std::atof(probe(out, "v:0", "duration").c_str()), 4.0, 0.3);
    EXPECT_NEAR(std::atof(probe(out, "a:0", "duration").c_str()), 4.0, 0.3);

    // Media starts at 2010 ms. The sound window is 0.1 s long, so the one from 1.88 s ends at 1.98
    // s, just before the tone, and 2.15 s lies shortly after the start.
    const struct {
        double at;  // s
        bool media;
    } moments[] = {{1.0, false}, {1.88, false}, {2.15, true}, {3.0, true}, {3.7, true}};
    for (const auto& m : moments) {
        const std::string at = std::to_string(m.at);
        const std::string frame = Capture("ffmpeg -v error -ss " + at + " -i '" + out.string() +
                                          "' -frames:v 1 -f rawvideo -pix_fmt yuv420p - 2>/dev/null");
        ASSERT_EQ(frame.size(), 352u * 288u * 3 / 2) << at;
        const int ann = static_cast<unsigned char>(frame[100 * 352 + 88]);
        const std::string pcm = Capture("ffmpeg -v error -ss " + at + " -t 0.1 -i '" + out.string() +
                                        "' -f s16le -ac 1 -ar 48000 - 2>/dev/null");
        const auto* samples = reinterpret_cast<const int16_t*>(pcm.data());
        const size_t count = pcm.size() / 2;
        double energy = 0;
        int crossings = 0;
        for (size_t i = 1; i < count; ++i) {
            energy += double(samples[i]) * samples[i];
            // A sine changes sign twice per cycle, hence the halving below: 0.1 s of 440 Hz holds
            // about 88 crossings in 4800 samples, and 44 cycles in 0.1 s give 440.
            crossings += (samples[i - 1] < 0) != (samples[i] < 0);
        }
        const double rms = count ? std::sqrt(energy / double(count)) : 0;
        if (m.media) {
            EXPECT_NEAR(ann, kLuma[0], 6) << "Ann's picture at " << at << " s";
            // A sine of amplitude 8000 has an RMS of about 5657, so 2000 leaves room for coding
            // loss and still lies far above silence.
            EXPECT_GT(rms, 2000) << "the tone at " << at << " s";
            EXPECT_NEAR(crossings / 2.0 / (double(count) / 48000), 440, 20) << at << " s";
        } else {
            EXPECT_LT(ann, 24) << "a blank tile at " << at << " s";
            EXPECT_LT(rms, 50) << "silence at " << at << " s";
        }
    }
}

TEST(ConvertJob, FailuresEndWithOnError) {
    const fs::path dir = media_test::TempDir();
    const fs::path source = dir / "short.ivc";
    Recording file(1000);
    file.add(2, 0, -1, "");
    file.add(1, 1, 0, "only one message");
    // The only media is a one-byte payload of the audio type, so the job finds no picture to
    // write.
    file.add(0, 5, 60010, rtp(1, 0, 1, 122, "x"));
    std::ofstream(source, std::ios::binary) << file.bytes;
    const std::string none = runConvert(source, dir / "none.mp4", 1);
    // rfind() with position 0 can match only at the start, so this tests a prefix and lets the
    // message go on after it.
    EXPECT_EQ(none.rfind("error:No video written", 0), 0u) << none;
    EXPECT_FALSE(fs::exists(dir / "none.mp4"));

    const fs::path full = dir / "m7.ivc";
    // This recording is a valid meeting with two pictures per camera, so the layout number is what
    // makes the job fail.
    std::ofstream(full, std::ios::binary) << meeting(200);
    const std::string seven = runConvert(full, dir / "m7.mp4", 7);
    EXPECT_EQ(seven.rfind("error:layout index error. See help for available layouts", 0), 0u) << seven;
}

TEST(ConvertJob, RecordsOfNoPortAreIgnored) {
    // A damaged recording's port field holds anything: such records are
    // skipped by both jobs that read ports, without arithmetic on them.
    const fs::path dir = media_test::TempDir();
    const fs::path source = dir / "ports.ivc";
    std::string bytes = meeting(600);
    Recording extra(0);
    // -1 and 65536 lie just outside the 16-bit port range, and the two extremes are where adding
    // or subtracting a base port could overflow. Each port comes with both payload types, to cover
    // sound and pictures.
    for (int32_t port : {INT32_MIN, -1, 65536, INT32_MAX}) {
        extra.add(0, 300, port, rtp(7, 0, 9, 122, "xxxx"));
        extra.add(0, 300, port, rtp(7, 0, 9, 119, "xxxx"));
    }
    // The added records carry time 300 but follow media that runs to 590 ms, so the file's times
    // also step backwards here.
    bytes += extra.bytes.substr(32);  // records only, after the meeting's
    std::ofstream(source, std::ios::binary) << bytes;
    EXPECT_EQ(runConvert(source, dir / "ports.mp4", 1), "end:" + (dir / "ports.mp4").string());
    EXPECT_EQ(runConvert(source, dir / "ports.mp3", 0, "audio"), "end:" + (dir / "ports.mp3").string());
}

// ------------------------------------------------------------------- "save"

TEST(SaveJob, OneParticipantsVideoWithItsAudio) {
    // Only the first participant sends video.
    const fs::path dir = media_test::TempDir();
    const fs::path source = dir / "one.ivc";
    std::ofstream(source, std::ios::binary) << meeting(3000, 1);
    const fs::path out = dir / "one.mp4";

    ASSERT_EQ(runConvert(source, out, 0, "save"), "end:" + out.string());
    EXPECT_EQ(Capture("ffmpeg -v error -xerror -i '" + out.string() + "' -f null - 2>&1"), "");
    // The saved picture keeps the sender's 176 by 144 and its 10 frames per second instead of the
    // composed 352 by 288.
    EXPECT_EQ(probe(out, "v:0", "width,height,r_frame_rate"), "176\n144\n10/1\n");
    EXPECT_NEAR(std::atof(probe(out, "v:0", "duration").c_str()), 3.0, 0.3);
    EXPECT_NEAR(std::atof(probe(out, "a:0", "duration").c_str()), 3.0, 0.3);
    // The channel's 440 Hz: zero crossings of the middle second.
    const std::string pcm =
        Capture("ffmpeg -v error -ss 1 -t 1 -i '" + out.string() + "' -f s16le -ac 1 -ar 48000 - 2>/dev/null");
    const auto* samples = reinterpret_cast<const int16_t*>(pcm.data());
    int crossings = 0;
    for (size_t i = 1; i < pcm.size() / 2; ++i)
        crossings += (samples[i - 1] < 0) != (samples[i] < 0);
    // Dividing by the samples actually received, not by an assumed second, keeps the frequency
    // right if ffmpeg returns slightly less.
    EXPECT_NEAR(crossings / 2.0 / (static_cast<double>(pcm.size() / 2) / 48000), 440, 15);
    const std::string last = Capture("ffmpeg -v error -sseof -0.3 -i '" + out.string() +
                                     "' -frames:v 1 -f rawvideo -pix_fmt yuv420p - 2>/dev/null");
    ASSERT_EQ(last.size(), 176u * 144u * 3 / 2);
    // Row 72, column 88 is the centre of the 176 by 144 picture.
    EXPECT_NEAR(static_cast<unsigned char>(last[72 * 176 + 88]), kLuma[0], 6) << "the picture, no layout";
}

TEST(SaveJob, PicturesGoOnWhereTheAudioStops) {
    // The channel's audio stops after one second: its pictures go on to the
    // end of the recording, with silence beside them. The tone on the
    // screen's port goes on, and is no audio of the file.
    const fs::path dir = media_test::TempDir();
    const fs::path source = dir / "ahead.ivc";
    std::ofstream(source, std::ios::binary) << meeting(3000, 1, 1000, true);
    const fs::path out = dir / "ahead.mp4";
    ASSERT_EQ(runConvert(source, out, 0, "save"), "end:" + out.string());
    // -count_frames makes ffprobe decode the stream and count, so the number does not depend on
    // what the container's header claims.
    const int frames = std::atoi(probe(out, "v:0", "nb_read_frames", "-count_frames").c_str());
    EXPECT_NEAR(frames, 30, 1) << "frames of 100 ms to the recording's end";
    EXPECT_NEAR(std::atof(probe(out, "a:0", "duration").c_str()), 3.0, 0.2);
    const std::string late =
        Capture("ffmpeg -v error -ss 1.5 -i '" + out.string() + "' -f s16le -ac 1 -ar 48000 - 2>/dev/null");
    // 48000 bytes are half a second of 16-bit mono. Without this check, an audio track that ended
    // early would pass the silence test with nothing to measure.
    ASSERT_GT(late.size(), 48000u);
    const auto* samples = reinterpret_cast<const int16_t*>(late.data());
    int loudest = 0;
    // Looks for the peak, not an average, so even a brief burst of the screen's tone, at amplitude
    // 8000, would show.
    for (size_t i = 0; i < late.size() / 2; ++i)
        loudest = std::max(loudest, std::abs(static_cast<int>(samples[i])));
    EXPECT_LT(loudest, 100) << "silence after the channel's audio";
}
