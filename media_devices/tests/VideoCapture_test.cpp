// The camera with scripted sources (no video device is needed): format
// choice and frame duration, the preview against FFmpeg's scaler, muting,
// set-up failures and scaler rebuilds when frames change.
#include "VideoCapture.h"
#include "TunnelTestSupport.h"

#include "ORV_MediaTypes.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Runs CORV_VideoCapture between fakes at both ends. ScriptedCamera feeds it frames,
// RecordingEndPoint notes what reaches the sender, and onPreview copies what reaches the screen
// into g_preview. A test registers its cameras (or sets the variable that adds a pattern source),
// sets the r_image properties, starts the capture at an index worked out with firstTestDevice, and
// waits for frames before it judges them. Frames keep arriving while the test body runs, so both
// recorders guard their data with a lock, and the test body takes the same lock to read it.
const AVFrameRateRange k30{1, 30, CMTimeMake(1, 30), CMTimeMake(1, 1)};
// A rate range with zero rates and zero durations, from which no frame duration can be taken.
const AVFrameRateRange kNoRate{0, 0, CMTimeMake(0, 0), CMTimeMake(0, 0)};

// A source whose formats the test lists and whose frames a function draws;
// by default a flat grey frame of the active format, about 200 a second.
class ScriptedCamera : public AVCaptureDevice {
public:
    using Draw = std::function<bool(const AVCaptureDeviceFormat& active, unsigned n,
                                    std::vector<std::vector<uint8_t>>& storage, CVPixelBuffer& frame)>;

    ScriptedCamera(std::string name, std::vector<AVCaptureDeviceFormat> formats, Draw draw = nullptr)
        : m_name(std::move(name)), m_formats(std::move(formats)), m_draw(std::move(draw))
    {
    }
    std::string localizedName() const override { return m_name; }
    const std::vector<AVCaptureDeviceFormat>& formats() const override { return m_formats; }

    // Draws one frame, passes it to `deliver` before returning, and reports whether there was one.
    // The planes usually point into m_storage, which the next draw overwrites, so a receiver may
    // use them only during the call.
    bool readFrame(const std::function<void(const CVPixelBuffer&)>& deliver, int) override
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // The argument of value_or is evaluated even when a format is active, so the list of
        // formats must not be empty.
        AVCaptureDeviceFormat active = activeFormat().value_or(m_formats.front());
        CVPixelBuffer frame;
        bool drawn = m_draw ? m_draw(active, m_count, m_storage, frame) : flat(active, 128, m_storage, frame);
        // Counts failed draws as well, so the number a draw function sees is the number of earlier
        // reads, not of delivered frames.
        ++m_count;
        if (drawn)
            deliver(frame);
        return drawn;
    }

    // A frame of one luma value and neutral chroma.
    static bool flat(const AVCaptureDeviceFormat& format, uint8_t luma, std::vector<std::vector<uint8_t>>& storage,
                     CVPixelBuffer& frame)
    {
        OrvPlaneLayout layout = OrvPlaneLayoutOf(format.mediaSubType, format.width, format.height);
        frame.pixelType = format.mediaSubType;
        frame.width = format.width;
        frame.height = format.height;
        frame.planeCount = layout.planes;
        // Room for three planes whatever the layout; the buffers stay in the caller's storage
        // because the frame holds only pointers to them.
        storage.resize(3);
        for (int p = 0; p < layout.planes; ++p) {
            // 128 is the neutral chroma value. Filling every plane with it first leaves only the
            // luma bytes to be set below.
            storage[size_t(p)].assign(layout.stride[p] * layout.rows[p], 128);
            frame.planes[p] = storage[size_t(p)].data();
            frame.bytesPerRow[p] = layout.stride[p];
        }
        uint8_t* y = storage[0].data();
        // This packed type orders its bytes U, Y, V, Y, so luma sits at the odd offsets 1, 3, 5
        // and so on. In the planar layouts the first plane is all luma and is filled whole.
        if (format.mediaSubType == kCVPixelFormatType_422YpCbCr8) {
            for (size_t i = 1; i < storage[0].size(); i += 2)
                y[i] = luma;
        } else {
            std::fill(y, y + layout.stride[0] * layout.rows[0], luma);
        }
        // A layout without planes counts as no frame, so readFrame delivers nothing for it.
        return layout.planes > 0;
    }

