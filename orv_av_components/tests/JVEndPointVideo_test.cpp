// The engine object's video: pictures put in for the sender (copied, scaled,
// MJPEG-decoded, or the background with the logo), the render threads'
// output of each channel, the JPEG snapshots, and a picture put into one
// endpoint coming out of the other's render output over loopback UDP.
#include "JVEndPoint.h"

#include "ImageResize.h"
#include "JVConnectionTestSupport.h"
#include "JVImage.h"
#include "JVVideoTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace orv::test;

namespace {

// Both sides are even, as TestPicture needs, and 352 is not a multiple of 64, so luma rows are
// padded in an input image with 64-byte strides. One I420 picture takes 352 x 288 x 3 / 2 = 152064
// bytes.
constexpr unsigned kW = 352, kH = 288;
// "r_bg_color" 2: blue, Y 135 in the planar ids.
constexpr uint8_t kBlueY = 135;

// Lets a test play the sender's thread: it puts a picture, checks that the wake-up event was set,
// and pulls the picture itself. No sender has to run, so the results do not depend on timing.
class VideoEndPoint : public CORV_JVEndPoint {
public:
    // Runs even after a test has called DeInit itself, so DeInit must accept being repeated.
    ~VideoEndPoint() override { DeInit(); }
    void Set(const std::string& properties) { EXPECT_EQ(SetProperties(properties.c_str()), 0) << properties; }
    // The sender's pull as its thread makes it: under the video input lock.
    bool Pull(uint8_t** planes, int* strides, unsigned width, unsigned height, int& keyFrame, int64_t& timestamp)
    {
        CORV_AutoLock lock(&m_videoInputLock);
        return OnReadVideoImage(planes, strides, width, height, keyFrame, timestamp);
    }
    // Looks at the event that a put sets for the sender.
    bool SenderWoken() { return m_videoEvent.Check(); }
    // Reading must also empty the queue: the refused-format test expects exactly one error after
    // each put in its loop.
    std::vector<std::string> Errors() { return QueuedErrors(Messages()); }
};

// An image of exactly its planes' size, so that a write past a plane shows
// under AddressSanitizer.
struct ExactImage {
    uint8_t* planes[3] = {};
    int strides[3] = {};
    unsigned width, height, format, size;
    // The allocator fills in the planes and strides and returns the number of bytes for all planes
    // together, which Bytes relies on.
    ExactImage(unsigned w, unsigned h, unsigned f) : width(w), height(h), format(f)
    {
        size = ORV_SenderImageAlloc(planes, strides, w, h, f);
    }
    ~ExactImage() { ORV_ImageFree(planes); }
    // The destructor frees the planes, so a copy would free them a second time.
    ExactImage(const ExactImage&) = delete;
    ExactImage& operator=(const ExactImage&) = delete;
    // Reads all planes in one run from planes[0], which works because they lie one after the other
    // without gaps.
    std::vector<uint8_t> Bytes() const { return {planes[0], planes[0] + size}; }
    // Picture `index`: a pattern that moves with it, for any size.
    void Paint(int index)
    {
        // Stops at the first null plane, so a packed format paints planes[0] alone. The inner loop
        // runs over stride bytes and not pixels, which covers 32-bit pictures too. In plane 0, row
        // 2, byte 5 of picture 1 is 30 + (2 + 5 + 3) = 40. In the third plane the sum can reach
        // 259 and wraps to 3, which does not matter for a pattern that is compared with itself.
        for (unsigned p = 0; p < 3 && planes[p]; ++p) {
            // The lower planes' rows are rounded up: a height of 289 gives 145, so the last odd
            // row is painted as well.
            const unsigned rows = p ? (height + 1) / 2 : height;
            for (unsigned r = 0; r < rows; ++r)
                for (int k = 0; k < strides[p]; ++k)
                    planes[p][r * strides[p] + k] = static_cast<uint8_t>(30 + p * 40 + (r + k + 3 * index) % 150);
        }
    }
    void Put(CORV_JVEndPoint& e) { e.PutInputVideoImage(planes, strides, width, height, format); }
};

// A test picture of the shared pattern in a contiguous I420 buffer.
struct TestPicture {
    // Owns the pixels that the plane pointers refer to, so it must not be copied and has to live
    // through the put. The offsets suit even sizes only: at 352 x 288 the chroma planes start at
    // 101376 and 126720. Odd sizes are tested with ExactImage.
    std::vector<uint8_t> bytes;
    uint8_t* planes[3];
    int strides[3];
    TestPicture(unsigned w, unsigned h, int index) : bytes(media_test::TestI420(int(w), int(h), index))
    {
        planes[0] = bytes.data();
        planes[1] = planes[0] + w * h;
        planes[2] = planes[1] + w * h / 4;
        strides[0] = int(w);
        strides[1] = strides[2] = int(w / 2);
    }
};

// Follows one picture from put to pull: nothing before the first put, then one successful pull for
// each put, with the same bytes and a time between the put and the pull.
TEST(JVEndPointVideoInput, PicturesReachTheSenderOncePerPut)
{
    VideoEndPoint e;
    e.Set("s_image_width=352?s_image_height=288?s_image_fourcc=4");
    ExactImage out(kW, kH, 4);
    // A value the endpoint does not write, so that the test can tell a key-frame request (1) from
    // a word left untouched (-1). The caller has to reset it, as is done below before the next
    // pull.
    int key = -1;
    int64_t ts = 0;
    EXPECT_FALSE(e.Pull(out.planes, out.strides, kW, kH, key, ts)) << "nothing put yet";
    EXPECT_FALSE(e.SenderWoken());

    TestPicture picture(kW, kH, 3);
    // Taken before the put, so that together with the clock after the pull it encloses the
    // picture's time.
    const int64_t before = CORV_Time::GetTimestamp();
    e.PutInputVideoImage(picture.planes, picture.strides, kW, kH, 4);
    EXPECT_TRUE(e.SenderWoken());
    ASSERT_TRUE(e.Pull(out.planes, out.strides, kW, kH, key, ts));
    EXPECT_EQ(out.Bytes(), picture.bytes);
    EXPECT_EQ(key, 1) << "the first picture of a source asks for a key frame";
    EXPECT_GE(ts, before);
    EXPECT_LE(ts, CORV_Time::GetTimestamp());
    key = -1;
    EXPECT_FALSE(e.Pull(out.planes, out.strides, kW, kH, key, ts)) << "second read without a put";

    e.PutInputVideoImage(picture.planes, picture.strides, kW, kH, 4);
    ASSERT_TRUE(e.Pull(out.planes, out.strides, kW, kH, key, ts));
    EXPECT_EQ(key, -1) << "later pictures leave the key-frame word alone";

    // Refused pulls.
    EXPECT_FALSE(e.Pull(nullptr, out.strides, kW, kH, key, ts));
    EXPECT_FALSE(e.Pull(out.planes, out.strides, 0, kH, key, ts));

    // While a movie is sent, camera pictures are not taken.
    e.Set("ms_enable_sender=1");
    // The put gives no result, so the pull has to show that the camera picture was dropped: it
    // looks for a movie picture and finds none.
    e.PutInputVideoImage(picture.planes, picture.strides, kW, kH, 4);
    EXPECT_FALSE(e.Pull(out.planes, out.strides, kW, kH, key, ts)) << "no movie picture";
}

// 32-bit pictures keep their content through the 64-byte strides of the
// input image (2560 bytes for 640 pixels, 2624 for 641), and pictures of
// changing sizes are each taken whole.
TEST(JVEndPointVideoInput, SizesAndFormats)
{
    // The sizes are chosen around the padding and rounding. 641 pixels of 4 bytes are 2564 bytes
    // and need padding to 2624 = 41 x 64, while 640 pixels fill 2560 = 40 x 64 exactly. 289 rows,
    // and 129 x 97, make the halved planes round up.
    struct Case {
        unsigned width, height, format;
    };
    for (const Case c : {Case{640, 480, 11}, Case{641, 480, 11}, Case{352, 288, 4}, Case{176, 144, 4},
                         Case{352, 289, 4}, Case{129, 97, 5}, Case{641, 480, 11}, Case{129, 97, 0}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " id " + std::to_string(c.format));
        // Sender size and put size are equal in each case, so nothing is scaled and the bytes can
        // be compared exactly.
        VideoEndPoint e;
        e.Set("s_image_width=" + std::to_string(c.width) + "?s_image_height=" + std::to_string(c.height) +
              "?s_image_fourcc=" + std::to_string(c.format));
        ExactImage in(c.width, c.height, c.format), out(c.width, c.height, c.format);
        // The second picture differs from the first, so a pull that returned the old content would
        // fail here.
        for (int i = 0; i < 2; ++i) {
            in.Paint(i);
            in.Put(e);
            int key = -1;
            int64_t ts = 0;
            ASSERT_TRUE(e.Pull(out.planes, out.strides, c.width, c.height, key, ts));
            EXPECT_EQ(out.Bytes(), in.Bytes());
        }
    }

    // One endpoint, alternating sizes: each put is taken at the sender's size.
    VideoEndPoint e;
    e.Set("s_image_width=352?s_image_height=288?s_image_fourcc=4");
    ExactImage out(kW, kH, 4);
    int key = -1;
    int64_t ts = 0;
    // The second round repeats both changes of size, large to small and back, on buffers that have
    // already been used.
    for (int round = 0; round < 2; ++round) {
        TestPicture large(kW, kH, round);
        e.PutInputVideoImage(large.planes, large.strides, kW, kH, 4);
        ASSERT_TRUE(e.Pull(out.planes, out.strides, kW, kH, key, ts));
        EXPECT_EQ(out.Bytes(), large.bytes);
        ExactImage small(176, 144, 4);
        // One value in all planes: scaling a flat picture keeps it flat, so the expected result is
        // known without a reference scaler.
        std::fill(small.planes[0], small.planes[0] + small.size, uint8_t{200});
        small.Put(e);
        ASSERT_TRUE(e.Pull(out.planes, out.strides, kW, kH, key, ts));
        // Index 50864 is row 144, column 176, the middle of the picture. The tolerance of 2 leaves
        // room for rounding in the scaler.
        EXPECT_NEAR(out.planes[0][kW * kH / 2 + kW / 2], 200, 2) << "scaled up";
    }
}

TEST(JVEndPointVideoInput, RefusedFormatsAndTheBackground)
{
    VideoEndPoint e;
    e.Set("s_image_width=352?s_image_height=288?s_image_fourcc=4?r_bg_color=2");
    ExactImage out(kW, kH, 4);
    int key = -1;
    int64_t ts = 0;
    for (unsigned format : {2u, 7u, 9u, 14u, 17u, 18u, 20u}) {
        // The same buffer is used for each id, so only the id given to the put varies.
        ExactImage yvyu(kW, kH, 2);
        e.PutInputVideoImage(yvyu.planes, yvyu.strides, kW, kH, format);
        // Comparing the whole list checks two things: the put reported its error, and it reported
        // it just once.
        EXPECT_EQ(e.Errors(), std::vector<std::string>{"InitInputVideoBuffer : invalid input format."}) << format;
        EXPECT_FALSE(e.Pull(out.planes, out.strides, kW, kH, key, ts)) << format;
    }

    // No picture: the background colour with the logo, sent as a frame.
    uint8_t* none[3] = {};
    int noStrides[3] = {};
    // Null planes are a request for the background and not an error, which the empty error list at
    // the end confirms.
    e.PutInputVideoImage(none, noStrides, kW, kH, 4);
    EXPECT_TRUE(e.SenderWoken());
    ASSERT_TRUE(e.Pull(out.planes, out.strides, kW, kH, key, ts));
    EXPECT_EQ(out.planes[0][0], kBlueY);
    // Index 50688 is the start of row 144. Both samples are on the left edge, clear of the logo.
    EXPECT_EQ(out.planes[0][kW * kH / 2], kBlueY);
    EXPECT_TRUE(e.Errors().empty());
}

// A camera's MJPEG frames are decoded into the input image; a raw camera
// that follows is taken raw again.
TEST(JVEndPointVideoInput, MjpegThenRaw)
{
    const TestPicture picture(kW, kH, 5);
    const auto raw = media_test::TempFile("mjpeg_source.yuv");
    const auto jpeg = media_test::TempFile("mjpeg_source.jpg");
    media_test::WriteFile(raw, picture.bytes);
    // Makes a single high-quality JPEG from the raw picture, so that little of the difference
    // measured below comes from the encoding.
    ASSERT_EQ(media_test::Run("ffmpeg -y -f rawvideo -pix_fmt yuv420p -s 352x288 -i " + raw.string() +
                              " -q:v 2 -frames:v 1 " + jpeg.string()),
              0);
    std::vector<uint8_t> data = media_test::ReadFile(jpeg);
    // Guards against an empty or cut-off file, which would make the decoding below fail for the
    // wrong reason.
    ASSERT_GT(data.size(), 100u);

    VideoEndPoint e;
    e.Set("s_image_width=352?s_image_height=288?s_image_fourcc=4");
    ExactImage out(kW, kH, 4);
    int key = -1;
    int64_t ts = 0;
    // The second round decodes with whatever the first one set up.
    for (int i = 0; i < 2; ++i) {
        uint8_t* planes[3] = {data.data(), nullptr, nullptr};
        // For format id 15 the first stride carries the length of the compressed data in bytes,
        // not the width of a row.
        int strides[3] = {static_cast<int>(data.size()), 0, 0};
        e.PutInputVideoImage(planes, strides, kW, kH, 15);
        ASSERT_TRUE(e.Pull(out.planes, out.strides, kW, kH, key, ts)) << i;
        // JPEG is lossy, so closeness is measured. out.size spans all three planes, which brings
        // chroma into the result.
        EXPECT_GE(media_test::Psnr(out.planes[0], picture.bytes.data(), out.size), 30.0);
    }
    // A bad length is not decoded.
    uint8_t* planes[3] = {data.data(), nullptr, nullptr};
    int negative[3] = {-5, 0, 0};
    e.PutInputVideoImage(planes, negative, kW, kH, 15);
    EXPECT_FALSE(e.Pull(out.planes, out.strides, kW, kH, key, ts));

    // Another picture than the JPEG's, compared exactly: leftovers of the decoded image, or a
    // lossy path still in use, would show.
    TestPicture next(kW, kH, 9);
    e.PutInputVideoImage(next.planes, next.strides, kW, kH, 4);
    ASSERT_TRUE(e.Pull(out.planes, out.strides, kW, kH, key, ts));
    EXPECT_EQ(out.Bytes(), next.bytes);
}

// ffprobe's width and height of a JPEG.
std::string JpegSize(const std::vector<uint8_t>& jpeg, const std::string& name)
{
    // The file stays in the temporary directory after the call; the loopback test decodes
    // receiver.jpg from there. The text returned keeps ffprobe's line end, so callers compare with
    // "352,288\n".
    const auto path = media_test::TempFile(name);
    media_test::WriteFile(path, jpeg);
    return media_test::Capture("ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0 " +
                               path.string());
}

// A refused snapshot returns 0, and a successful one the number of bytes written.
TEST(JVEndPointVideoSnapshots, SenderAndRefusals)
{
    VideoEndPoint e;
    // Snapshots have a size of their own: both inputs below, 352 x 288 and 129 x 97, must come out
    // as 176 x 144.
    e.Set("sshot_width=176?sshot_height=144");
    std::vector<uint8_t> jpeg(256 * 1024);
    EXPECT_EQ(e.GetSenderSnapshot(jpeg.data(), int(jpeg.size())), 0) << "no input image";
    EXPECT_EQ(e.GetReceiverSnapshot(0, jpeg.data(), int(jpeg.size()), false), 0) << "no receiver";
    EXPECT_EQ(e.GetReceiverSnapshot(20, jpeg.data(), int(jpeg.size()), false), 0);
    EXPECT_EQ(e.GetReceiverSnapshot(0, nullptr, 100, false), 0);

    // The u suffixes give both pairs the same type, which the braced list needs.
    for (const auto& [w, h] : {std::pair{kW, kH}, std::pair{129u, 97u}}) {
        ExactImage in(w, h, 4);
        in.Paint(1);
        in.Put(e);
        const int length = e.GetSenderSnapshot(jpeg.data(), int(jpeg.size()));
        ASSERT_GT(length, 0);
        // Only the first `length` bytes belong to this JPEG; the rest of the buffer is unused or
        // left from the round before.
        EXPECT_EQ(JpegSize({jpeg.begin(), jpeg.begin() + length}, "sender.jpg"), "176,144\n");
        EXPECT_EQ(e.GetSenderSnapshot(nullptr, 100), 0);
    }
}

// The render output without a received picture: channels outside the
// conference and silent channels give the background, at any size.
TEST(JVEndPointVideoOutput, BackgroundWithoutPictures)
{
    // conference_channels=2 admits channels 0 and 1, so 3 and 25 are outside. The requested size
    // often differs from the configured 129 x 97, and the background has to fill the requested
    // one.
    struct Case {
        unsigned channel, width, height;
        bool inConference;
    };
    for (const Case c : {Case{3, kW, kH, false}, Case{25, kW, kH, false}, Case{1, kW, kH, true},
                         Case{1, 129, 97, true}, Case{0, 352, 289, true}, Case{3, 129, 97, false}}) {
        SCOPED_TRACE(std::to_string(c.channel) + " " + std::to_string(c.width) + "x" + std::to_string(c.height));
        VideoEndPoint e;
        e.Set("conference_channels=2?r_image_width=129?r_image_height=97?r_image_fourcc=4?r_bg_color=2");
        ExactImage out(c.width, c.height, 4);
        long long ts = -1;
        // False means that no received picture was shown, not that the image was left alone: the
        // background is written all the same.
        EXPECT_FALSE(e.GetOutputVideoImage(c.channel, out.planes, out.strides, c.width, c.height, ts));
        EXPECT_EQ(out.planes[0][0], kBlueY);
        // The last luma pixel, 12512 for 129 x 97. Together with the first one it shows that the
        // fill reaches the end of the plane, while ExactImage exposes a write beyond it.
        EXPECT_EQ(out.planes[0][out.width * out.height - 1], kBlueY);
        // Only a channel of the conference gets an output buffer; asking for one outside it must
        // not allocate any.
        EXPECT_EQ(e.GetOutputVideoBufferSize() != 0, c.inConference);
    }
    VideoEndPoint e;
    uint8_t* none[3] = {};
    int strides[3] = {};
    long long ts = 0;
    EXPECT_FALSE(e.GetOutputVideoImage(0, none, strides, kW, kH, ts));
    e.Set("r_image_width=352?r_image_height=288?r_image_fourcc=11");
    e.initOutputVideoBuffer(0);
    // Format 11 takes 4 bytes per pixel, so a row is 352 x 4 = 1408 bytes, with 288 rows.
    EXPECT_EQ(e.GetOutputVideoBufferSize(), 1408 * 288);
    // Called twice on purpose, and a third time by the destructor: each repeat must find nothing
    // left to release.
    e.DeInit();
    e.DeInit();
}

// ------------------------------------------------------------ two endpoints

// The receiving side's render thread, pulling channel 0 every 10 ms.
struct Render {
    // Keeps a reference only, so the endpoint must outlive it. The pulling happens in the thread
    // of the test that calls Pictures.
    explicit Render(VideoEndPoint& endpoint) : e(endpoint) {}
    VideoEndPoint& e;
    ExactImage image{kW, kH, 4};
    std::vector<uint8_t> last;
    int64_t lastTimestamp = 0;

