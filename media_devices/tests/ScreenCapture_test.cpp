// The screen capture and its window utilities on an Xvfb of the test's own,
// judged by xwd, xwininfo, xev, xdotool and xrandr: the three modes and
// their geometry, the pictures, the pointer, remote-control injection and
// display reconfiguration.
#include "ScreenCapture.h"
#include "ScreenCaptureRegistration.h"
#include "ScreenFrame.h"
#include "SpawnProgram.h"
#include "WindowUtilities.h"
#include "XvfbServer.h"

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <sys/wait.h>
#include <thread>

namespace {

// Runs the capture class against a private X server and checks both ends of it. The fixture shares
// one server across the suite and gives each test its own connection and a recording endpoint;
// start() picks a mode and runs the capture, whose pictures, pointer positions and bitrates land
// in that endpoint. Tests change the screen through Xlib or xrandr, sync, then call next() to get
// a picture taken after the change. Remote records go the other way, into the capture, and come
// out either as input seen by xev and xdotool or as calls recorded in g_callbacks. The capture has
// to be gone before the fixture's connection closes.
constexpr int kWidth = 1440, kHeight = 900;

// Rectangles are compared as strings so that a failing check prints all four numbers of both
// sides.
std::string text(const CGRect& r)
{
    std::ostringstream out;
    out << "(" << r.origin.x << ", " << r.origin.y << ", " << r.size.width << ", " << r.size.height << ")";
    return out.str();
}

TEST(WindowUtilitiesTest, BottomLeftRectangles)
{
    // The flip measures from the other edge: 900 - (50 + 100) = 750.
    EXPECT_EQ(text(GetBLRectFromTLRect(CGRectMake(100, 50, 200, 100), CGRectMake(0, 0, 1440, 900))),
              text(CGRectMake(100, 750, 200, 100)));
    // The same function undoes itself: 900 - (750 + 100) = 50, so it serves for either direction.
    EXPECT_EQ(text(GetBLRectFromTLRect(CGRectMake(100, 750, 200, 100), CGRectMake(0, 0, 1440, 900))),
              text(CGRectMake(100, 50, 200, 100)));
}

// The endpoint's screen input as the test sees it.
class ScreenEndPoint : public CORV_EndPointBase {
public:
    struct Image {
        unsigned width = 0, height = 0, format = 0;
        std::vector<uint32_t> pixels; // as handed over: bottom row first
        uint16_t mouseX = 0, mouseY = 0;
    };
    void SetScreenMousePosition(unsigned short x, unsigned short y) override
    {
        // The position arrives in a call of its own, ahead of or between pictures, so it is kept
        // here until PutInputScreenImage() copies it beside the pixels.
        std::lock_guard<std::mutex> guard(lock);
        mouseX = x;
        mouseY = y;
    }
    void PutInputScreenImage(unsigned char** planes, int* strides, unsigned width, unsigned height, unsigned format,
                             bool) override
    {
        std::lock_guard<std::mutex> guard(lock);
        last.width = width;
        last.height = height;
        last.format = format;
        // Freezing the latest position with the picture lets a test read the two as a pair even
        // while newer ones arrive.
        last.mouseX = mouseX;
        last.mouseY = mouseY;
        last.pixels.resize(size_t(width) * height);
        // Rows are copied one at a time because the source stride may exceed 4 * width; the copy
        // is packed, so pixel (x, row) is at row * width + x.
        for (unsigned y = 0; y < height; ++y)
            std::memcpy(&last.pixels[size_t(y) * width], planes[0] + size_t(y) * size_t(strides[0]), 4 * size_t(width));
        // Counted last and under the lock, so next() cannot see the new count with the old
        // picture.
        ++images;
    }
    void StopRemoteControlReceiver() override { ++receiverStops; }
    void SetScreenSenderBitrate(unsigned kbps) override { bitrates.push_back(kbps); }