private:
    std::string m_name;
    std::vector<AVCaptureDeviceFormat> m_formats;
    // Empty unless the test passes a function; readFrame then falls back to flat().
    Draw m_draw;
    std::vector<std::vector<uint8_t>> m_storage;
    unsigned m_count = 0;
};

// The endpoint's video input as the test sees it.
class RecordingEndPoint : public CORV_EndPointBase {
public:
    struct Image {
        unsigned width, height, format;
        uint32_t patternNumber;
    };
    // Wraps the caller's first plane in a CVPixelBuffer, without copying it, so that the pattern's
    // frame number can be read while the pixels are still valid. Other formats than UYVY get the
    // number 0.
    void PutInputVideoImage(unsigned char** planes, int* strides, unsigned width, unsigned height,
                            unsigned format) override
    {
        CVPixelBuffer frame;
        frame.pixelType = kCVPixelFormatType_422YpCbCr8;
        frame.width = int(width);
        frame.height = int(height);
        frame.planes[0] = planes[0];
        frame.bytesPerRow[0] = size_t(strides[0]);
        std::lock_guard<std::mutex> guard(lock);
        images.push_back({width, height, format, format == ORV_IMG_UYVY ? OrvPatternFrameNumber(frame) : 0});
    }
    // Returns a copy, so a test can walk through the images while the capture goes on adding more.
    std::vector<Image> taken()
    {
        std::lock_guard<std::mutex> guard(lock);
        return images;
    }
    std::mutex lock;
    std::vector<Image> images;
};

// What the host's preview callback received.
struct PreviewLog {
    std::mutex lock;
    std::condition_variable changed;
    int count = 0;
    int channel = -1, width = 0, height = 0, format = -1;
    std::vector<uint8_t> luma; // first plane, gap-free
    std::vector<uint8_t> chroma[2];
};
// Global because the render callback has no parameter through which a test could pass its own
// object. SetUp resets only the count; the other members keep the last preview of an earlier test
// until a new one arrives.
PreviewLog g_preview;

void onPreview(int channel, unsigned char** planes, int* strides, int width, int height, int format)
{
    std::lock_guard<std::mutex> guard(g_preview.lock);
    g_preview.channel = channel;
    g_preview.width = width;
    g_preview.height = height;
    g_preview.format = format;
    // I420 has one byte of luma per pixel, the other formats are taken as 32 bits per pixel: a row
    // 320 wide is 320 or 1280 bytes. Copying just these bytes of each row drops the padding that a
    // stride may add.
    int bytes = format == ORV_IMG_I420 ? width : 4 * width;
    g_preview.luma.clear();
    for (int y = 0; y < height; ++y)
        g_preview.luma.insert(g_preview.luma.end(), planes[0] + y * strides[0], planes[0] + y * strides[0] + bytes);
    // Chroma planes have half the width and height, 160 x 120 for a 320 x 240 preview. A 32-bit
    // preview leaves the chroma of the last I420 one in place.
    if (format == ORV_IMG_I420) {
        for (int p = 0; p < 2; ++p) {
            g_preview.chroma[p].clear();
            for (int y = 0; y < height / 2; ++y)
                g_preview.chroma[p].insert(g_preview.chroma[p].end(), planes[p + 1] + y * strides[p + 1],
                                           planes[p + 1] + y * strides[p + 1] + width / 2);
        }
    }
    ++g_preview.count;
    g_preview.changed.notify_all();
}

class VideoCaptureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The mute test sets this variable and leaves it set. Clearing it here keeps its source
        // out of the device list of the tests that follow.
        unsetenv("ORV_TEST_CAMERA_SOURCES");
        endpoint = std::make_shared<RecordingEndPoint>();
        endpoint->Messages().SetLogLevel(5);
        render.OnRender = onPreview;
        std::lock_guard<std::mutex> guard(g_preview.lock);
        g_preview.count = 0;
    }
    void TearDown() override { OrvSetTestCaptureDevices({}); }

    // Waits until the preview has been called `more` times from now.
    bool waitPreviews(int more)
    {
        std::unique_lock<std::mutex> guard(g_preview.lock);
        // The target is worked out under the lock that the wait releases, so no preview can slip
        // in unnoticed between the two. With 7 counted and 6 more wanted, it waits for 13, or
        // gives up after five seconds in all.
        int count = g_preview.count + more;
        return g_preview.changed.wait_for(guard, std::chrono::seconds(5), [&] { return g_preview.count >= count; });
    }
    // Takes messages out until GetLogMessage has no more to give.
    std::vector<std::string> logs()
    {
        std::vector<std::string> out;
        std::string text;
        while (endpoint->Messages().GetLogMessage(text))
            out.push_back(text);
        return out;
    }
    // Index of the first test device (after any real camera).
    unsigned firstTestDevice(size_t testDevices)
    {
        // Relies on test devices being listed last: one real camera and one scripted one make a
        // list of two, and the result is 1. The cameras must be registered before the call.
        return unsigned(AVCaptureDeviceDevicesWithMediaTypeVideo().size() - testDevices);
    }

    std::shared_ptr<RecordingEndPoint> endpoint;
    // The captures hold a pointer to this. They are locals of the test bodies, so they are gone
    // before the fixture is.
    IORV_VideoRender2 render;
};

TEST_F(VideoCaptureTest, ChoosesTheFirstFormatLargeEnoughAndItsFastestRate)
{
    struct Case {
        const char* what;
        std::vector<AVCaptureDeviceFormat> formats;
        int fps;
        int activeWidth;   // 0: no format chosen
        CMTime duration;
    } cases[] = {
        {"1280 x 720 listed after 320 x 240 serves 640 x 480",
         {{kCVPixelFormatType_422YpCbCr8, 320, 240, {k30}}, {kCVPixelFormatType_422YpCbCr8, 1280, 720, {k30}}}, 20,
         1280, CMTimeMake(1, 30)},
        {"a format without a usable rate runs at the configured rate",
         {{kCVPixelFormatType_422YpCbCr8, 640, 480, {kNoRate}}}, 15, 640, CMTimeMake(1, 15)},
        {"types the capture does not take are no candidates",
         {{OrvFourCC('j', 'p', 'e', 'g'), 1920, 1080, {k30}}, {kCVPixelFormatType_420YpCbCr8Planar, 800, 600, {k30}}},
         20, 800, CMTimeMake(1, 30)},
        {"no format large enough leaves the device's own", {{kCVPixelFormatType_422YpCbCr8, 320, 240, {k30}}}, 20, 0,
         CMTime{}},
    };
    // The endpoint is shared by all cases and its images pile up, while the camera and the capture
    // are new in each round.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto camera = std::make_shared<ScriptedCamera>("Scripted", c.formats);
        OrvSetTestCaptureDevices({camera});
        // Set before Start, because the choice of format depends on the size wanted here.
        endpoint->SetProperties(("r_image_width=640?r_image_height=480?r_image_fourcc=4?r_image_fps="
                                 + std::to_string(c.fps))
                                    .c_str());
        CORV_VideoCapture capture(endpoint, &render);
        ASSERT_TRUE(capture.Start(firstTestDevice(1)));
        EXPECT_EQ(capture.GetDeviceName(), "Scripted");
        std::optional<AVCaptureDeviceFormat> active = camera->activeFormat();
        if (c.activeWidth == 0) {
            EXPECT_FALSE(active.has_value());
        } else {
            ASSERT_TRUE(active.has_value());
            EXPECT_EQ(active->width, c.activeWidth);
            EXPECT_EQ(camera->activeVideoMinFrameDuration().value, c.duration.value);
            EXPECT_EQ(camera->activeVideoMinFrameDuration().timescale, c.duration.timescale);
            // The longest duration is held to the same timescale as the shortest: the rate is
            // pinned, not merely capped.
            EXPECT_EQ(camera->activeVideoMaxFrameDuration().timescale, c.duration.timescale);
        }
        // Frames come in the format chosen (the first one without a choice).
        size_t before = endpoint->taken().size();
        // Waits for the first new image, at most 200 times 10 ms, that is two seconds.
        for (int i = 0; i < 200 && endpoint->taken().size() == before; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        capture.Stop();
        EXPECT_FALSE(capture.IsRunning());
        std::vector<RecordingEndPoint::Image> images = endpoint->taken();
        ASSERT_GT(images.size(), before);
        // Without a choice, ScriptedCamera::readFrame draws its first listed format, so that is
        // the size to expect.
        const AVCaptureDeviceFormat& delivered = active.value_or(c.formats.front());
        EXPECT_EQ(images.back().width, unsigned(delivered.width));
        EXPECT_EQ(images.back().height, unsigned(delivered.height));
        EXPECT_EQ(images.back().format, fourcc_from_qtchroma(delivered.mediaSubType));
    }
}

