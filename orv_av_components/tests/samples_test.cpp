// ivc_sample's recordings, read back by tools/ivc_reader.py, by the
// independent extractor next to the tool and FFmpeg, and by libjvmp's
// message classes.
#include "m2m_base_message.h"
#include "message_classes.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Records meetings with the sample tool and checks them from several sides. The fixture gives each
// test its own directory, runs the recorder, the reader script, the extractor and FFmpeg as shell
// commands, and judges them by exit status and output. Conference messages are cut out of the
// recording here and decoded by the message classes or by the shared library, while media streams
// are extracted by port, decoded, and compared with the frame counters and tones the recorder put
// in. The commands depend on ORV_BINARY_DIR, ORV_SOURCE_DIR and ORV_PYTHON, whose fallbacks apply
// when a variable is unset or empty.
std::string Env(const char* name, const char* fallback)
{
    const char* v = std::getenv(name);
    return v && *v ? v : fallback;
}

// Runs a shell command; returns its exit status and its standard output.
int Shell(const std::string& command, std::string* out = nullptr)
{
    // Without a string to fill, the output goes to /dev/null. Standard error is not captured
    // unless the command itself adds 2>&1.
    FILE* pipe = ::popen((command + (out ? "" : " >/dev/null")).c_str(), "r");
    if (!pipe)
        return -1;
    std::array<char, 4096> buffer;
    size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        if (out)
            out->append(buffer.data(), n);
    const int status = ::pclose(pipe);
    // A shell that did not exit normally, for instance because a signal ended it, gives -1 like a
    // failed popen.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Single quotes keep spaces and shell characters literal; the path itself must not contain a
// single quote.
std::string Quote(const fs::path& p) { return "'" + p.string() + "'"; }

std::vector<unsigned char> ReadFile(const fs::path& p)
{
    // A file that cannot be opened reads as empty, so callers check sizes before they index.
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The top byte is widened first, since shifting an int of 128 or more by 24 would reach the sign
// bit.
uint32_t LE32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

// The payloads of the conference-message records, in file order.
std::vector<std::string> ConferenceMessages(const fs::path& file)
{
    const std::vector<unsigned char> data = ReadFile(file);
    std::vector<std::string> frames;
    // A 32-byte file header comes first, then records with a 16-byte head holding the kind at
    // offset 0 and the payload length at offset 12. A record of 20 payload bytes at 32 puts the
    // next one at 68.
    for (size_t pos = 32; pos + 16 <= data.size();) {
        const uint32_t kind = LE32(&data[pos]), length = LE32(&data[pos + 12]);
        // Kind 3 ends the walk, and so does a record whose payload runs past the end of the file,
        // which keeps cut recordings readable up to there.
        if (kind == 3 || pos + 16 + length > data.size())
            break;
        if (kind == 1)
            frames.emplace_back(data.begin() + pos + 16, data.begin() + pos + 16 + length);
        pos += 16 + length;
    }
    return frames;
}

std::string ConferenceMessage(const fs::path& file, size_t i)
{
    const std::vector<std::string> frames = ConferenceMessages(file);
    // A missing message gives an empty string, not an access out of range.
    return i < frames.size() ? frames[i] : std::string();
}

class Samples : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Process id and test name keep parallel runs apart. In a parameterised test the name
        // contains a slash, as in ReadAsExpected/Gap, so more than one directory level has to be
        // created.
        dir = fs::temp_directory_path() /
              ("ivc_sample_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        tool = Env("ORV_BINARY_DIR", ".") + "/bin/ivc_sample";
        python = Env("ORV_PYTHON", "/usr/bin/python3");
        tools = Env("ORV_SOURCE_DIR", "../..") + "/tools";
    }
    void TearDown() override { fs::remove_all(dir); }

    fs::path Record(const std::string& args)
    {
        // The name is fixed, so a test that records twice gets the same path for both recordings.
        const fs::path file = dir / "meeting.ivc";
        EXPECT_EQ(Shell(tool + " -o " + Quote(file) + " " + args), 0) << args;
        return file;
    }
    int Reader(const fs::path& file, const std::string& options = "")
    {
        // The exit status is handed back unchecked because some tests expect the reader to refuse
        // a file with 1.
        return Shell(python + " " + tools + "/ivc_reader.py " + options + " " + Quote(file));
    }
    std::string Extract(const fs::path& file, const std::string& args)
    {
        std::string out;
        EXPECT_EQ(Shell(python + " " + tools + "/ivc_sample/ivc_extract.py " + Quote(file) + " " + args, &out), 0);
        return out;
    }
    // The camera's frame counters of a channel, as FFmpeg decodes them.
    std::vector<int> Counters(const fs::path& file, unsigned port, unsigned width, unsigned height)
    {
        const fs::path ivf = dir / "channel.ivf", raw = dir / "channel.gray";
        Extract(file, "video " + std::to_string(port) + " " + Quote(ivf));
        std::string errors;
        // -xerror makes FFmpeg stop on a decoding error, and 2>&1 brings its messages into the
        // string that must stay empty. The gray format has one byte per pixel, so a frame is
        // exactly width * height bytes.
        EXPECT_EQ(Shell("ffmpeg -v error -xerror -i " + Quote(ivf) + " -f rawvideo -pix_fmt gray -y " + Quote(raw) +
                          " 2>&1",
                      &errors),
                  0);
        EXPECT_EQ(errors, "");
        const std::vector<unsigned char> pixels = ReadFile(raw);
        const size_t frameBytes = size_t(width) * height;
        EXPECT_EQ(pixels.size() % frameBytes, 0u) << "frames of " << width << "x" << height;
        std::vector<int> counters;
        // The counter is drawn as a strip at the top of the picture, and this is the strip's
        // middle row: 18 for a height of 288, 9 for 144.
        const unsigned y = std::max(8u, height / 8) / 2;
        for (size_t f = 0; f + frameBytes <= pixels.size(); f += frameBytes) {
            int n = 0;
            for (unsigned bit = 0; bit < 16; ++bit) {
                // Each of the 16 bits fills a sixteenth of the width and is sampled at its centre.
                // At 352 pixels a bit is 22 wide, so the samples lie at 11, 33, 55 and so on.
                const unsigned x = (2 * bit + 1) * width / 32;
                // The leftmost bit is the highest, and bright means 1. Comparing with mid-gray
                // leaves room for coding noise.
                n = n << 1 | (pixels[f + size_t(y) * width + x] > 128 ? 1 : 0);
            }
            counters.push_back(n);
        }
        return counters;
    }

    fs::path dir;
    std::string tool, python, tools;
};

TEST_F(Samples, MeetingWithScreenAcrossTheSequenceWrap)
{
    const fs::path file = Record("--participants 2 --duration 2500 --screen --wrap");
    EXPECT_EQ(Reader(file), 0);

    // Conference messages: framed, in the order the recorder writes them at
    // its start, and readable by libjvmp's classes.
    std::vector<TM2MBaseMessage> messages;
    for (const std::string& frame : ConferenceMessages(file))
        messages.emplace_back(frame);
    // This has to be an ASSERT, as the code below indexes the messages up to 6.
    ASSERT_EQ(messages.size(), 7u);
    const std::vector<int> types = {TMessageM2M_AUTH_REPLY_4::type_id, TMessageM2M_CONFIG_REPLY_4::type_id,
                                    TMessageM2M_ENTER_4::type_id,      TMessageM2M_ONLINE::type_id,
                                    TMessageM2M_ONLINE::type_id,       TMessageM2M_SCREEN::type_id,
                                    TMessageM2M_WATERMARK::type_id};
    for (size_t i = 0; i < types.size(); ++i)
        EXPECT_EQ(messages[i].Type(), types[i]) << "message " << i;
    const TMessageM2M_AUTH_REPLY_4 login(messages[0].Payload());
    EXPECT_EQ(login.Result(), 0);
    EXPECT_EQ(login.UserName(), "Alice");
    const TMessageM2M_CONFIG_REPLY_4 config(messages[1].Payload());
    EXPECT_EQ(config.VideoChannel(), 2);
    EXPECT_EQ(config.VideoCodec(), 6);
    EXPECT_EQ(config.AudioCodec(), 5);
    EXPECT_EQ(config.BasePort(), 60000);
    EXPECT_EQ(config.video_size_x(), 352);
    EXPECT_EQ(config.video_size_y(), 288);

    // Participants: the list names them on channels 1 and 2, the presence
    // messages put them there, the first one shares the screen.
    const TMessageM2M_ENTER_4 list(messages[2].Payload());
    const std::vector<msg_m2m_enter_element_4>& entries = list.Elements();
    ASSERT_EQ(entries.size(), 2u);
    const char* const names[] = {"Alice", "Bruno"};
    for (int k = 0; k < 2; ++k) {
        // User ids are consecutive, starting with the logged-in user's own, while channels count
        // from 1.
        EXPECT_EQ(entries[k].UserId(), login.UserId() + k);
        EXPECT_EQ(entries[k].UserIdx(), k + 1);
        EXPECT_EQ(entries[k].UserName(), names[k]);
        EXPECT_EQ(entries[k].watermark(), std::string("Sample of ") + names[k]);
        const TMessageM2M_ONLINE online(messages[3 + k].Payload());
        EXPECT_EQ(online.UserId(), entries[k].UserId());
        EXPECT_EQ(online.Channel(), k + 1);
    }
    const TMessageM2M_SCREEN share(messages[5].Payload());
    EXPECT_EQ(share.Cmd(), 1);
    EXPECT_EQ(share.SrcId(), login.UserId());
    const TMessageM2M_WATERMARK watermark(messages[6].Payload());
    EXPECT_EQ(watermark.Watermark(), "Sample meeting - not for distribution");

    // Media on the conference ports, every stream across the wrap.
    const std::string summary = Extract(file, "summary");
    // Ports derive from the base 60000: channel k has its camera at 60000 + 10k and its microphone
    // two above, and the screen is at 60004. The quotation marks belong to the search text, so
    // only a whole port number matches.
    for (const char* port : {"\"60010\"", "\"60012\"", "\"60020\"", "\"60022\"", "\"60004\""})
        EXPECT_NE(summary.find(port), std::string::npos) << port << " in " << summary;
    // One stream that failed to wrap would put this text into the summary, so its absence covers
    // them all.
    EXPECT_EQ(summary.find("\"wraps\": false"), std::string::npos) << summary;
    EXPECT_NE(summary.find("\"types\": [119]"), std::string::npos) << "VP8 camera: " << summary;
    EXPECT_NE(summary.find("\"types\": [113]"), std::string::npos) << "screen: " << summary;

    // Every camera frame decodes, in order, none lost at the wrap.
    const std::vector<int> counters = Counters(file, 60020, 352, 288);
    // 50 frames in 2500 ms are 20 per second. The second participant's camera is read here, and
    // counter i at position i shows that no frame is missing, doubled or out of order.
    ASSERT_EQ(counters.size(), 50u);
    for (size_t i = 0; i < counters.size(); ++i)
        EXPECT_EQ(counters[i], int(i));

    const fs::path screen = dir / "screen.ivf";
    // The extractor prints a frame count for a video stream, which stoi reads from the start of
    // its output.
    EXPECT_GE(std::stoi(Extract(file, "video 60004 " + Quote(screen) + " --skip 29")), 12);
    std::string probe;
    EXPECT_EQ(Shell("ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0 " + Quote(screen),
                  &probe),
              0);
    EXPECT_EQ(probe, "1280,720\n");
}

// The microphones' tones, measured in what FFmpeg decodes: Opus (the
// conference default) wrapped in Ogg by the extractor, and MP3.
struct ToneCase {
    unsigned codec;
    const char* extract;  // the extractor's command for the codec's stream
};

// gtest finds this overload by argument type and prints it for a parameter instead of the raw
// bytes.
void PrintTo(const ToneCase& c, std::ostream* os) { *os << "codec " << c.codec; }

class SampleTones : public Samples, public ::testing::WithParamInterface<ToneCase> {};

TEST_P(SampleTones, OneToneOfItsOwnPerParticipant)
{
    const ToneCase& c = GetParam();
    const fs::path file = Record("--participants 2 --duration 2000 --audio-codec " + std::to_string(c.codec));
    EXPECT_EQ(Reader(file), 0);
    for (unsigned k = 0; k < 2; ++k) {
        const fs::path coded = dir / "tone.coded", pcm = dir / "tone.raw";
        // Participant k's microphone is at 60012 + 10k, so 60012 and 60022. Only the Opus
        // extraction takes the extra argument.
        Extract(file, std::string(c.extract) + " " + std::to_string(60012 + 10 * k) + " " + Quote(coded) +
                          (c.codec == 5 ? " 3840" : ""));
        std::string errors;
        // Both codecs are decoded to 16-bit mono at 32000 samples per second, so the measurement
        // below need not know the codec.
        ASSERT_EQ(Shell("ffmpeg -v error -xerror -i " + Quote(coded) + " -f s16le -ac 1 -ar 32000 -y " + Quote(pcm) +
                            " 2>&1",
                        &errors),
                  0);
        EXPECT_EQ(errors, "");
        const std::vector<unsigned char> bytes = ReadFile(pcm);
        ASSERT_GT(bytes.size(), 3 * 32000u) << "at least one and a half seconds";
        // Frequency from the zero crossings of the middle of the tone.
        unsigned crossings = 0;
        // The middle half leaves out the start and the end, where the codec may distort the tone.
        const size_t count = bytes.size() / 2, from = count / 4, to = 3 * count / 4;
        auto sample = [&](size_t i) { return int16_t(bytes[2 * i] | bytes[2 * i + 1] << 8); };
        for (size_t i = from + 1; i < to; ++i)
            crossings += (sample(i - 1) < 0) != (sample(i) < 0);
        // A sine crosses zero twice per period. With 48000 samples the middle half lasts 0.75 s,
        // and 600 crossings there give 600 / 2 / 0.75 = 400 Hz.
        const double hz = crossings / 2.0 / (double(to - from) / 32000);
        // The tones are 400 and 600 Hz, far enough apart that a tolerance of 10 also catches
        // swapped participants.
        EXPECT_NEAR(hz, 400 + 200 * k, 10) << "participant " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Codecs, SampleTones, ::testing::Values(ToneCase{5, "opus"}, ToneCase{4, "audio"}),
                         [](const auto& info) { return info.param.codec == 5 ? "Opus" : "MP3"; });

// The recordings the converter must cope with.
struct VariantCase {
    const char* name;
    const char* args;
    int reader;               // exit code of ivc_reader.py
    const char* summaryPart;  // text the extractor's summary holds
};

void PrintTo(const VariantCase& c, std::ostream* os) { *os << c.args; }

class SampleVariants : public Samples, public ::testing::WithParamInterface<VariantCase> {};

TEST_P(SampleVariants, ReadAsExpected)
{
    const VariantCase& c = GetParam();
    const fs::path file = Record(c.args);
    EXPECT_EQ(Reader(file), c.reader);
    // Extract expects exit status 0 itself, so the extractor has to cope even with the recordings
    // the reader refuses.
    const std::string summary = Extract(file, "summary");
    EXPECT_NE(summary.find(c.summaryPart), std::string::npos) << summary;
}

// The parts are plain substrings. The pause matches any number that begins with 3, such as 3050,
// which allows for timing, whereas the closing bracket makes each message list exact.
INSTANTIATE_TEST_SUITE_P(
    Recordings, SampleVariants,
    ::testing::Values(
        // Three seconds without media in the middle.
        VariantCase{"Gap", "--participants 1 --duration 4500 --gap 1000", 0, "\"longest_pause_ms\": 3"},
        // Every start message of a meeting without a shared screen: no
        // screen-sharing command.
        VariantCase{"AllMessages", "--participants 1 --duration 1000", 0, "\"messages\": [43, 45, 46, 10, 141]"},
        // Fewer than the three messages after which the configuration is read.
        VariantCase{"TwoMessages", "--participants 1 --duration 1000 --messages 2", 0, "\"messages\": [43, 45]"},
        VariantCase{"NoMessage", "--participants 1 --duration 1000 --messages 0", 0, "\"messages\": []"},
        // Never closed, and cut inside a record: the reader refuses both as
        // closed recordings, the media up to the end stays readable.
        VariantCase{"Unclosed", "--participants 1 --duration 1000 --unclosed", 1, "\"60010\""},
        VariantCase{"Truncated", "--participants 1 --duration 1000 --truncate 60", 1, "\"60010\""}),
    [](const auto& info) { return info.param.name; });

// The recording's messages fed, in file order, through libjvmp.so's exported
// functions as the converter feeds them; the participant text then names
// every participant on its channel, the screen's owner and the watermarks.
TEST_F(Samples, ParticipantTextThroughLibjvmp)
{
    const fs::path file = Record("--participants 3 --duration 500 --screen");
    const std::string library = Env("ORV_BINARY_DIR", ".") + "/lib/libjvmp.so";
    // Loaded at run time, the library is reached only through its exported names, and RTLD_LOCAL
    // keeps its symbols from serving other libraries loaded later.
    void* handle = ::dlopen(library.c_str(), RTLD_LAZY | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << ::dlerror();
    using Decode = void (*)(const void*, int);
    using Get = void (*)(void*, int*);
    using Reset = void (*)();
    const auto decode = reinterpret_cast<Decode>(::dlsym(handle, "JvmpDecodeConferenceConfiguration"));
    const auto participants = reinterpret_cast<Get>(::dlsym(handle, "JvmpGetParticipantConfiguration"));
    const auto reset = reinterpret_cast<Reset>(::dlsym(handle, "JvmpReset"));
    ASSERT_TRUE(decode && participants && reset);

    // The library collects the messages between calls, so it is reset before the first one and
    // again once the text is copied.
    reset();
    for (const std::string& frame : ConferenceMessages(file))
        decode(frame.data(), static_cast<int>(frame.size()));
    std::vector<char> buffer(8192, 0);
    // The length goes in as the buffer's capacity and comes back as the length of the text. It is
    // checked against both bounds before the string is built from it.
    int length = static_cast<int>(buffer.size());
    participants(buffer.data(), &length);
    ASSERT_GE(length, 0);
    ASSERT_LE(length, 8192);
    const std::string text(buffer.data(), size_t(length));
    reset();
    ASSERT_NE(text.find("participant_"), std::string::npos) << "no participant text: \"" << text << "\"";
    for (const char* item : {"participant_1_name=Alice", "participant_2_name=Bruno", "participant_3_name=Chen",
                             "participant_1_watermark=Sample of Alice", "participant_3_watermark=Sample of Chen",
                             "screenshare_owner_name=Alice", "conference_watermark=Sample meeting - not for distribution"}) {
        bool found = false;
        // The text is a list of items separated by question marks, and each is compared whole, so
        // "participant_1_name=Alice" would not match a longer name. The last item has no separator
        // after it, which is why its end is capped at the text size.
        for (size_t from = 0; from <= text.size();) {
            const size_t end = std::min(text.find('?', from), text.size());
            found = found || text.compare(from, end - from, item) == 0;
            from = end + 1;
        }
        EXPECT_TRUE(found) << item << " in " << text;
    }
}

TEST_F(Samples, UnclosedRecordingIsWholeRecordByRecord)
{
    const fs::path open = Record("--participants 1 --duration 800 --unclosed");
    // The same kind of recording gives 1 without --provisional, as the Unclosed variant shows.
    EXPECT_EQ(Reader(open, "--provisional"), 0);
    const std::vector<unsigned char> head = ReadFile(open);
    ASSERT_GE(head.size(), 32u);
    EXPECT_EQ(LE32(&head[8]), 0u) << "no duration while open";
}

TEST_F(Samples, TruncatedRecordingEndsInsideARecord)
{
    const fs::path file = Record("--participants 1 --duration 1000 --truncate 60");
    const std::vector<unsigned char> data = ReadFile(file);
    size_t pos = 32;
    // Steps over complete records only. It stops at the first one whose head or payload reaches
    // past the end, leaving pos at the start of that record.
    while (pos + 16 <= data.size() && pos + 16 + LE32(&data[pos + 12]) <= data.size())
        pos += 16 + LE32(&data[pos + 12]);
    EXPECT_LT(pos, data.size()) << "a partial record ends the file";
    // Stopping early at a wrong length would also leave pos short of the end, so it must have
    // passed half of the file.
    EXPECT_GT(pos, data.size() / 2);
}

TEST_F(Samples, OddPictureSize)
{
    // The conference announces the odd size; the camera's encoder takes
    // multiples of 8 only and codes 176 x 144.
    const fs::path file = Record("--participants 1 --duration 1000 --size 175x143");
    EXPECT_EQ(Reader(file), 0);
    // The configuration reply is the second message, after the login reply.
    const TMessageM2M_CONFIG_REPLY_4 config(TM2MBaseMessage(ConferenceMessage(file, 1)).Payload());
    EXPECT_EQ(config.video_size_x(), 175);
    EXPECT_EQ(config.video_size_y(), 143);
    // The width and height are those of the coded picture. With the announced 175 x 143 the frame
    // boundaries in the raw file would be wrong.
    const std::vector<int> counters = Counters(file, 60010, 176, 144);
    ASSERT_EQ(counters.size(), 20u);
    EXPECT_EQ(counters.back(), 19);
}

} // namespace