    // The next image handed over from now.
    Image next()
    {
        int count = 0;
        {
            std::lock_guard<std::mutex> guard(lock);
            count = images;
        }
        for (int i = 0; i < 1000; ++i) {
            {
                std::lock_guard<std::mutex> guard(lock);
                // The first picture after the call may have been grabbed before it, so a second
                // one is awaited: with count at 7, the function returns once images reaches 9.
                if (images > count + 1) // a whole pass after the call
                    return last;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // After 1000 polls of 10 ms, about ten seconds, the result is an empty image of width and
        // height 0, which a size check turns into a failure.
        return {};
    }

    // Guards last, images, mouseX and mouseY, which change while the test thread polls in next().
    std::mutex lock;
    Image last;
    int images = 0;
    uint16_t mouseX = 0, mouseY = 0;
    std::atomic<int> receiverStops{0};
    std::vector<unsigned> bitrates;
};

// Remote-control callback records.
std::mutex g_callbackLock;
// Filled in order of arrival as kind, code, first, second. It is global because the callback is a
// plain function, so SetUp() has to empty it between tests.
std::vector<std::array<int, 4>> g_callbacks;
void onRemoteControl(int kind, int code, int first, int second)
{
    std::lock_guard<std::mutex> guard(g_callbackLock);
    g_callbacks.push_back({kind, code, first, second});
}

// Builds a record of kind 0, with x and y counted from the top-left of the shared area. In the
// tests below event 0 moves, 2 presses and 1 releases the left button.
ORV_RemoteControlStatus mouse(uint32_t x, uint32_t y, uint32_t event)
{
    ORV_RemoteControlStatus s{};
    s.x = x;
    s.y = y;
    s.mouseEvent = event;
    s.kind = 0;
    return s;
}

// Builds a record of kind 1. For 0x100 (down) and 0x101 (up) the code is a virtual key, such as 37
// for Left; for 0x102 it is the character itself, such as 0xE9 for "é".
ORV_RemoteControlStatus key(uint16_t message, uint32_t code, uint32_t flags = 0)
{
    ORV_RemoteControlStatus s{};
    s.kind = 1;
    s.message = message;
    s.keyCode = code;
    s.keyFlags = flags;
    return s;
}

// xev watching one window, in the background; its output as text.
class Xev {
public:
    // The file name depends on the process id alone, so two of these objects alive at once in one
    // process would share a file.
    Xev(Display* display, unsigned long window) : m_file("/tmp/orv_xev_" + std::to_string(getpid()) + ".txt")
    {
        orv::test::Program xev;
        // Key and button events are what the tests count; property events are selected for the
        // readiness probe below.
        xev.argv = {"xev", "-id", std::to_string(window), "-event", "keyboard", "-event", "button", "-event", "property"};
        xev.outFile = m_file;
        xev.outFlags = O_WRONLY | O_CREAT | O_TRUNC;
        m_pid = orv::test::SpawnProgram(xev);
        // xev selects all its events at once: it is ready when it reports a
        // property change.
        Atom probe = XInternAtom(display, "ORV_XEV_PROBE", False);
        for (int i = 0; i < 100 && output(0).find("PropertyNotify") == std::string::npos; ++i) {
            unsigned char value = 1;
            // A change made before xev has selected its events is lost to it, so the property is
            // written again each round. Replacing it with the same value still raises
            // PropertyNotify.
            XChangeProperty(display, window, probe, XA_INTEGER, 8, PropModeReplace, &value, 1);
            XSync(display, False);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ~Xev()
    {
        // With m_pid still at -1, kill() would signal every process the user may signal.
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            // Reaping the child leaves no zombie and makes sure xev has stopped writing before its
            // file is removed.
            waitpid(m_pid, nullptr, 0);
        }
        std::remove(m_file.c_str());
    }
    // Whether xev has shown a text within ms.
    bool waitFor(const std::string& text, int ms)
    {
        // The sleep inside output(20) is what paces the loop, so 5000 ms means up to 250 reads of
        // the file, and slightly more than that in real time.
        for (int waited = 0; waited < ms; waited += 20)
            if (output(20).find(text) != std::string::npos)
                return true;
        return false;
    }
    std::string output(int settleMs = 300)
    {
        // The pause gives xev time to write events that were only just posted; a check that
        // something did not happen depends on it.
        std::this_thread::sleep_for(std::chrono::milliseconds(settleMs));
        std::ifstream in(m_file);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    pid_t m_pid = -1;
    std::string m_file;
};

size_t occurrences(const std::string& haystack, const std::string& needle)
{
    size_t n = 0;
    // The search resumes one character after each hit, so overlapping matches count too: "aa"
    // occurs twice in "aaa".
    for (size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1))
        ++n;
    return n;
}

class ScreenCaptureTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // A function-level static starts the server once and keeps it until the process ends, so
        // whatever a test changes on it, such as monitors or screen size, is still there for the
        // next test unless undone.
        static XvfbServer server(kWidth, kHeight);
        s_server = &server;
    }

    void SetUp() override
    {
        ASSERT_TRUE(s_server->running()) << "Xvfb did not start";
        // This connection also keeps the server from resetting between
        // the judges' connections (a reset forgets RandR monitors).
        m_display = XOpenDisplay(s_server->display().c_str());
        ASSERT_NE(m_display, nullptr);
        endpoint = std::make_shared<ScreenEndPoint>();
        endpoint->Messages().SetLogLevel(5);
        // Twenty frames a second is a 50 ms period, so next() normally needs around 100 ms.
        endpoint->SetProperties("ss_fps=20?ss_codec=5");
        std::lock_guard<std::mutex> guard(g_callbackLock);
        g_callbacks.clear();
    }

    void TearDown() override
    {
        capture.reset();
        // TearDown() also runs when SetUp() failed before opening the display. Closing the
        // connection destroys the windows made on it, so a test that stops at an ASSERT leaves
        // none behind for the next one.
        if (m_display)
            XCloseDisplay(m_display);
    }

    void start(unsigned mode, const std::string& name = "")
    {
        capture = std::make_unique<CORV_ScreenCaptureThread>(endpoint);
        // The lists are read before a name is chosen, an order that the tests building their
        // capture by hand follow as well.
        capture->GetWindowsListSize();
        capture->GetMonitorListSize();
        capture->SetAppMode(mode);
        if (mode == CORV_ScreenCaptureThread::kWindow)
            capture->SetWindowName(name);
        if (mode == CORV_ScreenCaptureThread::kMonitor)
            capture->SetMonitorName(name);
        // A failed ASSERT here returns from start() only; the calling test carries on with its
        // next statement.
        ASSERT_TRUE(capture->Run());
    }

    // Title and owner together form the name in the window list: "Red" owned by "Paint" is listed
    // as "Paint - Red". The colour is 0xRRGGBB, and the border width of 0 makes x and y the first
    // coloured pixel.
    Window makeWindow(int x, int y, int w, int h, unsigned long colour, const char* name, const char* owner)
    {
        XSetWindowAttributes attributes{};
        attributes.background_pixel = colour;
        attributes.event_mask = StructureNotifyMask;
        Window window = XCreateWindow(m_display, DefaultRootWindow(m_display), x, y, unsigned(w), unsigned(h), 0,
                                      CopyFromParent, InputOutput, CopyFromParent, CWBackPixel | CWEventMask,
                                      &attributes);
        XStoreName(m_display, window, name);
        XClassHint hint{const_cast<char*>("instance"), const_cast<char*>(owner)};
        XSetClassHint(m_display, window, &hint);
        // Raising puts the newest window in front, which decides both what covers what and what
        // IsWindowOnFocus() reports.
        XMapRaised(m_display, window);
        // The sync makes sure the server has handled the requests, so that other connections, the
        // capture's and the command-line tools', find the window.
        XSync(m_display, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return window;
    }

    // Reading empties the queue, so a call whose result is ignored discards everything logged so
    // far.
    std::vector<std::string> logs()
    {
        std::vector<std::string> out;
        std::string line;
        while (endpoint->Messages().GetLogMessage(line))
            out.push_back(line);
        return out;
    }

    // The position counts from the top-left of the screen, and stays (-1, -1) when the output of
    // xdotool cannot be parsed.
    static CGPoint pointer()
    {
        std::string out = runCommand("xdotool getmouselocation");
        int x = -1, y = -1;
        std::sscanf(out.c_str(), "x:%d y:%d", &x, &y);
        return {double(x), double(y)};
    }

    // Waits until the events queued on the main thread have been posted.
    static void flushPosts()
    {
        // The empty job returns once the jobs queued ahead of it have run; the pause that follows
        // lets the server pass their events on to its clients.
        OrvMainQueueSync([] {});
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }

    Display* m_display = nullptr;
    std::shared_ptr<ScreenEndPoint> endpoint;
    std::unique_ptr<CORV_ScreenCaptureThread> capture;
    static XvfbServer* s_server;
};

XvfbServer* ScreenCaptureTest::s_server = nullptr;

TEST_F(ScreenCaptureTest, FrameModeSharesTheInnerAreaAsXwdSeesIt)
{
    Window red = makeWindow(100, 100, 300, 200, 0xFF0000, "Red", "Paint");
    // Blue overlaps Red from (250, 150) and runs past the shared area on the right and at the
    // bottom, so the comparison covers stacking and clipping as well.
    Window blue = makeWindow(250, 150, 600, 500, 0x0000FF, "Blue", "Paint");
    // Set before the start, this value is not reported to the endpoint: the check on bitrates
    // further down expects 400 alone.
    endpoint->SetProperties("ss_bitrate=250");
    start(CORV_ScreenCaptureThread::kFrame);
    // The inner area spans rows 5 to 594 from the top, so its bottom-left y is 900 - 595 = 305.
    EXPECT_EQ(text(GetFrameRect()), text(CGRectMake(5, kHeight - 595, 790, 590)));

    XWarpPointer(m_display, None, DefaultRootWindow(m_display), 0, 0, 0, 0, 105, 105);
    XSync(m_display, False);
    ScreenEndPoint::Image image = endpoint->next();
    ASSERT_EQ(image.width, 790u);
    ASSERT_EQ(image.height, 590u);
    EXPECT_EQ(image.format, 11u);
    EXPECT_EQ(image.mouseX, 100);
    EXPECT_EQ(image.mouseY, 100);

    int width = 0, height = 0;
    std::vector<uint32_t> root = xwdRoot(width, height);
    ASSERT_EQ(width, kWidth);
    // Mismatches among the 466,100 pixels are counted, so a broken picture gives one failure
    // rather than one per pixel.
    size_t differing = 0;
    for (int y = 0; y < 590; ++y) {
        // The picture is bottom row first and xwd's is top row first, shifted by the 5-pixel
        // border: y = 0 compares picture row 589 with root row 5.
        for (int x = 0; x < 790; ++x)
            differing += image.pixels[size_t(589 - y) * 790 + size_t(x)] != root[size_t(5 + y) * kWidth + 5 + size_t(x)];
    }
    EXPECT_EQ(differing, 0u);
    EXPECT_EQ(image.pixels[size_t(589 - 110) * 790 + 110], 0xFFFF0000u); // red at (115, 115), alpha 255

    // The pointer on the area's left edge is outside.
    XWarpPointer(m_display, None, DefaultRootWindow(m_display), 0, 0, 0, 0, 5, 300);
    XSync(m_display, False);
    image = endpoint->next();
    // Both coordinates take the outside value although only x is out; y = 300 is well within the
    // area. An x of exactly 5, which would be 0 in the picture, already counts as outside.
    EXPECT_EQ(image.mouseX, 0xFFE0);
    EXPECT_EQ(image.mouseY, 0xFFE0);

    // A new bitrate is passed on once.
    endpoint->SetProperties("ss_bitrate=400");
    endpoint->next();
    // Two waits let at least four pictures pass, enough for a bitrate sent with every picture to
    // show up as a repeat.
    endpoint->next();
    EXPECT_EQ(endpoint->bitrates, std::vector<unsigned>{400});

    // The window list: xwininfo's viewable, named, normal top-level windows,
    // never the frame's panels.
    std::map<unsigned, std::string> list = GetWindowsList();
    std::map<unsigned, std::string> expected;
    for (const auto& [id, name] : xwininfoTopLevels()) {
        XWindowAttributes a{};
        // Override-redirect windows bypass window management, as the frame's panels do, so this
        // test drops them. The fixed prefix works because both windows here belong to "Paint".
        if (XGetWindowAttributes(m_display, id, &a) && a.map_state == IsViewable && !a.override_redirect)
            expected[id] = "Paint - " + name;
    }
    EXPECT_EQ(list, expected);
    // Equality alone would also hold for two empty lists.
    EXPECT_EQ(list.size(), 2u);

    capture->Stop();
    EXPECT_FALSE(capture->IsRunning());
    EXPECT_EQ(endpoint->receiverStops, 1);
    EXPECT_TRUE(GetScreenFramePanels().empty());
    XDestroyWindow(m_display, red);
    XDestroyWindow(m_display, blue);
}

TEST_F(ScreenCaptureTest, ScreenShotOfAnAreaPartlyOffTheDisplayLeavesThatPartBlack)
{
    Window green = makeWindow(0, 0, 200, 100, 0x00FF00, "Green", "Paint");
    // 100 x 60 at (-40, -20) top-left: the right 60 columns and the bottom 40
    // rows show the green window, the rest is black.
    const int w = 100, h = 60;
    // The filler is neither black nor green, so a pixel that is never written fails the comparison
    // below.
    std::vector<uint32_t> buffer(size_t(w) * h, 0x12345678);
    // Alpha first in little-endian 32-bit words makes each uint32_t read as 0xAARRGGBB, the form
    // the expected values use.
    CGContextRef context = CGBitmapContextCreate(buffer.data(), w, h, 8, 4 * w, CGColorSpaceCreateDeviceRGB(),
                                                 kCGImageAlphaPremultipliedFirst | kCGBitmapByteOrder32Little);
    const CGRect main = CGRectMake(0, 0, kWidth, kHeight);
    ASSERT_TRUE(GetScreenShot(context, GetBLRectFromTLRect(CGRectMake(-40, -20, w, h), main), main));
    // An empty rectangle and one wholly off the display are refused. The pixel loop runs after
    // both calls, so it also shows that they left the first picture intact.
    EXPECT_FALSE(GetScreenShot(context, CGRectMake(0, 0, 0, 10), main));
    EXPECT_FALSE(GetScreenShot(context, CGRectMake(5000, 5000, 10, 10), main));
    CGContextRelease(context);
    for (int row = 0; row < h; ++row) { // row from the top; memory is bottom row first
        for (int col = 0; col < w; ++col) {
            // Column 40 is screen x = 0 and row 20 is screen y = 0, so the visible 60 x 40 part
            // lies fully within the 200 x 100 window.
            uint32_t want = (row >= 20 && col >= 40) ? 0xFF00FF00u : 0xFF000000u;
            ASSERT_EQ(buffer[size_t(h - 1 - row) * w + size_t(col)], want) << row << "," << col;
        }
    }
    XDestroyWindow(m_display, green);
}

TEST_F(ScreenCaptureTest, WindowModeFollowsTheWindowRoundedToEvenAndBlackWhileHidden)
{
    Window window = makeWindow(50, 60, 801, 601, 0x00FFFF, "Sheet", "Calc");
    // Built by hand because start() insists that Run() succeeds, and the first Run() here has to
    // fail.
    capture = std::make_unique<CORV_ScreenCaptureThread>(endpoint);
    capture->SetAppMode(CORV_ScreenCaptureThread::kWindow);
    EXPECT_FALSE(capture->Run()); // no window chosen
    std::string error;
    EXPECT_TRUE(endpoint->Messages().GetErrorMessage(error));
    EXPECT_EQ(error, "ScreenCapture started in app mode without app name");
    // That the mode is still kWindow shows in the 800 x 600 picture further down; the frame would
    // give 790 x 590.
    capture->SetAppMode(5); // ignored
    ASSERT_GE(capture->GetWindowsListSize(), 1);
    EXPECT_EQ(capture->GetWindowId("Calc - Sheet"), unsigned(window));
    capture->SetWindowName("Calc - Sheet");
    ASSERT_TRUE(capture->Run());

    ScreenEndPoint::Image image = endpoint->next();
    EXPECT_EQ(image.width, 800u);
    EXPECT_EQ(image.height, 600u);
    EXPECT_EQ(image.pixels[size_t(300) * 800 + 400], 0xFF00FFFFu);

    XResizeWindow(m_display, window, 803, 603);
    XSync(m_display, False);
    image = endpoint->next();
    // Rounding is not simply downwards: 801 gave 800 but 803 gives 804. Halved, 400.5 and 401.5 go
    // to the even numbers 400 and 402.
    EXPECT_EQ(image.width, 804u);
    EXPECT_EQ(image.height, 604u);

    // A record while another window is in front is dropped; with the window
    // in front again it reaches the host's callback.
    capture->remoteControlCallback = onRemoteControl;
    // It starts at x = 900 while the first window ends at 853, so nothing is covered: being in
    // front is a matter of stacking order, not of overlap.
    Window other = makeWindow(900, 0, 100, 100, 0xFFFFFF, "Other", "Notes");
    EXPECT_FALSE(IsWindowOnFocus(unsigned(window)));
    capture->OnRemoteControlEvent(key(0x100, 37));
    XRaiseWindow(m_display, window);
    XSync(m_display, False);
    EXPECT_TRUE(IsWindowOnFocus(unsigned(window)));
    capture->OnRemoteControlEvent(key(0x100, 38));
    {
        std::lock_guard<std::mutex> guard(g_callbackLock);
        EXPECT_EQ(g_callbacks, (std::vector<std::array<int, 4>>{{1, 38, 0, 0}}));
    }

    // Hidden, the window gives a black 800 x 800 picture.
    XUnmapWindow(m_display, window);
    XSync(m_display, False);
    image = endpoint->next();
    ASSERT_EQ(image.width, 800u);
    ASSERT_EQ(image.height, 800u);
    // Even the alpha is 0 here, unlike the 0xFF000000 that GetScreenShot() leaves for parts off
    // the display.
    EXPECT_EQ(image.pixels[size_t(400) * 800 + 400], 0u);
    // An id this far above the last window created names no window; a destroyed window gives the
    // same null rectangle below.
    EXPECT_TRUE(CGRectIsNull(GetWindowRect(unsigned(other) + 12345)));
    XDestroyWindow(m_display, window);
    XDestroyWindow(m_display, other);
    XSync(m_display, False);
    EXPECT_TRUE(CGRectIsNull(GetWindowRect(unsigned(window))));
}

TEST_F(ScreenCaptureTest, MonitorModeCapturesTheDisplayInsideItsBorder)
{
    start(CORV_ScreenCaptureThread::kMonitor, "Display 1");
    ScreenEndPoint::Image image = endpoint->next();
    // The 5-pixel border comes off both sides: 1440 - 10 and 900 - 10.
    EXPECT_EQ(image.width, 1430u);
    EXPECT_EQ(image.height, 890u);
    capture->SetAppMode(CORV_ScreenCaptureThread::kFrame);
}

TEST_F(ScreenCaptureTest, RemoteRecordsMoveClickAndTypeWhereTheyPoint)
{
    // A window over the whole screen that xev watches.
    Window target = makeWindow(0, 0, kWidth, kHeight, 0x202020, "Target", "Judge");
    // Key events go to the window with the input focus, so without this xev might see no keys. The
    // window must already be viewable, which makeWindow() has seen to.
    XSetInputFocus(m_display, target, RevertToPointerRoot, CurrentTime);
    XSync(m_display, False);
    start(CORV_ScreenCaptureThread::kFrame);
    endpoint->next();
    Xev xev(m_display, target);

    // Inner area (5, 5) top-left: a record at (100, 50) is the screen's (105, 55).
    capture->OnRemoteControlEvent(mouse(100, 50, 0));
    flushPosts();
    CGPoint at = pointer();
    EXPECT_EQ(at.x, 105);
    EXPECT_EQ(at.y, 55);
    // Two identical press records: one press. Then the release.
    capture->OnRemoteControlEvent(mouse(100, 50, 2));
    capture->OnRemoteControlEvent(mouse(100, 50, 2));
    capture->OnRemoteControlEvent(mouse(100, 50, 1));
    // Outside the shared 790 x 590: dropped.
    capture->OnRemoteControlEvent(mouse(790, 10, 0));
    capture->OnRemoteControlEvent(mouse(10, 4000, 0));
    // Left, F5, "é"; a key that is not mapped posts nothing.
    capture->OnRemoteControlEvent(key(0x100, 37));
    flushPosts();
    // xev loads its keyboard mapping at its first key: "é", typed through a
    // keycode borrowed for it, would reach a mapping read before the loan.
    ASSERT_TRUE(xev.waitFor("Left)", 5000)) << xev.output();
    capture->OnRemoteControlEvent(key(0x100, 116));
    capture->OnRemoteControlEvent(key(0x102, 0xE9));
    capture->OnRemoteControlEvent(key(0x100, 65));
    capture->OnRemoteControlEvent(key(0x101, 65));
    flushPosts();
    at = pointer();
    EXPECT_EQ(at.x, 105);
    EXPECT_EQ(at.y, 55);

    std::string seen = xev.output();
    EXPECT_EQ(occurrences(seen, "ButtonPress event"), 1u) << seen;
    EXPECT_EQ(occurrences(seen, "ButtonRelease event"), 1u);
    EXPECT_NE(seen.find("root:(105,55)"), std::string::npos);
    // The three are Left, F5 and "é"; key 65 adds none, though its record still reaches the log,
    // as checked below.
    EXPECT_EQ(occurrences(seen, "KeyPress event"), 3u) << seen;
    EXPECT_NE(seen.find("Left)"), std::string::npos);
    EXPECT_NE(seen.find("F5)"), std::string::npos);
    EXPECT_NE(seen.find("eacute)"), std::string::npos);
    std::vector<std::string> texts = logs();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "SS_RC_DEBUG ORV_WM_KEYDOWN keycode: 65, wparam: 65, lparam: 0\n"),
              texts.end());