TEST_F(VideoCaptureTest, StartFailsAndReleasesWhenNoCaptureCanBeSetUp)
{
    OrvSetTestCaptureDevices({});
    CORV_VideoCapture capture(endpoint, &render);
    // The index equal to the list's length is one past its end, so it names no device whether or
    // not the machine has a real camera.
    EXPECT_FALSE(capture.Start(unsigned(AVCaptureDeviceDevicesWithMediaTypeVideo().size())));
    EXPECT_FALSE(capture.IsRunning());
    std::vector<std::string> texts = logs();
    EXPECT_NE(std::find(texts.begin(), texts.end(),
                        "No video capture device was found, please check your connectors and drivers."),
              texts.end());
    EXPECT_FALSE(CORV_VideoCapture(nullptr, &render).Start(0));

    // Nothing was left behind: a camera that exists starts next.
    OrvSetTestCaptureDevices({std::make_shared<ScriptedCamera>("Scripted", std::vector<AVCaptureDeviceFormat>{
                                                                               {kCVPixelFormatType_422YpCbCr8, 640,
                                                                                480, {k30}}})});
    // The same capture object is used again, so the failed Start must not have left it in a state
    // that blocks a second one.
    EXPECT_TRUE(capture.Start(firstTestDevice(1)));
    EXPECT_TRUE(capture.IsRunning());
}

TEST_F(VideoCaptureTest, DeviceListHoldsTenNamesAtMost)
{
    std::vector<AVCaptureDeviceRef> twelve;
    for (int i = 0; i < 12; ++i)
        twelve.push_back(std::make_shared<ScriptedCamera>(
            "Camera " + std::to_string(i), std::vector<AVCaptureDeviceFormat>{{kCVPixelFormatType_422YpCbCr8, 64, 48, {k30}}}));
    OrvSetTestCaptureDevices(twelve);
    // Exactly as many strings as the list may fill; an eleventh name would be written past the
    // array.
    std::string names[10];
    CORV_VideoCapture capture(endpoint, &render);
    EXPECT_EQ(capture.GetVideoDeviceList(names), 10);
    // Real cameras come first and shift the test names, so the tenth name is known only on a
    // machine without any.
    if (firstTestDevice(12) == 0) {
        EXPECT_EQ(names[9], "Camera 9");
    }
}

