// The movie reader and sender against movies that FFmpeg makes (a 25 frames
// per second test picture with a 1 kHz tone at 44.1 kHz): AAC in MP4, MP3,
// and Vorbis in WebM; files the reader must refuse; the sender's pacing, and
// its audio kept whole through an audio buffer of two 20 ms codec frames.
#include "MovieReader.h"
#include "MovieSenderThread.h"
#include "MovieTestSupport.h"
#include "SteppedClock.h"
#include "TunnelTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

using orv::test::TempDir;

namespace {

constexpr int kSeconds = 3;

class Movies : public ::testing::Test {
protected:
    static void SetUpTestSuite() { dir = new TempDir; }
    static void TearDownTestSuite()
    {
        delete dir;
        dir = nullptr;
    }
    // A movie made by FFmpeg, or a file of the test's folder.
    static std::string file(const std::string& name)
    {
        if (name == "aac.mp4" || name == "tone.mp3" || name == "vorbis.webm") {
            const std::string movie = orv::test::TestMovie(name, kSeconds);
            EXPECT_FALSE(movie.empty()) << name;
            return movie;
        }
        return dir->file(name);
    }
    static TempDir* dir;
};
TempDir* Movies::dir = nullptr;

class NoEvents : public IMovieReaderEvents {
public:
    void OnVideoData(unsigned char*, unsigned) override {}
    bool OnAudioData(unsigned char*, unsigned) override { return true; }
    void OnEnd() override {}
    void OnError(const char*) override {}
    bool GetMovieSenderLoop() override { return false; }
};

std::unique_ptr<CORV_MovieReader> Reader(IMovieReaderEvents* events, int width, int height, int format)
{
    auto reader = std::make_unique<CORV_MovieReader>(events);
    reader->setVideoTargetFormat(format);
    reader->setAudioTargetChannels(1);
    reader->SetTargetSize(width, height);
    reader->SetAudioTargetRate(48000);
    return reader;
}

// Zero crossings upwards per second of a block of samples.
double ToneHz(const std::vector<short>& s, int rate)
{
    int crossings = 0;
    for (size_t i = 1; i < s.size(); ++i)
        if (s[i - 1] < 0 && s[i] >= 0)
            ++crossings;
    return s.empty() ? 0 : crossings * double(rate) / double(s.size());
}

// The endpoint's side of a movie in miniature: pictures are timed as they
// arrive; samples go into a buffer of two 20 ms frames plus one reader
// block, which an audio sender drains 960 samples every 20 ms.
class Endpoint : public IMovieReaderEvents {
public:
    explicit Endpoint(unsigned capacity, bool loop = false) : m_capacity(capacity), m_loop(loop)
    {
        m_drain = std::thread([this] {
            const auto start = std::chrono::steady_clock::now();
            for (int i = 1; !m_quit; ++i) {
                std::this_thread::sleep_until(start + std::chrono::milliseconds(20 * i));
                std::lock_guard guard(m_lock);
                if (m_buffer.size() >= 960) {
                    m_heard.insert(m_heard.end(), m_buffer.begin(), m_buffer.begin() + 960);
                    m_buffer.erase(m_buffer.begin(), m_buffer.begin() + 960);
                }
            }
        });
    }
    ~Endpoint()
    {
        m_quit = true;
        m_drain.join();
    }
    void OnVideoData(unsigned char*, unsigned) override
    {
        std::lock_guard guard(m_lock);
        m_pictureTimes.push_back(std::chrono::steady_clock::now());
    }
    bool OnAudioData(unsigned char* data, unsigned length) override
    {
        std::lock_guard guard(m_lock);
        const unsigned samples = length / 2;
        if (m_buffer.size() + samples > m_capacity) {
            ++refused;
            return false;
        }
        const auto* s = reinterpret_cast<const short*>(data);
        m_buffer.insert(m_buffer.end(), s, s + samples);
        return true;
    }
    void OnEnd() override
    {
        std::lock_guard guard(m_lock);
        ++ends;
        m_changed.notify_all();
    }
    void OnError(const char* text) override
    {
        std::lock_guard guard(m_lock);
        errors.push_back(text);
        m_changed.notify_all();
    }
    bool GetMovieSenderLoop() override { return m_loop; }