    // With a host callback nothing is posted; the callback gets the records.
    capture->remoteControlCallback = onRemoteControl;
    capture->OnRemoteControlEvent(mouse(20, 30, 0));
    capture->OnRemoteControlEvent(mouse(20, 30, 32));
    capture->OnRemoteControlEvent(key(0x101, 65, 0x360001));
    capture->OnRemoteControlEvent(key(0x102, 0xE9));
    flushPosts();
    // Had the records been injected as well, the pointer would now be at x = 25.
    EXPECT_EQ(pointer().x, 105);
    std::lock_guard<std::mutex> guard(g_callbackLock);
    // The callback gets screen coordinates with y in the high 16 bits: (20, 30) in the area is
    // (25, 35) on the screen, packed as 35 * 65536 + 25 = 2293785.
    const int packed = (35 << 16) | 25;
    EXPECT_EQ(g_callbacks, (std::vector<std::array<int, 4>>{
                               {0, 0, packed, 0}, {0, 32, packed, 0}, {1, 0x101, 65, 8}, {1, 0x102, 0xE9, 0}}));
    XDestroyWindow(m_display, target);
}

TEST_F(ScreenCaptureTest, MonitorModeOnAShorterDisplayPlacesClicksOnIt)
{
    int status = 0;
    // The geometry reads pixels/millimetres for width and height, then the offset: a 440 x 600
    // monitor at (1000, 0), tied to no output. Being 300 rows shorter than the screen, it exposes
    // a y flipped with the wrong height.
    runCommand("xrandr --setmonitor Short 440/116x600/159+1000+0 none", &status);
    ASSERT_EQ(status, 0);
    capture = std::make_unique<CORV_ScreenCaptureThread>(endpoint);
    int count = capture->GetMonitorListSize();
    std::string shortName;
    CGDirectDisplayID ids[8];
    uint32_t n = 0;
    CGGetActiveDisplayList(8, ids, &n);
    ASSERT_EQ(int(n), count);
    for (uint32_t i = 0; i < n; ++i) {
        // The monitor is recognised by its bounds, and its index in the active display list then
        // serves as the index for GetMonitorName().
        if (CGRectEqualToRect(CGDisplayBounds(ids[i]), CGRectMake(1000, 0, 440, 600)))
            shortName = capture->GetMonitorName(i);
    }
    ASSERT_FALSE(shortName.empty());
    capture.reset();
    start(CORV_ScreenCaptureThread::kMonitor, shortName);
    ScreenEndPoint::Image image = endpoint->next();
    EXPECT_EQ(image.width, 430u);
    EXPECT_EQ(image.height, 590u);
    // The display's inner area starts at (1005, 5): a record at (10, 20) is
    // the screen's (1015, 25).
    capture->OnRemoteControlEvent(mouse(10, 20, 0));
    flushPosts();
    CGPoint at = pointer();
    EXPECT_EQ(at.x, 1015);
    EXPECT_EQ(at.y, 25);
    capture->Stop();
    // The server outlives this test, so the extra monitor would otherwise show up in the display
    // list of later ones.
    runCommand("xrandr --delmonitor Short");
}

TEST_F(ScreenCaptureTest, ReconfigurationStopsAndRestartsTheCapture)
{
    start(CORV_ScreenCaptureThread::kFrame);
    endpoint->next();
    // Drops the messages of the first start, so that the steps collected below come from the two
    // size changes alone.
    logs();
    runCommand("xrandr --fb 1280x800 2>/dev/null");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // This is the second change under test and also gives the shared server back the size that
    // other tests rely on.
    runCommand("xrandr --fb 1440x900 2>/dev/null");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(capture->IsRunning());
    std::vector<std::string> texts = logs();
    std::vector<std::string> steps;
    for (const std::string& t : texts) {
        // Both words have eight letters, so substr(0, 8) cuts either message down to its verb.
        if (t == "Stopping CORV_ScreenCaptureThread" || t == "Starting CORV_ScreenCaptureThread")
            steps.push_back(t.substr(0, 8));
    }
    EXPECT_EQ(steps, (std::vector<std::string>{"Stopping", "Starting", "Stopping", "Starting"}));
    EXPECT_EQ(endpoint->next().width, 790u);
}

TEST_F(ScreenCaptureTest, FrameRateZeroMeansTwenty)
{
    endpoint->SetProperties("ss_fps=0");
    CORV_ScreenCaptureThread zero(endpoint);
    // The period is 1000 ms divided by the rate, 1000 / 20 = 50, and can be read without Run().
    EXPECT_EQ(zero.GetPeriod(), 50);
    endpoint->SetProperties("ss_fps=5");
    CORV_ScreenCaptureThread five(endpoint);
    EXPECT_EQ(five.GetPeriod(), 200);
}

TEST_F(ScreenCaptureTest, EngineTakesTheX11CaptureWhereADisplayOpensElseTheOneBefore)
{
    auto& factories = ORV_GetEngineFactories();
    // The factories are global and the stub below holds a reference to a local variable, so the
    // copy has to be put back before the test returns.
    const auto saved = factories;
    int before = 0;
    factories.screen = [&before](std::shared_ptr<CORV_EndPointBase>) {
        ++before;
        return std::shared_ptr<IORV_ScreenCapture>();
    };
    // Registration has to follow the stub, since it keeps the factory it finds as the fallback.
    ORV_RegisterScreenCapture();
    EXPECT_NE(dynamic_cast<CORV_ScreenCaptureDevice*>(factories.screen(endpoint).get()), nullptr);
    EXPECT_EQ(before, 0);
    // A thread's X connection opens on its first use: a new thread without
    // DISPLAY finds no display.
    const std::string display = std::getenv("DISPLAY");
    unsetenv("DISPLAY");
    // Joining before DISPLAY is restored keeps the variable unset for the whole life of the
    // thread.
    std::thread([&] { EXPECT_EQ(factories.screen(endpoint), nullptr); }).join();
    setenv("DISPLAY", display.c_str(), 1);
    EXPECT_EQ(before, 1);

    // The tunnel's proxy query, in the pointer form: null arguments fail.
    EXPECT_EQ(factories.proxyQuery, &ORV_QuerySystemProxy);
    std::string address, user, password;
    uint16_t port = 0;
    EXPECT_FALSE(ORV_QuerySystemProxy(nullptr, &port, &user, &password));
    EXPECT_FALSE(ORV_QuerySystemProxy(&address, nullptr, &user, &password));
    EXPECT_FALSE(ORV_QuerySystemProxy(&address, &port, nullptr, &password));
    EXPECT_FALSE(ORV_QuerySystemProxy(&address, &port, &user, nullptr));
    factories = saved;
}

} // namespace