    // Pulls until `count` new pictures came or the time ran out; the number
    // that came.
    int Pictures(int count, std::chrono::milliseconds within)
    {
        // After a picture the loop asks again at once, so a backlog is drained without delay; it
        // sleeps only when nothing new came. A result below `count` means that the time ran out.
        int got = 0;
        const auto end = std::chrono::steady_clock::now() + within;
        while (got < count && std::chrono::steady_clock::now() < end) {
            long long ts = 0;
            if (e.GetOutputVideoImage(0, image.planes, image.strides, kW, kH, ts)) {
                ++got;
                // Copied only when a real picture came. `image` is also overwritten by the
                // background, so `last` is what still holds the latest picture once the channel
                // has gone silent.
                last = image.Bytes();
                lastTimestamp = ts;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        return got;
    }
};

// The sending side's camera: test pictures at 20 per second, remembering
// each picture's time as the receiver will see it (the RTP timestamp).
struct Camera {
    // Refers to the endpoint from its own thread, so it has to be destroyed first; the tests
    // declare it after the sender for that.
    explicit Camera(VideoEndPoint& endpoint) : e(endpoint) {}
    // Joins the thread if a test leaves early through a failed assertion; destroying a joinable
    // std::thread would end the program.
    ~Camera() { Stop(); }
    VideoEndPoint& e;
    // Written by the test's thread and read by the camera's, hence atomic.
    std::atomic<bool> stop{false};
    std::mutex lock;
    // Shared by the camera thread, which adds entries, and by IndexAt in the test's thread; `lock`
    // guards it.
    std::map<int64_t, int> indexByTime;
    std::thread thread;

    void Start()
    {
        // Reset here so that the camera can be started again after Stop. Picture numbers then
        // begin at 0 again, while the entries of the first run stay in the map under their earlier
        // times.
        stop = false;
        thread = std::thread([this] {
            for (int i = 0; !stop; ++i) {
                TestPicture picture(kW, kH, i);
                {
                    // Held over both steps, and the entry is made before the put, so a picture
                    // that arrives quickly is already in the map when it is looked up.
                    std::lock_guard guard(lock);
                    // Cut to the 32 bits of an RTP timestamp, with the lowest bit cleared: a time
                    // ending in 1001 is stored as 1000. IndexAt searches in steps of 2 for this
                    // reason.
                    indexByTime[static_cast<uint32_t>(CORV_Time::GetTimestamp()) & ~1u] = i;
                    e.PutInputVideoImage(picture.planes, picture.strides, kW, kH, 4);
                }
                // 50 ms matches s_image_fps=20; the time for making the picture comes on top, so
                // the real rate is slightly lower.
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
    }
    void Stop()
    {
        // The flag is set before the join, or the join would wait forever. The joinable check
        // makes a second Stop harmless, such as the destructor's after a test's own.
        stop = true;
        if (thread.joinable())
            thread.join();
    }
    // The picture sent at an RTP timestamp (a millisecond either way).
    int IndexAt(int64_t ts)
    {
        std::lock_guard guard(lock);
        // The endpoint stamps the picture slightly later than the camera does. If the camera read
        // 1001 and stored 1000 while the endpoint read 1002, the receiver reports 1002 and the
        // step of -2 finds the entry. The exact time is tried first.
        for (int64_t d : {0, -2, 2})
            if (auto it = indexByTime.find(ts + d); it != indexByTime.end())
                return it->second;
        return -1;
    }
};

// Creates the sent picture again from its index instead of storing each one. An unknown timestamp
// gives 0 dB and so counts as a bad picture.
double PsnrToSent(Camera& camera, const Render& render)
{
    const int index = camera.IndexAt(render.lastTimestamp);
    if (index < 0)
        return 0;
    const auto sent = media_test::TestI420(kW, kH, index);
    return media_test::Psnr(render.last.data(), sent.data(), sent.size());
}

TEST(JVEndPointVideoLoopback, PicturesComeOutOfTheOtherEndpoint)
{
    // Counted before any endpoint exists. The inner block destroys them all before the count is
    // repeated, so a thread that outlives DeInit shows up at the end.
    const int threadsBefore = ThreadCount();
    {
        const uint16_t port = FreeEvenUdpPort();
        const std::string common = "video_codec_idx=6?s_image_width=352?s_image_height=288?s_image_fourcc=4"
                                   "?s_image_fps=20?video_bitrate=1500?r_image_width=352?r_image_height=288"
                                   "?r_image_fourcc=4?r_image_fps=20?r_bg_color=2?sshot_width=352?sshot_height=288";
        VideoEndPoint receiver;
        receiver.Set(common + "?conference_channels=2?r_local_address=127.0.0.1?r_local_port=1 " +
                     std::to_string(port));
        // The receiver is started first, so that the sender's opening key frame finds an open
        // port.
        receiver.RunJoviraVideoReceiver(0);
        VideoEndPoint sender;
        sender.Set(common + "?s_dest_address=127.0.0.1?s_dest_port=" + std::to_string(port));
        sender.RunJoviraVideoSender();

        Camera camera{sender};
        Render render{receiver};
        camera.Start();
        // Ten good pictures are required, but not ten in a row: a lost, unmatched or poor one
        // costs one of the 40 attempts, each waiting up to a second. This keeps a slow machine
        // from failing the test.
        int good = 0;
        for (int i = 0; i < 40 && good < 10; ++i)
            if (render.Pictures(1, std::chrono::seconds(1)) == 1)
                good += PsnrToSent(camera, render) >= 30.0;
        EXPECT_GE(good, 10);

        // Silence: after a second the render output turns to the background,
        // while the channel's picture stays for the snapshot.
        camera.Stop();
        // The count of 1000 is out of reach in 300 ms, so the call uses its whole time and leaves
        // the final picture in `last`.
        render.Pictures(1000, std::chrono::milliseconds(300)); // what is still buffered
        const std::vector<uint8_t> lastPicture = render.last;
        // Longer than the one second after which the output turns to the background.
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        long long ts = 0;
        EXPECT_FALSE(receiver.GetOutputVideoImage(0, render.image.planes, render.image.strides, kW, kH, ts));
        EXPECT_EQ(render.image.planes[0][0], kBlueY);
        EXPECT_EQ(render.image.planes[0][kW * kH - 1], kBlueY);

        std::vector<uint8_t> jpeg(512 * 1024);
        // Taken after the output has changed to the background, which is what makes the comparison
        // with lastPicture meaningful.
        const int length = receiver.GetReceiverSnapshot(0, jpeg.data(), int(jpeg.size()), false);
        ASSERT_GT(length, 0);
        jpeg.resize(size_t(length));
        // This call also writes receiver.jpg, which the decoding below reads, so it has to come
        // first.
        EXPECT_EQ(JpegSize(jpeg, "receiver.jpg"), "352,288\n");
        const auto decoded = media_test::TempFile("receiver.yuv");
        ASSERT_EQ(media_test::Run("ffmpeg -y -i " + media_test::TempFile("receiver.jpg").string() +
                                  " -f rawvideo -pix_fmt yuv420p " + decoded.string()),
                  0);
        const auto snapshot = media_test::ReadFile(decoded);
        ASSERT_EQ(snapshot.size(), lastPicture.size());
        EXPECT_GE(media_test::Psnr(snapshot.data(), lastPicture.data(), snapshot.size()), 30.0)
            << "the channel's last picture, not the background";

        // The host changes the sender's format while it runs: the sender's
        // image keeps the layout it was set up with.
        sender.Set("s_image_fourcc=11");
        // The camera goes on putting format 4 pictures although the property now says 11. They can
        // match the sent ones only if the running sender still uses its first layout.
        camera.Start();
        good = 0;
        for (int i = 0; i < 40 && good < 5; ++i)
            if (render.Pictures(1, std::chrono::seconds(1)) == 1)
                good += PsnrToSent(camera, render) >= 30.0;
        EXPECT_GE(good, 5) << "pictures come back after the silence";
        camera.Stop();
        sender.DeInit();
        receiver.DeInit();
    }
    // Checked outside the block, when the camera and both endpoints are gone.
    EXPECT_EQ(ThreadCount(), threadsBefore);
}

// A 32-bit RGB channel's snapshot, mirrored on request for the own camera's
// preview: the mirrored JPEG is the plain one flipped left to right.
TEST(JVEndPointVideoLoopback, MirroredReceiverSnapshot)
{
    const uint16_t port = FreeEvenUdpPort();
    const std::string common = "video_codec_idx=6?s_image_width=352?s_image_height=288?s_image_fourcc=4"
                               "?s_image_fps=20?video_bitrate=1500?r_image_width=352?r_image_height=288"
                               "?r_image_fourcc=11?r_image_fps=20?sshot_width=352?sshot_height=288";
    VideoEndPoint receiver;
    receiver.Set(common + "?conference_channels=2?r_local_address=127.0.0.1?r_local_port=1 " +
                 std::to_string(port));
    receiver.RunJoviraVideoReceiver(0);
    VideoEndPoint sender;
    sender.Set(common + "?s_dest_address=127.0.0.1?s_dest_port=" + std::to_string(port));
    sender.RunJoviraVideoSender();

    TestPicture picture(kW, kH, 7);
    // Format 11, as in r_image_fourcc, so the snapshot has to be made from a 32-bit picture.
    ExactImage shown(kW, kH, 11);
    bool arrived = false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    // The same picture is put again every 50 ms until one comes out, so a lost or late one does
    // not decide the test. Three seconds is the limit, and `arrived` then stays false.
    while (!arrived && std::chrono::steady_clock::now() < end) {
        sender.PutInputVideoImage(picture.planes, picture.strides, kW, kH, 4);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        long long ts = 0;
        arrived = receiver.GetOutputVideoImage(0, shown.planes, shown.strides, kW, kH, ts);
    }
    ASSERT_TRUE(arrived);

    // Both snapshots as decoded luma.
    auto snapshot = [&](bool mirror, const std::string& name) {
        std::vector<uint8_t> jpeg(512 * 1024);
        const int length = receiver.GetReceiverSnapshot(0, jpeg.data(), int(jpeg.size()), mirror);
        EXPECT_GT(length, 0);
        // A failed EXPECT does not leave the lambda, so a negative length must not reach the
        // conversion to size_t, where it would become an enormous size.
        jpeg.resize(size_t(std::max(length, 0)));
        const auto path = media_test::TempFile(name + ".jpg");
        const auto raw = media_test::TempFile(name + ".gray");
        media_test::WriteFile(path, jpeg);
        // Gray output holds one byte per pixel, 101376 in all, without chroma planes or row
        // padding, so a pixel's index is simply r * kW + c.
        EXPECT_EQ(media_test::Run("ffmpeg -y -i " + path.string() + " -f rawvideo -pix_fmt gray " + raw.string()), 0);
        return media_test::ReadFile(raw);
    };
    // The sender gets no further pictures and the one sent was still, so both snapshots show the
    // same content and differ only in the mirroring.
    const auto plain = snapshot(false, "plain");
    const auto mirrored = snapshot(true, "mirrored");
    ASSERT_EQ(plain.size(), size_t{kW} * kH);
    ASSERT_EQ(mirrored.size(), plain.size());
    std::vector<uint8_t> flipped(plain.size());
    // Column c takes the pixel from column 351 - c of the same row: 0 from 351, 1 from 350.
    for (unsigned r = 0; r < kH; ++r)
        for (unsigned c = 0; c < kW; ++c)
            flipped[r * kW + c] = plain[r * kW + (kW - 1 - c)];
    // The two JPEGs were compressed separately, so their bytes can differ slightly even when the
    // mirroring is exact.
    EXPECT_GE(media_test::Psnr(mirrored.data(), flipped.data(), flipped.size()), 30.0);
    // The counter-check: with a nearly symmetric picture, a snapshot that ignored the mirror flag
    // could pass the comparison above.
    EXPECT_LT(media_test::Psnr(mirrored.data(), plain.data(), plain.size()), 25.0) << "the picture is not symmetric";
}

} // namespace