TEST_F(VideoCaptureTest, MutedCameraPreviewsAndSendsNothing)
{
    setenv("ORV_TEST_CAMERA_SOURCES", "pattern", 1);
    endpoint->SetProperties("r_image_width=320?r_image_height=240?r_image_fourcc=4?r_image_fps=30");
    CORV_VideoCapture capture(endpoint, &render);
    // The pattern source comes from the environment, not from OrvSetTestCaptureDevices, and is
    // taken as the last entry of the list.
    ASSERT_TRUE(capture.Start(firstTestDevice(0) - 1));
    capture.SetMute(true);
    size_t before = endpoint->taken().size();
    // Six more previews show that frames kept flowing during the mute; without this wait, an empty
    // sender would prove nothing.
    ASSERT_TRUE(waitPreviews(6));
    EXPECT_LE(endpoint->taken().size(), before + 1); // at most the frame under way at the mute
    capture.SetMute(false);
    ASSERT_TRUE(waitPreviews(6));
    capture.Stop();
    // The pattern's frame counter reaches the sender in order.
    std::vector<RecordingEndPoint::Image> images = endpoint->taken();
    // Fewer than the six previews awaited after unmuting, which leaves some slack between the two
    // paths. The numbers must rise but need not be consecutive, since the mute leaves a gap.
    ASSERT_GE(images.size(), 4u);
    for (size_t i = 1; i < images.size(); ++i)
        EXPECT_GT(images[i].patternNumber, images[i - 1].patternNumber);
    std::lock_guard<std::mutex> guard(g_preview.lock);
    EXPECT_EQ(g_preview.channel, 0);
    EXPECT_EQ(g_preview.width, 320);
    EXPECT_EQ(g_preview.format, int(ORV_IMG_I420));
    EXPECT_GT(capture.GetLastImageTS(), 0);
}

