// Camera devices, their configuration and the serial frame delivery, with a
// scripted source and the synthetic pattern (no video device is needed).
#include "AVCapture.h"
#include "TunnelTestSupport.h"

#include <gtest/gtest.h>

#include <linux/videodev2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>

#include <unistd.h>

namespace {

// Each pair is checked in both directions, together with the plane layout for one odd size, since
// an even size would hide a wrong rounding.
TEST(PixelTypeTest, FourCharacterCodesMapToV4L2FormatsOfTheSameLayout)
{
    struct Case {
        uint32_t pixelType;
        uint32_t v4l2;
        int planes;
        // Halves round up: 641 columns give 321 chroma samples and 481 rows give 241. The
        // interleaved CbCr plane therefore needs 2 x 321 = 642 bytes a row, one more than the luma
        // plane. Packed formats take 641 x 2 = 1282 or 641 x 4 = 2564 bytes and leave plane 1 at
        // zero.
        size_t stride0, stride1, rows1; // for 641 x 481
    } cases[] = {
        {kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange, V4L2_PIX_FMT_NV12, 2, 641, 642, 241},
        {kCVPixelFormatType_420YpCbCr8Planar, V4L2_PIX_FMT_YUV420, 3, 641, 321, 241},
        {kCVPixelFormatType_422YpCbCr8, V4L2_PIX_FMT_UYVY, 1, 1282, 0, 0},
        {kCVPixelFormatType_422YpCbCr8_yuvs, V4L2_PIX_FMT_YUYV, 1, 1282, 0, 0},
        {kCVPixelFormatType_32BGRA, V4L2_PIX_FMT_ABGR32, 1, 2564, 0, 0}, // bytes B, G, R, A
        {kCVPixelFormatType_32ABGR, V4L2_PIX_FMT_BGRA32, 1, 2564, 0, 0}, // bytes A, B, G, R
        {kCVPixelFormatType_32RGBA, V4L2_PIX_FMT_RGBA32, 1, 2564, 0, 0}, // bytes R, G, B, A
        {kCVPixelFormatType_32ARGB, V4L2_PIX_FMT_ARGB32, 1, 2564, 0, 0}, // bytes A, R, G, B
    };
    for (const Case& c : cases) {
        EXPECT_EQ(OrvV4L2FormatOfPixelType(c.pixelType), c.v4l2) << c.pixelType;
        EXPECT_EQ(OrvPixelTypeOfV4L2Format(c.v4l2), c.pixelType) << c.pixelType;
        OrvPlaneLayout layout = OrvPlaneLayoutOf(c.pixelType, 641, 481);
        EXPECT_EQ(layout.planes, c.planes);
        EXPECT_EQ(layout.stride[0], c.stride0);
        EXPECT_EQ(layout.stride[1], c.stride1);
        EXPECT_EQ(layout.rows[1], c.rows1);
    }
    // Full range shares NV12 with video range, while the table above maps NV12 back to video
    // range. A round trip through V4L2 thus loses the full range.
    EXPECT_EQ(OrvV4L2FormatOfPixelType(kCVPixelFormatType_420YpCbCr8BiPlanarFullRange), V4L2_PIX_FMT_NV12);
    // Zero is the answer for a V4L2 format without a pixel type, and zero planes that for a pixel
    // type without a layout.
    EXPECT_EQ(OrvPixelTypeOfV4L2Format(V4L2_PIX_FMT_MJPEG), 0u);
    EXPECT_EQ(OrvPlaneLayoutOf(OrvFourCC('j', 'p', 'e', 'g'), 640, 480).planes, 0);
    // The first character sits in the highest byte: 0x32 '2', 0x76 'v', 0x75 'u', 0x79 'y'. V4L2
    // codes put it in the lowest, so the two kinds of code can't be compared directly.
    EXPECT_EQ(kCVPixelFormatType_422YpCbCr8, 0x32767579u); // "2vuy"
}

// A source whose formats and frames the test writes.
class ScriptedCamera : public AVCaptureDevice {
public:
    explicit ScriptedCamera(std::vector<AVCaptureDeviceFormat> formats) : m_formats(std::move(formats)) {}
    std::string localizedName() const override { return "Scripted"; }
    const std::vector<AVCaptureDeviceFormat>& formats() const override { return m_formats; }
    // Sends frames numbered 0 to 49, one per call, then returns false. Without an active format it
    // also returns false and uses up no number.
    bool readFrame(const std::function<void(const CVPixelBuffer&)>& deliver, int) override
    {
        auto format = activeFormat();
        if (!format || m_sent >= 50)
            return false;
        // The number is the frame's only pixel byte and lives on this stack frame, so the delegate
        // has to read it before deliver returns.
        uint8_t byte = uint8_t(m_sent++);
        CVPixelBuffer frame;
        frame.pixelType = format->mediaSubType;
        frame.width = format->width;
        frame.height = format->height;
        frame.planeCount = 1;
        frame.planes[0] = &byte;
        // Width and height are those of the active format but only one byte backs them; a delegate
        // may read planes[0][0] and nothing beyond it.
        frame.bytesPerRow[0] = 1;
        deliver(frame);
        return true;
    }

private:
    std::vector<AVCaptureDeviceFormat> m_formats;
    int m_sent = 0;
};

// Rates and durations are reciprocal: 30 frames a second goes with the shortest duration, 1/30 s,
// and one frame a second with the longest, 1/1 s.
const AVFrameRateRange k30{1, 30, CMTimeMake(1, 30), CMTimeMake(1, 1)};

TEST(CaptureDeviceTest, ConfigurationChangesOnlyUnderTheLock)
{
    AVCaptureDeviceFormat small{kCVPixelFormatType_422YpCbCr8, 320, 240, {k30}};
    AVCaptureDeviceFormat large{kCVPixelFormatType_422YpCbCr8, 1280, 720, {k30}};
    ScriptedCamera camera({small, large});
    // Before the lock both setters refuse, even though the values are valid ones that are accepted
    // further down.
    EXPECT_FALSE(camera.setActiveFormat(large));
    EXPECT_FALSE(camera.setActiveVideoMinFrameDuration(CMTimeMake(1, 30)));
    ASSERT_TRUE(camera.lockForConfiguration());
    // The second attempt returns false at once instead of waiting, even on the thread that holds
    // the lock.
    EXPECT_FALSE(camera.lockForConfiguration()); // one configuration at a time
    EXPECT_TRUE(camera.setActiveFormat(large));
    // The lock alone isn't enough: the format must be one of those the camera lists. The refusal
    // leaves the large format active, as the width of 1280 shows below.
    EXPECT_FALSE(camera.setActiveFormat({kCVPixelFormatType_422YpCbCr8, 640, 480, {k30}})); // not offered
    EXPECT_TRUE(camera.setActiveVideoMinFrameDuration(CMTimeMake(1, 30)));
    EXPECT_TRUE(camera.setActiveVideoMaxFrameDuration(CMTimeMake(1, 30)));
    // A timescale of zero would mean dividing by zero, so such a time is refused.
    EXPECT_FALSE(camera.setActiveVideoMaxFrameDuration(CMTimeMake(1, 0)));
    camera.unlockForConfiguration();
    // Settings outlast the lock that was needed to make them.
    EXPECT_EQ(camera.activeFormat()->width, 1280);
    EXPECT_EQ(camera.activeVideoMinFrameDuration().timescale, 30);
    EXPECT_EQ(camera.activeVideoMaxFrameDuration().value, 1);
}

TEST(CaptureSessionTest, FramesReachTheDelegateInOrderOnOneThread)
{
    auto camera = std::make_shared<ScriptedCamera>(
        std::vector<AVCaptureDeviceFormat>{{kCVPixelFormatType_422YpCbCr8, 320, 240, {k30}}});
    // The scripted source yields no frame until a format is active, so this has to come before the
    // session starts.
    camera->lockForConfiguration();
    camera->setActiveFormat(camera->formats()[0]);
    camera->unlockForConfiguration();
    // The vector and the set have no lock: the delegate fills them during the run and the test
    // reads them only after stopRunning. The counter is atomic because the loop below polls it
    // meanwhile.
    std::vector<int> seen;
    std::set<std::thread::id> threads;
    std::atomic<int> count{0};
    AVCaptureSession session;
    ASSERT_TRUE(session.canAddInput(camera));
    session.addInput(camera);
    // A camera that is already an input can't be added a second time.
    EXPECT_FALSE(session.canAddInput(camera));
    session.setSampleBufferDelegate([&](const CVPixelBuffer& frame) {
        seen.push_back(frame.planes[0][0]);
        threads.insert(std::this_thread::get_id());
        ++count;
    });
    session.startRunning();
    // Waits at most 500 x 10 ms = 5 s, and ends early once all 50 frames are in.
    for (int i = 0; i < 500 && count < 50; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    session.stopRunning();
    EXPECT_FALSE(session.isRunning());
    // Fatal on a mismatch, because the loop below indexes 50 elements.
    ASSERT_EQ(seen.size(), 50u);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(seen[size_t(i)], i);
    // All deliveries share one thread, and it is not the one that called startRunning.
    EXPECT_EQ(threads.size(), 1u);
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
}

TEST(PatternCameraTest, ListedOnlyWithTheTestSettingAndCountsItsFrames)
{
    // A value inherited from the shell would list the pattern. Real cameras may be present, so
    // only the names are checked, not that the list is empty.
    unsetenv("ORV_TEST_CAMERA_SOURCES");
    for (const AVCaptureDeviceRef& device : AVCaptureDeviceDevicesWithMediaTypeVideo())
        EXPECT_NE(device->localizedName(), "Test pattern");
    setenv("ORV_TEST_CAMERA_SOURCES", "pattern", 1);
    std::vector<AVCaptureDeviceRef> devices = AVCaptureDeviceDevicesWithMediaTypeVideo();
    unsetenv("ORV_TEST_CAMERA_SOURCES");
    ASSERT_FALSE(devices.empty());
    // The pattern comes last, after whatever devices the machine has.
    AVCaptureDeviceRef camera = devices.back();
    ASSERT_EQ(camera->localizedName(), "Test pattern");

    // 320 x 240 is listed before 1280 x 720, both "2vuy".
    const auto& formats = camera->formats();
    // Index 2 is read below, so fewer than three formats must end the test here.
    ASSERT_GE(formats.size(), 3u);
    EXPECT_EQ(formats[0].width, 320);
    EXPECT_EQ(formats[2].width, 1280);
    // Both rounds use the same camera object, so it must accept a new format and a new session
    // after an earlier one has stopped.
    for (uint32_t type : {kCVPixelFormatType_422YpCbCr8, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange}) {
        // The width limit passes over the 320 wide entry and picks the first larger one of this
        // type.
        auto format = std::find_if(formats.begin(), formats.end(),
                                   [&](const AVCaptureDeviceFormat& f) { return f.mediaSubType == type && f.width >= 640; });
        ASSERT_NE(format, formats.end());
        camera->lockForConfiguration();
        camera->setActiveFormat(*format);
        // A shortest duration of 1/30 s caps the rate at 30 frames a second, which the timing
        // check at the end relies on.
        camera->setActiveVideoMinFrameDuration(CMTimeMake(1, 30));
        camera->unlockForConfiguration();

        std::vector<uint32_t> numbers;
        std::vector<std::pair<int, int>> sizes;
        std::atomic<int> count{0};
        AVCaptureSession session;
        session.addInput(camera);
        session.setSampleBufferDelegate([&](const CVPixelBuffer& frame) {
            // The number is worked out from the delivered frame itself, so a repeated or skipped
            // picture shows up as a break in the sequence.
            numbers.push_back(OrvPatternFrameNumber(frame));
            sizes.emplace_back(frame.width, frame.height);
            EXPECT_EQ(frame.pixelType, type);
            ++count;
        });
        auto start = std::chrono::steady_clock::now();
        session.startRunning();
        for (int i = 0; i < 300 && count < 10; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        session.stopRunning();
        std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        ASSERT_GE(numbers.size(), 10u);
        // Only the steps between neighbours are checked; where the count starts is left open.
        for (size_t i = 1; i < numbers.size(); ++i)
            EXPECT_EQ(numbers[i], numbers[i - 1] + 1);
        EXPECT_EQ(sizes[0], std::make_pair(format->width, format->height));
        // Ten frames at 30 a second take about 0.3 s; far less means no pacing.
        EXPECT_GT(took.count(), 0.25);
    }
}

TEST(RawFileCameraTest, PlaysTheFileFramesInALoop)
{
    ORV_REQUIRE_TOOLS("ffmpeg");
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char folderPattern[] = "/tmp/orv_raw_camera_XXXXXX";
    const char* made = mkdtemp(folderPattern);
    ASSERT_NE(made, nullptr);
    const std::string folder = made, path = folder + "/frames.yuv";
    // Three 160 x 120 "y420" frames (yuv420p, 28800 bytes each).
    ASSERT_EQ(std::system(("ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=160x120:rate=30 -frames:v 3 "
                           "-pix_fmt yuv420p -f rawvideo " + path).c_str()),
              0);
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), {});
    // One frame is 160 x 120 = 19200 luma bytes plus two chroma planes of 80 x 60 = 4800, together
    // 28800.
    ASSERT_EQ(file.size(), 3u * 28800u);

    struct Case {
        std::string setting;
        // At 161 x 120 the chroma rows round up to 81 bytes, so a frame has 19320 + 2 x 4860 =
        // 29040 bytes and the 86400 byte file still holds two whole ones. At 4000 x 4000 a single
        // frame needs 24000000.
        bool listed;
    } cases[] = {
        {"raw:y420:160x120:" + path, true},
        {"pattern;raw:y420:160x120:" + path, true},
        {"raw:y420:161x120:" + path, true}, // fewer, larger frames: still whole ones
        {"raw:y420:4000x4000:" + path, false}, // not one whole frame
        {"raw:jpeg:160x120:" + path, false},
        {"raw:y420:160x120:" + folder + "/missing", false},
        {"raw:y420:0x120:" + path, false},
    };
    for (const Case& c : cases) {
        // The setting is read at each listing, so every case takes effect without a new process.
        setenv("ORV_TEST_CAMERA_SOURCES", c.setting.c_str(), 1);
        std::vector<AVCaptureDeviceRef> devices = AVCaptureDeviceDevicesWithMediaTypeVideo();
        bool listed = !devices.empty() && devices.back()->localizedName() == "Raw frames frames.yuv";
        EXPECT_EQ(listed, c.listed) << c.setting;
    }
    setenv("ORV_TEST_CAMERA_SOURCES", ("raw:y420:160x120:" + path).c_str(), 1);
    AVCaptureDeviceRef camera = AVCaptureDeviceDevicesWithMediaTypeVideo().back();
    unsetenv("ORV_TEST_CAMERA_SOURCES");
    // The file camera offers just the one format named in the setting, and the session below runs
    // without the test choosing it.
    ASSERT_EQ(camera->formats().size(), 1u);
    EXPECT_EQ(camera->formats()[0].mediaSubType, kCVPixelFormatType_420YpCbCr8Planar);

    // Frames 0, 1, 2, 0, 1: each equal to the file's, plane by plane.
    std::vector<std::vector<uint8_t>> frames;
    std::atomic<int> count{0};
    AVCaptureSession session;
    session.addInput(camera);
    session.setSampleBufferDelegate([&](const CVPixelBuffer& frame) {
        // More frames can arrive before stopRunning takes effect; dropping them keeps the vector
        // at exactly five.
        if (count >= 5)
            return;
        std::vector<uint8_t> bytes;
        for (int p = 0; p < frame.planeCount; ++p) {
            // Chroma planes of this format have half the rows, 120 / 2 = 60.
            size_t rows = p == 0 ? 120 : 60;
            bytes.insert(bytes.end(), frame.planes[p], frame.planes[p] + frame.bytesPerRow[p] * rows);
        }
        frames.push_back(std::move(bytes));
        ++count;
    });
    session.startRunning();
    for (int i = 0; i < 300 && count < 5; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    session.stopRunning();
    ASSERT_EQ(frames.size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
        // Frame 4 is the file's frame 4 % 3 = 1, which starts at byte 28800.
        size_t at = (i % 3) * 28800;
        EXPECT_TRUE(std::equal(frames[i].begin(), frames[i].end(), file.begin() + std::ptrdiff_t(at))) << i;
    }
    // rmdir removes only an empty folder, so the file goes first.
    std::remove(path.c_str());
    rmdir(folder.c_str());
}

} // namespace
