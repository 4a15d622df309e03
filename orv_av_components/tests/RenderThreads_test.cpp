// The render threads against an endpoint that hands out numbered pictures.
#include "ORV_RenderThreads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

// Every image asked for is a new one: its bytes are its number; the whole
// gap-free image is written, as a decoder does, so a short buffer shows
// under AddressSanitizer.
class PictureEndPoint : public CORV_EndPointBase {
public:
    // The test sets this flag while a render thread may be reading it, hence the atomic; the
    // picture counter is shared the same way.
    std::atomic<bool> full{false};
    std::atomic<int> pictures{0};
    bool gradient = false; // set before a thread starts

    bool GetOutputVideoImage(unsigned, unsigned char** planes, int* strides, unsigned width,
                             unsigned height, long long& timestamp) override
    {
        // The first picture is number 1, so a delivered byte of 0 never comes from an early
        // picture. memset keeps the low 8 bits, so the numbers repeat after 256 pictures.
        const int n = ++pictures;
        // In an image 8 pixels wide the first pixel's bytes are 0 and the last one's 7, so the
        // first byte of a delivered row tells whether it was mirrored.
        if (gradient) {
            // 32-bit pixels whose bytes are their column.
            for (unsigned r = 0; r < height; ++r)
                for (unsigned x = 0; x < 4 * width; ++x)
                    planes[0][r * static_cast<unsigned>(strides[0]) + x] = static_cast<unsigned char>(x / 4);
            timestamp = CORV_Time::GetTimestamp();
            return true;
        }
        // Chroma sizes are rounded up: 129 x 97 has chroma planes of 65 x 49. Rounding down would
        // leave the last column and row unwritten.
        const unsigned cw = (width + 1) / 2;
        const unsigned ch = (height + 1) / 2;
        for (unsigned r = 0; r < height; ++r)
            std::memset(planes[0] + r * static_cast<unsigned>(strides[0]), n, width);
        for (unsigned p = 1; p < 3; ++p)
            for (unsigned r = 0; r < ch; ++r)
                std::memset(planes[p] + r * static_cast<unsigned>(strides[p]), n, cw);
        timestamp = CORV_Time::GetTimestamp();
        return true;
    }
    bool IsVideoBufferFull(unsigned) override { return full.load(); }
    // Fills the whole image through the first plane pointer, which relies on the planes lying in
    // one block of size bytes. The value is the channel plus one, so no channel gives 0.
    bool GetOutputRLVideoImage(unsigned channel, unsigned char** planes, int*, unsigned size) override
    {
        std::memset(planes[0], static_cast<int>(channel + 1), size);
        return true;
    }
};

// One call of the render callback. The image isn't kept, just the first byte of its first plane,
// which is enough to tell pictures or mirroring apart.
struct Delivery {
    int channel;
    int width;
    int height;
    int format;
    unsigned char first;
    long long time;
};

// Guards g_deliveries, which render threads append to while the test reads or clears it.
std::mutex g_lock;
std::vector<Delivery> g_deliveries;

void Record(int channel, unsigned char** planes, int*, int width, int height, int format)
{
    std::lock_guard lock(g_lock);
    g_deliveries.push_back({channel, width, height, format, planes[0][0], CORV_Time::GetTimestamp()});
}

// Returns a copy taken under the lock, so a test can go through it while the threads keep
// delivering.
std::vector<Delivery> Deliveries()
{
    std::lock_guard lock(g_lock);
    return g_deliveries;
}

void ClearDeliveries()
{
    std::lock_guard lock(g_lock);
    g_deliveries.clear();
}

std::shared_ptr<PictureEndPoint> MakeEndPoint(const std::string& settings)
{
    auto ep = std::make_shared<PictureEndPoint>();
    EXPECT_EQ(ep->SetProperties(settings.c_str()), 0) << settings;
    return ep;
}

// Tests hand the address of record to their threads. Those are locals of the test body, so they
// are destroyed before the fixture and its record.
class RenderThreads : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The list is global and would otherwise still hold what an earlier test delivered.
        ClearDeliveries();
        record.OnRender = Record;
    }
    IORV_VideoRender2 record;
};

} // namespace