TEST_F(VideoCaptureTest, PreviewFollowsFramesOfAnotherSizeAndTheTargetFormat)
{
    // Frames alternate between 640 x 480 (luma 60) and 1280 x 720 (luma 200
    // with a dark band 320 wide on the left), whatever the active format
    // says. The preview crops the large frame to x = 160 .. 1120: a sixth of
    // its width is dark; a scaler left over from the small frame would read
    // a half-dark corner instead.
    auto camera = std::make_shared<ScriptedCamera>(
        "Scripted", std::vector<AVCaptureDeviceFormat>{{kCVPixelFormatType_422YpCbCr8, 640, 480, {k30}}},
        [](const AVCaptureDeviceFormat&, unsigned n, std::vector<std::vector<uint8_t>>& storage, CVPixelBuffer& frame) {
            // Three frames of each size in turn: 0 to 2 are small, 3 to 5 large, 6 to 8 small
            // again.
            bool large = (n / 3) % 2 == 1;
            AVCaptureDeviceFormat format{kCVPixelFormatType_422YpCbCr8, large ? 1280 : 640, large ? 720 : 480, {}};
            ScriptedCamera::flat(format, large ? 200 : 60, storage, frame);
            for (int y = 0; large && y < 720; ++y) {
                // Rows are 2560 bytes long, two per pixel, and the luma of pixel x is at 2x + 1,
                // so the band covers the odd bytes 1 to 639.
                for (int x = 0; x < 320; ++x)
                    storage[0][size_t(y) * 2560 + 2 * size_t(x) + 1] = 30;
            }
            return true;
        });
    OrvSetTestCaptureDevices({camera});
    endpoint->SetProperties("r_image_width=320?r_image_height=240?r_image_fourcc=4");
    CORV_VideoCapture capture(endpoint, &render);
    ASSERT_TRUE(capture.Start(firstTestDevice(1)));
    bool sawDark = false, sawLight = false;
    for (int i = 0; i < 40 && !(sawDark && sawLight); ++i) {
        // More previews may arrive between this wait and the lock below, so the loop never assumes
        // which frame it sees and tells the size from the picture.
        ASSERT_TRUE(waitPreviews(1));
        std::lock_guard<std::mutex> guard(g_preview.lock);
        ASSERT_EQ(g_preview.luma.size(), 320u * 240u);
        const std::vector<uint8_t>& row = g_preview.luma;
        // The last pixel lies outside the band in both sizes: 60 means a small frame, 200 a large
        // one.
        if (std::abs(row.back() - 60) <= 1) {
            sawDark = true;
            EXPECT_NEAR(row[100], 60, 1);
        } else {
            sawLight = true;
            EXPECT_NEAR(row.back(), 200, 1);
            // The 960 cropped columns shrink to 320, three to one: column 20 comes from about x =
            // 160 + 60 = 220, inside the band that ends at 320, and column 100 from about x = 460,
            // beyond it.
            EXPECT_NEAR(row[20], 30, 1);  // inside the band's sixth
            EXPECT_NEAR(row[100], 200, 1); // beyond it
        }
    }
    EXPECT_TRUE(sawDark && sawLight);

    // A new target format takes effect at the next frame; 32-bit RGB
    // previews are mirrored (the default), so the large frame's dark band
    // shows on the right.
    endpoint->SetProperties("r_image_fourcc=11");
    bool sawMirrored = false;
    for (int i = 0; i < 40 && !sawMirrored; ++i) {
        ASSERT_TRUE(waitPreviews(1));
        std::lock_guard<std::mutex> guard(g_preview.lock);
        // Previews in the old format may still come first and are passed over.
        if (g_preview.format != ORV_IMG_BGRA)
            continue;
        // onPreview stores the first plane under this name whatever the format, so here it holds
        // packed pixels of four bytes.
        const std::vector<uint8_t>& bgra = g_preview.luma;
        ASSERT_EQ(bgra.size(), 4u * 320u * 240u);
        EXPECT_EQ(bgra[3], 255); // B, G, R, A
        if (bgra[4 * 100] > 150) { // a large frame: light in the middle
            // Mirrored, column 315 shows column 4 of the unmirrored picture, from about x = 172 in
            // the dark band; column 5 shows column 314, from about x = 1102 in the light part.
            EXPECT_LT(bgra[4 * 315], 60);
            EXPECT_GT(bgra[4 * 5], 150);
            sawMirrored = true;
        }
    }
    EXPECT_TRUE(sawMirrored);
    capture.Stop();
}

TEST_F(VideoCaptureTest, RgbaFormatsReachNeitherPath)
{
    OrvSetTestCaptureDevices({std::make_shared<ScriptedCamera>(
        "Scripted", std::vector<AVCaptureDeviceFormat>{{kCVPixelFormatType_32RGBA, 640, 480, {k30}}})});
    endpoint->SetProperties("r_image_width=640?r_image_height=480?r_image_fourcc=4");
    CORV_VideoCapture capture(endpoint, &render);
    ASSERT_TRUE(capture.Start(firstTestDevice(1)));
    // There is no event to wait for when nothing should arrive, so the camera gets a fixed time,
    // enough for up to 20 reads at 5 ms each.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    capture.Stop();
    EXPECT_TRUE(endpoint->taken().empty());
    std::lock_guard<std::mutex> guard(g_preview.lock);
    EXPECT_EQ(g_preview.count, 0);
}

// ------------------------------------------------------ against FFmpeg

std::string tempFolder()
{
    // mkdtemp writes the name it chose over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/orv_camera_XXXXXX";
    const char* folder = mkdtemp(pattern);
    return folder ? folder : "";
}

// A file that cannot be opened gives an empty vector, which the caller's size checks catch.
std::vector<uint8_t> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Peak signal-to-noise ratio in dB, from the mean squared difference of the bytes. Empty input or
// unequal sizes give 0, and equal data gives 99 in place of infinity. A mean squared difference of
// about 6.5 gives 10 * log10(65025 / 6.5), or 40 dB.
double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    if (a.size() != b.size() || a.empty())
        return 0;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i)
        sum += double(int(a[i]) - int(b[i])) * double(int(a[i]) - int(b[i]));
    if (sum == 0)
        return 99;
    return 10 * std::log10(255.0 * 255.0 / (sum / double(a.size())));
}