    bool WaitEnd(int ms)
    {
        std::unique_lock guard(m_lock);
        return m_changed.wait_for(guard, std::chrono::milliseconds(ms), [&] { return ends > 0 || !errors.empty(); });
    }
    std::vector<double> PictureGapsMs()
    {
        std::lock_guard guard(m_lock);
        std::vector<double> gaps;
        for (size_t i = 1; i < m_pictureTimes.size(); ++i)
            gaps.push_back(std::chrono::duration<double, std::milli>(m_pictureTimes[i] - m_pictureTimes[i - 1]).count());
        return gaps;
    }
    std::vector<short> Heard()
    {
        std::lock_guard guard(m_lock);
        return m_heard;
    }
    size_t Pictures()
    {
        std::lock_guard guard(m_lock);
        return m_pictureTimes.size();
    }

    int ends = 0;
    int refused = 0;
    std::vector<std::string> errors;

private:
    unsigned m_capacity;
    bool m_loop;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::chrono::steady_clock::time_point> m_pictureTimes;
    std::vector<short> m_buffer;
    std::vector<short> m_heard;
    std::atomic<bool> m_quit{false};
    std::thread m_drain;
};

} // namespace

TEST_F(Movies, ReaderDeliversPicturesAndTheToneOfEachSource)
{
    struct Case {
        const char* name;
        bool video;
    } cases[] = {{"aac.mp4", true}, {"tone.mp3", false}, {"vorbis.webm", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NoEvents events;
        auto reader = Reader(&events, 352, 288, 4);
        ASSERT_EQ(reader->SetFile(file(c.name).c_str()), 0) << reader->GetLastError();
        EXPECT_EQ(reader->HasVideo(), c.video);
        EXPECT_TRUE(reader->HasAudio());
        std::vector<unsigned char> buffer(CORV_MovieReader::PictureSize(352, 288, 4));
        std::vector<long long> pictureTimes;
        std::vector<short> samples;
        int result = 0;
        for (int i = 0; i < 10000; ++i) {
            unsigned length = unsigned(buffer.size());
            long long t = 0;
            bool isVideo = false;
            result = reader->GetNextPacket(buffer.data(), length, t, isVideo);
            if (result != CORV_MovieReader::kDelivered)
                if (result == CORV_MovieReader::kEndOfFile || result < 0)
                    break;
            if (result == CORV_MovieReader::kDelivered && isVideo)
                pictureTimes.push_back(t);
            if (result == CORV_MovieReader::kDelivered && !isVideo) {
                const auto* s = reinterpret_cast<const short*>(buffer.data());
                samples.insert(samples.end(), s, s + length / 2);
            }
        }
        EXPECT_EQ(result, CORV_MovieReader::kEndOfFile);
        if (c.video) {
            EXPECT_NEAR(double(pictureTimes.size()), 25.0 * kSeconds, 2);
            for (size_t i = 1; i < pictureTimes.size(); ++i)
                ASSERT_EQ(pictureTimes[i] - pictureTimes[i - 1], 40) << i;
        }
        EXPECT_NEAR(double(samples.size()), 48000.0 * kSeconds, 48000 * 0.05);
        EXPECT_NEAR(ToneHz(samples, 48000), 1000, 10);
    }
}

TEST_F(Movies, FilesTheReaderRefuses)
{
    // Playlists and concatenation scripts would open what they name.
    std::ofstream(file("list.m3u8")) << "#EXTM3U\n#EXT-X-TARGETDURATION:3\n#EXTINF:3,\n" << file("aac.mp4")
                                     << "\n#EXT-X-ENDLIST\n";
    std::ofstream(file("list.ffconcat")) << "ffconcat version 1.0\nfile '" << file("aac.mp4") << "'\n";
    std::ofstream(file("garbage.mp4")) << std::string(4096, 'x');
    const std::string refused[] = {file("list.m3u8"), file("list.ffconcat"), file("garbage.mp4"), file("missing.mp4"),
                                   "http://127.0.0.1:9/movie.mp4"};
    for (const std::string& path : refused) {
        NoEvents events;
        auto reader = Reader(&events, 352, 288, 4);
        EXPECT_EQ(reader->SetFile(path.c_str()), -1) << path;
        EXPECT_NE(reader->GetLastError().find("Failed opening input file : " + path + ", error : "), std::string::npos)
            << reader->GetLastError();
    }
}

TEST_F(Movies, OddSizesStayInsideThePicture)
{
    NoEvents events;
    auto reader = Reader(&events, 353, 289, 4);
    ASSERT_EQ(reader->SetFile(file("aac.mp4").c_str()), 0);
    const unsigned size = CORV_MovieReader::PictureSize(353, 289, 4);
    EXPECT_EQ(size, 353u * 289 + 2 * 177 * 145);
    std::vector<unsigned char> buffer(size + 64, 0xA5);
    for (int i = 0; i < 50; ++i) {
        unsigned length = size;
        long long t = 0;
        bool isVideo = false;
        if (reader->GetNextPacket(buffer.data(), length, t, isVideo) == CORV_MovieReader::kDelivered && isVideo)
            break;
    }
    for (unsigned i = size; i < buffer.size(); ++i)
        ASSERT_EQ(buffer[i], 0xA5) << "written past the picture at " << i;
    // The last chroma row was written (the test picture is not all 0xA5).
    int touched = 0;
    for (unsigned i = size - 177; i < size; ++i)
        touched += buffer[i] != 0xA5;
    EXPECT_GT(touched, 0);
    // A buffer too small for the picture is refused, not overrun.
    int result = CORV_MovieReader::kDelivered;
    bool isVideo = false;
    for (int i = 0; i < 50 && !isVideo; ++i) {
        unsigned small = size - 1;
        long long t = 0;
        result = reader->GetNextPacket(buffer.data(), small, t, isVideo);
        if (result != CORV_MovieReader::kDelivered)
            break;
    }
    EXPECT_EQ(result, CORV_MovieReader::kFailed);
}

TEST(MovieSenderThread, VideoQueueFollowsTheFrameRate)
{
    EXPECT_EQ(CORV_MovieSenderThread::VideoQueueFor(0), 40u);
    EXPECT_EQ(CORV_MovieSenderThread::VideoQueueFor(25), 25u);
    EXPECT_EQ(CORV_MovieSenderThread::VideoQueueFor(60), 50u);
}

TEST_F(Movies, SenderPacesPicturesAndKeepsTheToneWhole)
{
    // Codec 6 frames (960 samples at 48 kHz) against 44.1 kHz sources, whose
    // blocks are no multiple of them: a block that does not fit waits.
    for (const char* name : {"aac.mp4", "tone.mp3", "vorbis.webm"}) {
        SCOPED_TRACE(name);
        auto reader = Reader(nullptr, 352, 288, 4);
        ASSERT_EQ(reader->SetFile(file(name).c_str()), 0);
        Endpoint endpoint(2 * 960 + unsigned(reader->TargetSamplesPerFrame()));
        CORV_MovieSenderThread thread(reader.get(), &endpoint, CORV_MovieReader::PictureSize(352, 288, 4), true);
        ASSERT_TRUE(thread.Run());
        ASSERT_TRUE(endpoint.WaitEnd((kSeconds + 5) * 1000));
        std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the buffer drains
        EXPECT_EQ(endpoint.ends, 1);
        EXPECT_TRUE(endpoint.errors.empty());
        const auto heard = endpoint.Heard();
        // Whole: no break inside the tone, and the movie's length but for
        // its edges (encoder delay, the last blocks after the end).
        EXPECT_EQ(orv::test::ToneBreaks(heard, 48, 12000), 0) << "refused " << endpoint.refused;
        EXPECT_GE(double(heard.size()), 0.93 * 48000 * kSeconds);
        EXPECT_NEAR(ToneHz(heard, 48000), 1000, 10);
        if (std::string(name) != "tone.mp3") {
            auto gaps = endpoint.PictureGapsMs();
            ASSERT_GE(gaps.size(), size_t(25 * kSeconds - 3));
            std::sort(gaps.begin(), gaps.end());
            EXPECT_NEAR(gaps[gaps.size() / 2], 40.0, 4.0) << "pictures 40 ms apart";
        }
    }
}

TEST_F(Movies, LoopRewindsAndAStopStillReportsTheEnd)
{
    auto reader = Reader(nullptr, 176, 144, 4);
    ASSERT_EQ(reader->SetFile(file("vorbis.webm").c_str()), 0);
    Endpoint endpoint(1 << 20, true);
    CORV_MovieSenderThread thread(reader.get(), &endpoint, CORV_MovieReader::PictureSize(176, 144, 4), true);
    ASSERT_TRUE(thread.Run());
    std::this_thread::sleep_for(std::chrono::milliseconds(kSeconds * 1000 + 1500));
    EXPECT_EQ(endpoint.ends, 0) << "the end of the file rewinds it";
    EXPECT_GT(endpoint.Pictures(), size_t(25 * kSeconds + 10));
    EXPECT_TRUE(thread.Stop());
    EXPECT_EQ(endpoint.ends, 1);
}

namespace {

using orv::test::SteppedClock;
constexpr long long kStallMs = 1000;

// When each picture and each block of samples went out, on that clock; the
// delivery of picture `stallAt` takes a second.
class Timeline : public IMovieReaderEvents {
public:
    Timeline(SteppedClock& clock, size_t stallAt) : m_clock(clock), m_stallAt(stallAt) {}
    void OnVideoData(unsigned char*, unsigned) override
    {
        pictures.push_back(m_clock.now);
        if (pictures.size() == m_stallAt)
            m_clock.now += kStallMs;
    }
    bool OnAudioData(unsigned char*, unsigned length) override
    {
        audio.emplace_back(m_clock.now, length / 2);
        return true;
    }
    void OnEnd() override { ++ends; }
    void OnError(const char*) override { ++errors; }
    bool GetMovieSenderLoop() override { return false; }

    std::vector<long long> pictures;
    std::vector<std::pair<long long, unsigned>> audio; // time, samples
    int ends = 0;
    int errors = 0;

private:
    SteppedClock& m_clock;
    size_t m_stallAt;
};

} // namespace

// A stall while sending leaves the movie on its own clock: what fell due
// meanwhile is skipped, not sent in a burst behind the clock, and the movie
// still ends when its own clock says.
TEST_F(Movies, SenderSkipsWhatAStallMadeLate)
{
    // A whole run of the movie on the stepped clock.
    auto play = [&](size_t stallAt, unsigned& skipped) {
        auto reader = Reader(nullptr, 176, 144, 4);
        EXPECT_EQ(reader->SetFile(file("aac.mp4").c_str()), 0);
        SteppedClock clock;
        auto timeline = std::make_unique<Timeline>(clock, stallAt);
        CORV_MovieSenderThread thread(reader.get(), timeline.get(), CORV_MovieReader::PictureSize(176, 144, 4), true);
        thread.SetClock(&clock);
        int passes = 0;
        while (thread.MediaThread() != CORV_MediaThread::kStopWorker && ++passes < 100000) {
        }
        EXPECT_EQ(timeline->ends, 1);
        EXPECT_EQ(timeline->errors, 0);
        skipped = thread.SkippedPackets();
        return timeline;
    };
    unsigned skipped = 0;
    const auto steady = play(0, skipped);
    EXPECT_EQ(skipped, 0u);
    const size_t stallAt = 20;
    const auto timeline = play(stallAt, skipped);
    ASSERT_GT(timeline->pictures.size(), stallAt + 10);
    ASSERT_GT(steady->pictures.size(), 2u);
    // The first picture (time stamp 0) goes 1 ms early; from the second on
    // they keep a grid of 40 ms.
    const long long grid = timeline->pictures[1] - 40;
    const long long resumed = timeline->pictures[stallAt];
    EXPECT_GE(resumed - grid, 40 * (long long)(stallAt - 1) + kStallMs);
    for (size_t i = stallAt + 1; i < timeline->pictures.size(); ++i) {
        if (timeline->pictures[i] > resumed) {
            EXPECT_EQ((timeline->pictures[i] - grid) % 40, 0) << "picture " << i << " off the movie's clock";
        }
    }
    EXPECT_EQ(timeline->pictures.back() - grid, steady->pictures.back() - (steady->pictures[1] - 40))
        << "the stall moved the movie's end";
    // Samples: no more than the late bound's worth goes when the stall
    // ends, and from then on as many as the movie's clock runs.
    unsigned burst = 0;
    unsigned after = 0;
    long long last = resumed;
    for (const auto& [at, samples] : timeline->audio) {
        if (at >= resumed && at <= resumed + 5)
            burst += samples;
        if (at > resumed + 5) {
            after += samples;
            last = at;
        }
    }
    EXPECT_LE(burst, 48u * (CORV_MovieSenderThread::kLateMs + 50)) << "samples sent behind the clock";
    EXPECT_NEAR(double(after), 48.0 * double(last - resumed), 48.0 * 60);
    EXPECT_GT(skipped, 20u);
}