// The period is 1000 ms divided by the rate, cut to whole milliseconds: 30 gives 33. Both 0 and -5
// count as 20 and give 50.
TEST(RenderPeriod, ARateOfZeroOrLessIsTakenAs20)
{
    struct Case {
        int fps;
        long long period;
    } cases[] = {{20, 50}, {10, 100}, {1, 1000}, {0, 50}, {-5, 50}, {30, 33}};
    for (const auto& c : cases)
        EXPECT_EQ(ORV_RenderPeriod(c.fps), c.period) << c.fps;
}

TEST_F(RenderThreads, AFormatWithoutBufferNeverStarts)
{
    for (int format : {20, 7, 15, 18}) {
        auto ep = MakeEndPoint("r_image_width=64?r_image_height=48?r_image_fourcc=" + std::to_string(format));
        CORV_VideoRenderThread thread(0, ep, nullptr, &record);
        // With the clear flag lifted, the silence checked below can't be put down to that flag.
        thread.SetClear(false);
        EXPECT_FALSE(thread.HasBuffer()) << format;
        EXPECT_FALSE(thread.IsRunning()) << format;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    EXPECT_TRUE(Deliveries().empty());
}

// At 50 pictures a second the period is 20 ms, so several pictures are fetched in the first 150
// ms, yet none may reach the callback. The odd size also takes the rounded-up chroma planes
// through the thread.
TEST_F(RenderThreads, NothingIsDeliveredUntilTheClearFlagGoes)
{
    auto ep = MakeEndPoint("r_image_width=129?r_image_height=97?r_image_fourcc=4?r_image_fps=50");
    CORV_VideoRenderThread thread(2, ep, nullptr, &record);
    ASSERT_TRUE(thread.IsRunning());
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_TRUE(Deliveries().empty());
    EXPECT_GT(ep->pictures.load(), 0) << "images are fetched meanwhile";
    thread.SetClear(false);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto got = Deliveries();
    ASSERT_FALSE(got.empty());
    // Port 2 is reported as channel 3: the callback counts channels from 1.
    EXPECT_EQ(got.back().channel, 3);
    EXPECT_EQ(got.back().width, 129);
    EXPECT_EQ(got.back().height, 97);
    EXPECT_EQ(got.back().format, 4);
}

TEST_F(RenderThreads, AFullReceiveBufferHalvesThePeriod)
{
    auto ep = MakeEndPoint("r_image_width=32?r_image_height=32?r_image_fourcc=4?r_image_fps=20");
    auto rate = [&](bool full) {
        // Set before the thread is made, so the whole measured second runs with one state of the
        // buffer.
        ep->full = full;
        ClearDeliveries();
        CORV_VideoRenderThread thread(0, ep, nullptr, &record);
        // The nominal period reads 50 in both runs; the halving shows in the number of deliveries
        // alone.
        EXPECT_EQ(thread.Period(), 50);
        thread.SetClear(false);
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        thread.Stop();
        return Deliveries().size();
    };
    const auto normal = rate(false);
    const auto halved = rate(true);
    // One second at 50 ms gives 20 deliveries and at 25 ms gives 40. The margin is a fifth of
    // each, for scheduling delays.
    EXPECT_NEAR(static_cast<double>(normal), 20.0, 4.0);
    EXPECT_NEAR(static_cast<double>(halved), 40.0, 8.0);
}

TEST_F(RenderThreads, TheCopyOutRefusesAShortBuffer)
{
    auto ep = MakeEndPoint("r_image_width=352?r_image_height=289?r_image_fourcc=4?r_image_fps=50");
    CORV_VideoRenderThread thread(0, ep, nullptr, &record);
    // The height is odd, so each chroma plane has 145 rows: 101728 luma bytes and 2 x 25520 chroma
    // bytes make 152768.
    const unsigned size = 352 * 289 + 2 * 176 * 145;
    // One byte more than the image, all 0xEE, so that a write past the end or a write by a refused
    // call can be seen.
    std::vector<unsigned char> out(size + 1, 0xEE);
    EXPECT_FALSE(thread.GetOutputVideoImage(out.data(), size - 1));
    EXPECT_EQ(out[0], 0xEE);
    // A null buffer of the right size is accepted, with nothing to copy into.
    EXPECT_TRUE(thread.GetOutputVideoImage(nullptr, size));
    // Leaves time for a first picture at a period of 20 ms. The clear flag is never lifted here,
    // so copying out works while deliveries are held back.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(thread.GetOutputVideoImage(out.data(), size + 1));
    // Picture numbers are still far below 0xEE (238) after 100 ms, so a byte that differs means it
    // was copied.
    EXPECT_NE(out[0], 0xEE);
    EXPECT_EQ(out[size - 1], out[0]) << "the last chroma row is the picture's too";
    EXPECT_EQ(out[size], 0xEE) << "nothing past the image";
}

TEST_F(RenderThreads, ReceiverLightWaitsPerChannelAndSkipsWithoutChannels)
{
    auto none = MakeEndPoint("rl_channels=0?rl_image_width=32?rl_image_height=24?rl_image_fourcc=4");
    CORV_VideoRLRenderThread idle(none, &record);
    EXPECT_FALSE(idle.IsRunning()) << "no channel, no thread";
    EXPECT_TRUE(idle.IsBufferCleared(1));

    auto ep = MakeEndPoint("rl_channels=4?rl_image_width=32?rl_image_height=24?rl_image_fourcc=4");
    CORV_VideoRLRenderThread rl(ep, &record);
    EXPECT_TRUE(rl.IsRunning());
    EXPECT_EQ(rl.WaitTime(), 250);
    // Must be asked before channel 1 is first delivered, since a delivery resets its flag, as the
    // end of the test checks.
    EXPECT_TRUE(rl.IsBufferCleared(1)) << "channel 1 starts cleared";
    EXPECT_FALSE(rl.IsBufferCleared(2));
    EXPECT_TRUE(rl.IsBufferCleared(5)) << "above rl_channels";
    unsigned char jpeg[8192];
    // No snapshot is made for channel 0, for a channel above the four or for a null buffer; each
    // returns 0. Channel 2 gives one without having its window cleared.
    EXPECT_EQ(rl.GetSnapshot(0, jpeg, sizeof jpeg), 0);
    EXPECT_EQ(rl.GetSnapshot(5, jpeg, sizeof jpeg), 0);
    EXPECT_EQ(rl.GetSnapshot(1, nullptr, sizeof jpeg), 0);
    EXPECT_GT(rl.GetSnapshot(2, jpeg, sizeof jpeg), 0);

    rl.ClearWindow(3, true);
    // Four channels at 250 ms take one second a round, so 1600 ms covers a full one. Some channels
    // come up twice, which the set below evens out.
    std::this_thread::sleep_for(std::chrono::milliseconds(1600));
    auto got = Deliveries();
    std::set<int> channels;
    for (const auto& d : got)
        channels.insert(d.channel);
    EXPECT_EQ(channels, (std::set<int>{1, 2, 4})) << "channel 3's window is cleared";
    EXPECT_FALSE(rl.IsBufferCleared(1)) << "a delivered picture clears the flag";
}

// The deliveries are cleared after Stop, so whatever is found at the end was delivered by the
// second Run.
TEST_F(RenderThreads, ReceiverLightRendersAgainAfterAPause)
{
    auto ep = MakeEndPoint("rl_channels=2?rl_image_width=16?rl_image_height=16?rl_image_fourcc=11");
    CORV_VideoRLRenderThread rl(ep, &record);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    rl.Stop();
    ClearDeliveries();
    ASSERT_TRUE(rl.Run());
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    EXPECT_FALSE(Deliveries().empty()) << "the stop event of the pause was left set";
}

// Mirroring needs the self-view port, the sender property at 0 and a suitable format: 11 and 13
// are mirrored, 10 is not. Each later row changes one of these conditions and expects the
// unmirrored 0 instead of 7.
TEST_F(RenderThreads, TheSelfViewIsMirroredUnlessAMovieIsSent)
{
    struct Case {
        const char* settings;
        bool selfView;
        unsigned char firstByte;
    } cases[] = {
        {"r_image_fourcc=11?ms_enable_sender=0", true, 7},
        {"r_image_fourcc=13?ms_enable_sender=0", true, 7},
        {"r_image_fourcc=11?ms_enable_sender=0", false, 0},
        {"r_image_fourcc=11?ms_enable_sender=1", true, 0},
        {"r_image_fourcc=10?ms_enable_sender=0", true, 0},
    };
    for (const auto& c : cases) {
        auto ep = MakeEndPoint(std::string("r_image_width=8?r_image_height=2?r_image_fps=50?") + c.settings);
        ep->gradient = true;
        ClearDeliveries();
        CORV_VideoRenderThread thread(0, ep, nullptr, &record);
        // The port is set before the clear flag is lifted, so no picture is delivered ahead of it.
        if (c.selfView)
            thread.SetSelfViewPort(thread.Port());
        thread.SetClear(false);
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        thread.Stop();
        const auto got = Deliveries();
        ASSERT_FALSE(got.empty()) << c.settings;
        EXPECT_EQ(got.back().first, c.firstByte) << c.settings << " self-view " << c.selfView;
    }
}

namespace {

// A received shared screen of a settable size and format: filled with its
// picture number when asked at that size, else only its size reported.
class ScreenEndPoint : public CORV_EndPointBase {
public:
    // The test changes size and format while the render thread reads them, hence the atomics.
    std::atomic<unsigned> width{64};
    std::atomic<unsigned> height{48};
    std::atomic<unsigned> format{11};
    std::atomic<int> pictures{0};

    bool GetScreenImage(unsigned char** planes, int* strides, unsigned& w, unsigned& h,
                        unsigned& f) override
    {
        // A mismatch hands back the actual size and format and returns false; the caller has to
        // make a fitting buffer and ask again. Such a call isn't counted in pictures, so a rising
        // count means that whole images were accepted.
        if (w != width || h != height || f != format) {
            w = width;
            h = height;
            f = format;
            return false;
        }
        const int n = ++pictures;
        std::memset(planes[0], n, static_cast<size_t>(strides[0]) * h);
        return true;
    }
    void GetScreenMousePosition(unsigned short& x, unsigned short& y) override
    {
        x = 5;
        y = 7;
    }
    // Log texts that contain `part`, taken off the queue.
    int CountLogs(const std::string& part)
    {
        // Empties the queue whether or not a text matches, so each message is counted at most
        // once. An empty part is found in every text, and CountLogs("") thus serves to discard
        // what is waiting.
        int n = 0;
        for (std::string text; Messages().GetLogMessage(text);)
            n += text.find(part) != std::string::npos;
        return n;
    }
};

// The callbacks write these on the render thread while the test polls them.
std::atomic<int> g_resizes{0};
std::atomic<int> g_resizeWidth{0};
std::atomic<int> g_screenRenders{0};
std::atomic<int> g_screenMouse{0};

void OnScreenResize(int width, int)
{
    // The width is stored before the count goes up, so a reader that sees the new count sees the
    // width too.
    g_resizeWidth = width;
    ++g_resizes;
}

void OnScreenRender(unsigned char**, int*, int width, int, int, unsigned short x, unsigned short y)
{
    // A render counts if its width is that of the last resize, so a picture delivered ahead of its
    // resize call would not be counted.
    if (width == g_resizeWidth.load())
        ++g_screenRenders;
    // Packs both coordinates into one number: 5 and 7 give 5007.
    g_screenMouse = x * 1000 + y;
}

// Polls for about one second at most and returns even if the condition never came true, so the
// caller has to check the result itself.
void WaitFor(const std::function<bool()>& done)
{
    for (int i = 0; i < 100 && !done(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

} // namespace

TEST(ScreenRenderThread, ResizesThenDeliversAndCopiesOut)
{
    auto ep = std::make_shared<ScreenEndPoint>();
    ASSERT_EQ(ep->SetProperties("sr_fps=0"), 0);
    IORV_ScreenReceiver receiver;
    receiver.OnResize = OnScreenResize;
    receiver.OnRender = OnScreenRender;
    // Reset before the thread is made, as its callbacks may come at once.
    g_resizes = g_screenRenders = 0;
    CORV_ScreenRenderThread thread(ep, &receiver);
    EXPECT_EQ(thread.GetPeriod(), 50) << "an \"sr_fps\" of 0 is taken as 20";
    // Two renders with a single resize show that an unchanged size is not announced again.
    WaitFor([] { return g_screenRenders.load() >= 2; });
    EXPECT_EQ(g_resizes.load(), 1);
    EXPECT_EQ(g_resizeWidth.load(), 64);
    EXPECT_GE(g_screenRenders.load(), 2);
    EXPECT_EQ(g_screenMouse.load(), 5007);
    EXPECT_EQ(ep->GetPropertyAsInt("ss_width"), 64);
    EXPECT_EQ(ep->GetPropertyAsInt("ss_height"), 48);

    const unsigned size = 64 * 48 * 4;
    std::vector<unsigned char> out(size + 1, 0xEE);
    // The length goes in as the room in the buffer and comes back as the room needed, here 64 x 48
    // x 4 = 12288. Size and mouse position are filled in even when the copy is refused.
    unsigned length = size - 1;
    unsigned w = 0, h = 0, mx = 0, my = 0;
    EXPECT_FALSE(thread.GetOutputScreenImage(out.data(), &length, &w, &h, &mx, &my));
    EXPECT_EQ(length, size) << "the needed length comes back";
    EXPECT_EQ(out[0], 0xEE);
    EXPECT_EQ(w, 64u);
    EXPECT_EQ(h, 48u);
    EXPECT_EQ(mx, 5u);
    EXPECT_EQ(my, 7u);
    // The refused call left the needed length in length, so the same call now succeeds.
    ASSERT_TRUE(thread.GetOutputScreenImage(out.data(), &length, &w, &h, &mx, &my));
    EXPECT_EQ(length, size);
    EXPECT_NE(out[0], 0xEE);
    EXPECT_EQ(out[size - 1], out[0]);
    EXPECT_EQ(out[size], 0xEE) << "nothing past the image";
}

// Each bad screen must leave the last good image of 64 x 48 in place and log a single message,
// though the thread meets it again at every period.
TEST(ScreenRenderThread, AnOversizedOrBufferlessScreenKeepsTheImageAndLogsOnce)
{
    auto ep = std::make_shared<ScreenEndPoint>();
    ASSERT_EQ(ep->SetProperties("sr_fps=100"), 0);
    IORV_ScreenReceiver receiver;
    CORV_ScreenRenderThread thread(ep, &receiver);
    // A good image has to be there first, as the cases below check that it stays.
    WaitFor([&] { return ep->pictures.load() >= 2; });
    ep->CountLogs("");

    // The first two exceed 7680 x 4320 by one in width or height. At 65535 x 65535 four bytes a
    // pixel come to 17179344900, more than 32 bits hold. The last two have an ordinary size but a
    // format without a buffer.
    struct Case {
        unsigned width, height, format;
    } cases[] = {{7681, 4320, 11}, {7680, 4321, 11}, {65535, 65535, 11}, {64, 48, 15}, {64, 48, 21}};
    for (const auto& c : cases) {
        ep->width = c.width;
        ep->height = c.height;
        ep->format = c.format;
        // Several periods of 10 ms pass, so a message logged once per try would be counted more
        // than once.
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        EXPECT_EQ(ep->CountLogs("no image buffer"), 1) << c.width << "x" << c.height << " " << c.format;
        // A length of 0 with no buffer asks for the size alone: the call returns false but reports
        // the current image.
        unsigned length = 0, w = 0, h = 0, mx = 0, my = 0;
        EXPECT_FALSE(thread.GetOutputScreenImage(nullptr, &length, &w, &h, &mx, &my));
        EXPECT_EQ(length, 64u * 48 * 4) << "the current image stays";
        EXPECT_EQ(w, 64u);
        EXPECT_EQ(h, 48u);
        // Back to a good screen, so the next case logs again.
        ep->width = 64;
        ep->height = 48;
        ep->format = 11;
        // One more accepted picture shows that the thread is back on the good screen; the log is
        // then emptied for the next case.
        const int before = ep->pictures.load();
        WaitFor([&] { return ep->pictures.load() > before; });
        ep->CountLogs("");
    }
    // After all the refusals a good screen of another size and format must still be taken up.
    ep->width = 32;
    ep->height = 16;
    ep->format = 4;
    WaitFor([&] { return ep->GetPropertyAsInt("ss_width") == 32; });
    unsigned length = 0, w = 0, h = 0, mx = 0, my = 0;
    EXPECT_FALSE(thread.GetOutputScreenImage(nullptr, &length, &w, &h, &mx, &my));
    // Format 4 has one full plane and two of half width and height: 512 + 2 x 128 = 768 bytes.
    EXPECT_EQ(length, 32u * 16 + 2 * 16 * 8);
    EXPECT_EQ(w, 32u);
}