TEST_F(VideoCaptureTest, PreviewMatchesFfmpegScaler)
{
    ORV_REQUIRE_TOOLS("ffmpeg");
    std::string folder = tempFolder();
    ASSERT_FALSE(folder.empty());
    std::string source = folder + "/source.uyvy", expected = folder + "/expected.yuv";
    // A natural-looking 1280 x 720 "2vuy" frame, and FFmpeg's 640 x 480 of it:
    // the preview crops to 4:3 (960 x 720 from x = 160) before it scales.
    ASSERT_EQ(system(("ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=1280x720 -frames:v 1 -pix_fmt uyvy422 -f "
                      "rawvideo "
                      + source)
                         .c_str()),
              0);
    ASSERT_EQ(system(("ffmpeg -loglevel error -y -f rawvideo -pix_fmt uyvy422 -s 1280x720 -i " + source
                      + " -vf crop=960:720:160:0,scale=640:480 -sws_flags fast_bilinear -pix_fmt yuv420p -f rawvideo "
                      + expected)
                         .c_str()),
              0);
    std::vector<uint8_t> raw = readFile(source);
    std::vector<uint8_t> want = readFile(expected);
    ASSERT_EQ(raw.size(), 1280u * 720u * 2u);
    // yuv420p takes one and a half bytes per pixel: 307200 of luma and two chroma planes of 76800
    // each.
    ASSERT_EQ(want.size(), 640u * 480u * 3u / 2u);

    auto camera = std::make_shared<ScriptedCamera>(
        "FFmpeg frames",
        std::vector<AVCaptureDeviceFormat>{{kCVPixelFormatType_422YpCbCr8, 320, 240, {k30}},
                                           {kCVPixelFormatType_422YpCbCr8, 1280, 720, {k30}}},
        [&raw](const AVCaptureDeviceFormat& active, unsigned, std::vector<std::vector<uint8_t>>&, CVPixelBuffer& frame) {
            // Delivers nothing unless the capture has chosen the 1280 x 720 format, so a wrong
            // choice shows up as a wait that times out.
            if (active.width != 1280)
                return false;
            frame.pixelType = kCVPixelFormatType_422YpCbCr8;
            frame.width = 1280;
            frame.height = 720;
            frame.planeCount = 1;
            // Points straight into `raw`, which is declared before the capture and therefore
            // outlives it.
            frame.planes[0] = raw.data();
            frame.bytesPerRow[0] = 2560;
            return true;
        });
    OrvSetTestCaptureDevices({camera});
    endpoint->SetProperties("r_image_width=640?r_image_height=480?r_image_fourcc=4");
    CORV_VideoCapture capture(endpoint, &render);
    // FFmpeg's reference picture is not mirrored.
    capture.SetMirror(false);
    ASSERT_TRUE(capture.Start(firstTestDevice(1)));
    ASSERT_TRUE(waitPreviews(2));
    capture.Stop();
    std::lock_guard<std::mutex> guard(g_preview.lock);
    ASSERT_EQ(g_preview.width, 640);
    ASSERT_EQ(g_preview.height, 480);
    std::vector<uint8_t> got = g_preview.luma;
    // U and then V after the luma, the plane order of FFmpeg's raw yuv420p file, so the two can be
    // compared byte by byte.
    got.insert(got.end(), g_preview.chroma[0].begin(), g_preview.chroma[0].end());
    got.insert(got.end(), g_preview.chroma[1].begin(), g_preview.chroma[1].end());
    EXPECT_GE(psnr(got, want), 40.0);
    system(("rm -rf " + folder).c_str());
}

} // namespace
