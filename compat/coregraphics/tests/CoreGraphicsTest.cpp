// The X11 CoreGraphics subset under an Xvfb of the test's own, judged by
// xwininfo, xwd, xdotool, xrandr and a second Xlib connection.
#include <gtest/gtest.h>

#include "CoreGraphics.h"
#include "ThreadCount.h"
#include "XvfbServer.h"

#include <dlfcn.h>
#include <sys/wait.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/XKBlib.h>
#include <X11/keysym.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

namespace {

constexpr int kScreenWidth = 1920;
constexpr int kScreenHeight = 1080;

// Bitmap-context geometry needs no server.

TEST(CGRectTest, IntersectionAndIntegral)
{
    struct Case {
        CGRect a, b, expected;
    } cases[] = {
        {CGRectMake(0, 0, 100, 100), CGRectMake(50, 60, 100, 100), CGRectMake(50, 60, 50, 40)},
        {CGRectMake(0, 0, 100, 100), CGRectMake(100, 0, 10, 10), CGRectNull}, // touching edges only
        {CGRectMake(-20, -20, 30, 30), CGRectMake(0, 0, 1440, 900), CGRectMake(0, 0, 10, 10)},
        {CGRectNull, CGRectMake(0, 0, 10, 10), CGRectNull},
    };
    for (const Case& c : cases) {
        CGRect r = CGRectIntersection(c.a, c.b);
        EXPECT_TRUE(CGRectEqualToRect(r, c.expected)) << r.origin.x << "," << r.origin.y << " " << r.size.width;
    }
    EXPECT_TRUE(CGRectEqualToRect(CGRectIntegral(CGRectMake(0.5, 1.25, 10, 10.5)), CGRectMake(0, 1, 11, 11)));
}

TEST(CGContextTest, FlippedDrawLandsBottomRowFirstAndFillIsBlack)
{
    // A 2 x 3 image, rows top first: each pixel names its place.
    auto image = std::make_shared<CGImage>();
    image->width = 2;
    image->height = 3;
    image->pixels = {0xFF000001, 0xFF000002, 0xFF000003, 0xFF000004, 0xFF000005, 0xFF000006};
    std::vector<uint32_t> buffer(4 * 4, 0x12345678);
    CGContextRef context = CGBitmapContextCreate(buffer.data(), 4, 4, 8, 16, CGColorSpaceCreateDeviceRGB(),
                                                 kCGImageAlphaPremultipliedFirst | kCGBitmapByteOrder32Little);
    ASSERT_NE(context, nullptr);
    CGContextSetRGBFillColor(context, 0, 0, 0, 1);
    CGContextFillRect(context, CGRectMake(0, 0, 4, 4));
    // The flip the window and screen pictures use: image at (1, 0) in a 4-high area.
    CGContextSaveGState(context);
    CGContextTranslateCTM(context, 0, 4);
    CGContextScaleCTM(context, 1, -1);
    CGContextDrawImage(context, CGRectMake(1, 0, 2, 3), image);
    CGContextRestoreGState(context);
    CGContextRelease(context);
    // After the flip user y grows downwards from memory row 0, and the
    // image's top row (at the rectangle's largest y) lands last.
    std::vector<uint32_t> expected = {
        0xFF000000, 0xFF000005, 0xFF000006, 0xFF000000, //
        0xFF000000, 0xFF000003, 0xFF000004, 0xFF000000, //
        0xFF000000, 0xFF000001, 0xFF000002, 0xFF000000, //
        0xFF000000, 0xFF000000, 0xFF000000, 0xFF000000,
    };
    EXPECT_EQ(buffer, expected);
}

TEST(CGContextTest, RefusesFormatsItCannotDraw)
{
    std::vector<uint32_t> buffer(16);
    auto space = CGColorSpaceCreateDeviceRGB();
    uint32_t info = kCGImageAlphaPremultipliedFirst | kCGBitmapByteOrder32Little;
    EXPECT_EQ(CGBitmapContextCreate(buffer.data(), 4, 4, 8, 12, space, info), nullptr); // row too short
    EXPECT_EQ(CGBitmapContextCreate(buffer.data(), 4, 4, 16, 16, space, info), nullptr);
    EXPECT_EQ(CGBitmapContextCreate(buffer.data(), 4, 4, 8, 16, space, 0), nullptr);
    EXPECT_EQ(CGBitmapContextCreate(nullptr, 4, 4, 8, 16, space, info), nullptr);
}

// A second client on the test's Xvfb that owns test windows.
class XServerTest : public ::testing::Test {
protected:
    // The server outlives the tests' thread connections, which close at exit.
    static void SetUpTestSuite()
    {
        static XvfbServer server(kScreenWidth, kScreenHeight);
        s_server = &server;
    }

    void SetUp() override
    {
        ASSERT_TRUE(s_server->running()) << "Xvfb did not start";
        m_display = XOpenDisplay(s_server->display().c_str());
        ASSERT_NE(m_display, nullptr);
    }

    void TearDown() override
    {
        if (m_display)
            XCloseDisplay(m_display);
        runCommand("xrandr --delmonitor Left 2>/dev/null; xrandr --delmonitor Right 2>/dev/null");
    }

    Window makeWindow(int x, int y, int w, int h, unsigned long colour, const char* name, const char* owner,
                      bool map = true, bool overrideRedirect = false)
    {
        XSetWindowAttributes attributes{};
        attributes.background_pixel = colour;
        attributes.override_redirect = overrideRedirect;
        attributes.event_mask = KeyPressMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask
            | StructureNotifyMask | ExposureMask;
        Window window = XCreateWindow(m_display, DefaultRootWindow(m_display), x, y, unsigned(w), unsigned(h), 0,
                                      CopyFromParent, InputOutput, CopyFromParent,
                                      CWBackPixel | CWOverrideRedirect | CWEventMask, &attributes);
        if (name) {
            XStoreName(m_display, window, name);
            Atom utf8 = XInternAtom(m_display, "UTF8_STRING", False);
            XChangeProperty(m_display, window, XInternAtom(m_display, "_NET_WM_NAME", False), utf8, 8,
                            PropModeReplace, reinterpret_cast<const unsigned char*>(name), int(strlen(name)));
        }
        if (owner) {
            XClassHint hint{const_cast<char*>("instance"), const_cast<char*>(owner)};
            XSetClassHint(m_display, window, &hint);
        }
        if (map)
            XMapRaised(m_display, window);
        XSync(m_display, False);
        if (map)
            waitFor(window, MapNotify);
        return window;
    }

    bool waitFor(Window window, int type, XEvent* out = nullptr, int timeoutMs = 3000)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline) {
            while (XPending(m_display)) {
                XEvent event;
                XNextEvent(m_display, &event);
                if (event.type == MappingNotify)
                    XRefreshKeyboardMapping(&event.xmapping);
                if (event.xany.window == window && event.type == type) {
                    if (out)
                        *out = event;
                    return true;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    Display* m_display = nullptr;
    static XvfbServer* s_server;
};

XvfbServer* XServerTest::s_server = nullptr;

std::vector<CGDirectDisplayID> activeDisplays()
{
    CGDirectDisplayID ids[32];
    uint32_t count = 0;
    EXPECT_EQ(CGGetActiveDisplayList(32, ids, &count), kCGErrorSuccess);
    return std::vector<CGDirectDisplayID>(ids, ids + count);
}

std::string describeRect(const CGRect& r)
{
    std::ostringstream out;
    out << "(" << r.origin.x << ", " << r.origin.y << ", " << r.size.width << ", " << r.size.height << ")";
    return out.str();
}

// xrandr's active monitors in global coordinates, ordered as the displays
// are: the primary, else the one at the origin, else the first, then the rest.
std::vector<CGRect> xrandrMonitors()
{
    std::istringstream in(runCommand("xrandr --listactivemonitors"));
    // " 0: +*screen 1920/508x1080/286+0+0  screen": flags before the name.
    std::vector<std::pair<bool, CGRect>> found;
    std::string text;
    while (std::getline(in, text)) {
        char name[128] = {};
        int width = 0, height = 0, x = 0, y = 0;
        if (std::sscanf(text.c_str(), " %*d: %127s %d/%*dx%d/%*d+%d+%d", name, &width, &height, &x, &y) != 5)
            continue;
        const std::string flags(name, std::strspn(name, "+*"));
        found.emplace_back(flags.find('*') != std::string::npos, CGRectMake(x, y, width, height));
    }
    size_t main = 0;
    auto primary = std::find_if(found.begin(), found.end(), [](const auto& f) { return f.first; });
    auto origin = std::find_if(found.begin(), found.end(),
                               [](const auto& f) { return f.second.origin.x == 0 && f.second.origin.y == 0; });
    if (primary != found.end())
        main = size_t(primary - found.begin());
    else if (origin != found.end())
        main = size_t(origin - found.begin());
    std::vector<CGRect> out;
    if (found.empty())
        return out;
    CGPoint o = found[main].second.origin;
    out.push_back(found[main].second);
    for (size_t i = 0; i < found.size(); ++i) {
        if (i != main)
            out.push_back(found[i].second);
    }
    for (CGRect& r : out) {
        r.origin.x -= o.x;
        r.origin.y -= o.y;
    }
    return out;
}

TEST_F(XServerTest, DisplaysFollowRandRMonitorsWithTheMainOneAsOrigin)
{
    std::vector<CGDirectDisplayID> one = activeDisplays();
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(CGMainDisplayID(), one[0]);
    EXPECT_EQ(describeRect(CGDisplayBounds(one[0])), describeRect(CGRectMake(0, 0, kScreenWidth, kScreenHeight)));
    CGDisplayModeRef mode = CGDisplayCopyDisplayMode(one[0]);
    EXPECT_EQ(CGDisplayModeGetPixelWidth(mode), size_t(kScreenWidth));
    EXPECT_EQ(CGDisplayModeGetPixelHeight(mode), size_t(kScreenHeight));
    EXPECT_EQ(CGDisplayModeGetWidth(mode), size_t(kScreenWidth));

    // Two monitors of other sizes, judged by xrandr's own list: the one at
    // the screen's origin is the main display, listed first.
    int status = 0;
    runCommand("xrandr --setmonitor Left 1440/380x900/240+0+0 none && "
               "xrandr --setmonitor Right 480/130x600/160+1440+100 none",
               &status);
    ASSERT_EQ(status, 0);
    std::vector<CGRect> expected = xrandrMonitors();
    ASSERT_GE(expected.size(), 2u);
    std::vector<CGDirectDisplayID> two = activeDisplays();
    ASSERT_EQ(two.size(), expected.size());
    EXPECT_EQ(CGMainDisplayID(), two[0]);
    for (size_t i = 0; i < two.size(); ++i)
        EXPECT_EQ(describeRect(CGDisplayBounds(two[i])), describeRect(expected[i])) << i;
    EXPECT_EQ(expected[0].origin.x, 0);
    EXPECT_EQ(expected[0].origin.y, 0);
    bool right = false;
    for (size_t i = 0; i < two.size(); ++i) {
        if (CGRectEqualToRect(CGDisplayBounds(two[i]), CGRectMake(1440, 100, 480, 600))) {
            right = true;
            EXPECT_EQ(CGDisplayModeGetPixelHeight(CGDisplayCopyDisplayMode(two[i])), 600u);
        }
    }
    EXPECT_TRUE(right);
    EXPECT_EQ(CGDisplayCopyDisplayMode(12345), nullptr);
    CGDirectDisplayID ids[1];
    uint32_t count = 0;
    EXPECT_EQ(CGGetActiveDisplayList(1, ids, &count), kCGErrorSuccess);
    EXPECT_EQ(count, 1u);

    // The pointer in global coordinates.
    XWarpPointer(m_display, None, DefaultRootWindow(m_display), 0, 0, 0, 0, 1500, 150);
    XSync(m_display, False);
    CGPoint pointer = CGEventGetLocation(nullptr);
    EXPECT_EQ(pointer.x, 1500 - expected[0].origin.x);
    EXPECT_EQ(pointer.y, 150 - expected[0].origin.y);
}

struct Reports {
    std::mutex lock;
    std::vector<CGDisplayChangeSummaryFlags> flags;
    std::thread::id thread;
};

void onReconfiguration(CGDirectDisplayID, CGDisplayChangeSummaryFlags flags, void* user)
{
    auto* reports = static_cast<Reports*>(user);
    std::lock_guard<std::mutex> guard(reports->lock);
    reports->flags.push_back(flags);
    reports->thread = std::this_thread::get_id();
}

std::vector<CGDisplayChangeSummaryFlags> waitForReports(Reports& reports, size_t count)
{
    for (int i = 0; i < 300; ++i) {
        {
            std::lock_guard<std::mutex> guard(reports.lock);
            if (reports.flags.size() >= count)
                break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::lock_guard<std::mutex> guard(reports.lock);
    return reports.flags;
}

TEST_F(XServerTest, ScreenResizeRaisesBeginThenModeAndShapeFlags)
{
    Reports reports;
    ASSERT_EQ(CGDisplayRegisterReconfigurationCallback(onReconfiguration, &reports), kCGErrorSuccess);
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // the listener selects its input
    const CGDisplayChangeSummaryFlags done = kCGDisplaySetModeFlag | kCGDisplayDesktopShapeChangedFlag;

    // Xvfb has one mode and keeps its screen size, but announces each
    // framebuffer request as a configuration change.
    const std::string resize = "xrandr --fb 1440x900 2>/dev/null";
    runCommand(resize);
    EXPECT_EQ(waitForReports(reports, 2), (std::vector<CGDisplayChangeSummaryFlags>{1, done}));
    EXPECT_NE(reports.thread, std::this_thread::get_id());

    ASSERT_EQ(CGDisplayRemoveReconfigurationCallback(onReconfiguration, &reports), kCGErrorSuccess);
    EXPECT_EQ(CGDisplayRemoveReconfigurationCallback(onReconfiguration, &reports), kCGErrorIllegalArgument);
    runCommand(resize);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(waitForReports(reports, 3).size(), 2u);
    runCommand("xrandr --fb 1920x1080 --output screen --auto 2>/dev/null");
}

TEST_F(XServerTest, WindowListHoldsViewableNamedNormalWindowsFrontToBack)
{
    Window back = makeWindow(10, 20, 300, 200, 0xFF0000, "Back", "Editor");
    Window front = makeWindow(50, 60, 200, 100, 0x00FF00, "Front \xC3\xA9", "Viewer");
    Window hidden = makeWindow(0, 0, 50, 50, 0, "Hidden", "Editor", false);
    Window popup = makeWindow(0, 0, 50, 50, 0, "Popup", "Editor", true, true);
    Window unnamed = makeWindow(400, 0, 50, 50, 0, nullptr, "Editor");
    Window dock = makeWindow(0, 1000, 1920, 80, 0, "Panel", "Dock");
    Atom type = XInternAtom(m_display, "_NET_WM_WINDOW_TYPE", False);
    Atom dockType = XInternAtom(m_display, "_NET_WM_WINDOW_TYPE_DOCK", False);
    XChangeProperty(m_display, dock, type, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&dockType), 1);
    XSync(m_display, False);

    std::vector<CGWindowDescription> all =
        CGWindowListCopyWindowInfo(kCGWindowListOptionOnScreenOnly | kCGWindowListExcludeDesktopElements, 0);
    std::vector<std::pair<CGWindowID, std::string>> listed;
    std::map<CGWindowID, CGWindowDescription> byId;
    for (const CGWindowDescription& d : all) {
        byId[d.number] = d;
        if (d.layer == 0 && d.name && d.ownerName && d.bounds)
            listed.emplace_back(d.number, *d.name);
    }
    // The judge: xwininfo's named top-level windows (front to back), less the
    // ones that are not viewable or are override-redirect or docks.
    std::vector<std::pair<CGWindowID, std::string>> expected;
    for (const auto& [id, name] : xwininfoTopLevels()) {
        if (id != hidden && id != popup && id != dock)
            expected.emplace_back(id, name);
    }
    // xwininfo prints non-ASCII names with escapes; compare names of our windows.
    ASSERT_EQ(listed.size(), expected.size());
    for (size_t i = 0; i < listed.size(); ++i)
        EXPECT_EQ(listed[i].first, expected[i].first) << i;
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0], std::make_pair(CGWindowID(front), std::string("Front \xC3\xA9")));
    EXPECT_EQ(listed[1], std::make_pair(CGWindowID(back), std::string("Back")));
    EXPECT_EQ(*byId[front].ownerName, "Viewer");
    EXPECT_EQ(describeRect(*byId[back].bounds), describeRect(CGRectMake(10, 20, 300, 200)));
    EXPECT_EQ(byId[popup].layer, 101);
    EXPECT_EQ(byId[dock].layer, 20);
    EXPECT_FALSE(byId[unnamed].name.has_value());
    EXPECT_EQ(byId.count(hidden), 0u);

    // One window, then the same window once closed.
    std::vector<CGWindowDescription> single = CGWindowListCopyWindowInfo(kCGWindowListOptionIncludingWindow, CGWindowID(back));
    ASSERT_EQ(single.size(), 1u);
    EXPECT_TRUE(single[0].isOnscreen);
    std::vector<CGWindowDescription> unmapped =
        CGWindowListCopyWindowInfo(kCGWindowListOptionIncludingWindow, CGWindowID(hidden));
    ASSERT_EQ(unmapped.size(), 1u);
    EXPECT_FALSE(unmapped[0].isOnscreen);
    XDestroyWindow(m_display, back);
    XSync(m_display, False);
    EXPECT_TRUE(CGWindowListCopyWindowInfo(kCGWindowListOptionIncludingWindow, CGWindowID(back)).empty());
    for (Window w : {front, hidden, popup, unnamed, dock})
        XDestroyWindow(m_display, w);
}

TEST_F(XServerTest, ScreenAndWindowImagesMatchXwd)
{
    Window red = makeWindow(100, 100, 300, 200, 0xFF0000, "Red", "Paint");
    Window blue = makeWindow(250, 150, 100, 300, 0x0000FF, "Blue", "Paint");
    Window grey = makeWindow(0, 0, 40, 40, 0x808080, "Grey", "Paint");
    XSync(m_display, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

    int width = 0, height = 0;
    std::vector<uint32_t> root = xwdRoot(width, height);
    ASSERT_EQ(root.size(), size_t(kScreenWidth) * kScreenHeight);

    // An area at (5, 5) drawn flipped into a context: bottom row first.
    const int w = 790, h = 590, left = 5, top = 5;
    CGImageRef image = CGDisplayCreateImageForRect(CGMainDisplayID(), CGRectMake(left, top, w, h));
    ASSERT_NE(image, nullptr);
    std::vector<uint32_t> buffer(size_t(w) * h);
    CGContextRef context = CGBitmapContextCreate(buffer.data(), w, h, 8, 4 * w, CGColorSpaceCreateDeviceRGB(),
                                                 kCGImageAlphaPremultipliedFirst | kCGBitmapByteOrder32Little);
    ASSERT_NE(context, nullptr);
    CGContextTranslateCTM(context, 0, h);
    CGContextScaleCTM(context, 1, -1);
    CGContextDrawImage(context, CGRectMake(0, 0, w, h), image);
    CGContextRelease(context);
    size_t differing = 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x)
            differing += buffer[size_t(h - 1 - y) * w + x] != root[size_t(top + y) * kScreenWidth + left + x];
    }
    EXPECT_EQ(differing, 0u);
    EXPECT_EQ(buffer[size_t(h - 1 - (120 - top)) * w + (120 - left)], 0xFFFF0000u); // red, alpha 255

    // Areas that leave the display give no image.
    EXPECT_EQ(CGDisplayCreateImageForRect(CGMainDisplayID(), CGRectMake(1900, 0, 40, 40)), nullptr);
    EXPECT_EQ(CGDisplayCreateImageForRect(CGMainDisplayID(), CGRectMake(-1, 0, 40, 40)), nullptr);

    // The red window's own image holds no blue, though blue covers part of it.
    CGImageRef own = CGWindowListCreateImage(CGRectNull, kCGWindowListOptionIncludingWindow, CGWindowID(red),
                                             kCGWindowImageNominalResolution);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(CGImageGetWidth(own), 300u);
    EXPECT_EQ(CGImageGetHeight(own), 200u);
    // The composited pixmap is filled as the client paints: clear to the background.
    XClearWindow(m_display, red);
    XSync(m_display, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    own = CGWindowListCreateImage(CGRectMake(200, 120, 100, 50), kCGWindowListOptionIncludingWindow, CGWindowID(red),
                                  kCGWindowImageNominalResolution);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(CGImageGetWidth(own), 100u);
    EXPECT_EQ(CGImageGetHeight(own), 50u);
    for (uint32_t p : own->pixels)
        ASSERT_EQ(p, 0xFFFF0000u);

    // A window that is not viewable, or gone, has no image.
    XUnmapWindow(m_display, grey);
    XSync(m_display, False);
    EXPECT_EQ(CGWindowListCreateImage(CGRectNull, kCGWindowListOptionIncludingWindow, CGWindowID(grey),
                                      kCGWindowImageNominalResolution),
              nullptr);
    XDestroyWindow(m_display, grey);
    XSync(m_display, False);
    EXPECT_EQ(CGWindowListCreateImage(CGRectNull, kCGWindowListOptionIncludingWindow, CGWindowID(grey),
                                      kCGWindowImageNominalResolution),
              nullptr);
    XDestroyWindow(m_display, red);
    XDestroyWindow(m_display, blue);
}

// Records the keysyms of the key presses a window receives, on a connection
// and thread of its own.
class KeyJudge {
public:
    KeyJudge(const std::string& name, Window window)
    {
        m_display = XOpenDisplay(name.c_str());
        XSelectInput(m_display, window, KeyPressMask);
        XSync(m_display, False);
        m_thread = std::thread([this] {
            while (!m_stop) {
                while (XPending(m_display)) {
                    XEvent event;
                    XNextEvent(m_display, &event);
                    if (event.type == MappingNotify)
                        XRefreshKeyboardMapping(&event.xmapping);
                    if (event.type == KeyPress) {
                        KeySym sym = XLookupKeysym(&event.xkey, 0);
                        std::lock_guard<std::mutex> guard(m_lock);
                        m_keys.push_back(sym);
                    }
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    ~KeyJudge()
    {
        m_stop = true;
        m_thread.join();
        XCloseDisplay(m_display);
    }
    KeySym next(int timeoutMs = 3000)
    {
        for (int waited = 0; waited <= timeoutMs; waited += 5) {
            {
                std::lock_guard<std::mutex> guard(m_lock);
                if (m_read < m_keys.size())
                    return m_keys[m_read++];
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return NoSymbol;
    }

private:
    Display* m_display;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::mutex m_lock;
    std::vector<KeySym> m_keys;
    size_t m_read = 0;
};

std::pair<int, int> xdotoolPointer()
{
    std::string out = runCommand("xdotool getmouselocation");
    int x = -1, y = -1;
    sscanf(out.c_str(), "x:%d y:%d", &x, &y);
    return {x, y};
}

TEST_F(XServerTest, MouseEventsLandAtTheirGlobalPosition)
{
    Window target = makeWindow(200, 100, 400, 300, 0xFFFFFF, "Target", "Test");
    CGEventPost(kCGSessionEventTap, CGEventCreateMouseEvent(nullptr, kCGEventMouseMoved, {250, 150}, kCGMouseButtonLeft));
    EXPECT_EQ(xdotoolPointer(), std::make_pair(250, 150));

    CGEventPost(kCGSessionEventTap, CGEventCreateMouseEvent(nullptr, kCGEventRightMouseDown, {300, 200}, kCGMouseButtonRight));
    XEvent press{};
    ASSERT_TRUE(waitFor(target, ButtonPress, &press));
    EXPECT_EQ(press.xbutton.button, 3u);
    EXPECT_EQ(press.xbutton.x, 100);
    EXPECT_EQ(press.xbutton.y, 100);
    CGEventPost(kCGSessionEventTap, CGEventCreateMouseEvent(nullptr, kCGEventRightMouseUp, {300, 200}, kCGMouseButtonRight));
    ASSERT_TRUE(waitFor(target, ButtonRelease));

    // On a second, shorter monitor right of the main one.
    runCommand("xrandr --setmonitor Left 1440/380x900/240+0+0 none && "
               "xrandr --setmonitor Right 480/130x600/160+1440+0 none");
    CGEventPost(kCGSessionEventTap, CGEventCreateMouseEvent(nullptr, kCGEventMouseMoved, {1500, 550}, kCGMouseButtonLeft));
    EXPECT_EQ(xdotoolPointer(), std::make_pair(1500, 550));
    CGPoint location = CGEventGetLocation(nullptr);
    EXPECT_EQ(location.x, 1500);
    EXPECT_EQ(location.y, 550);
    XDestroyWindow(m_display, target);
}

TEST_F(XServerTest, KeysAndUnicodeCharactersReachTheFocusedWindow)
{
    Window target = makeWindow(0, 0, 200, 200, 0xFFFFFF, "Keys", "Test");
    XSetInputFocus(m_display, target, RevertToParent, CurrentTime);
    XSync(m_display, False);

    // The judge reads as the keys come, as a live client does: a borrowed
    // keycode means its character only while it is mapped.
    KeyJudge judge(s_server->display(), target);
    auto nextKeysym = [&]() { return judge.next(); };
    struct Case {
        CGKeyCode virtualKey;
        KeySym expected;
    } keys[] = {{123, XK_Left}, {126, XK_Up}, {117, XK_Delete}, {96, XK_F5}, {111, XK_F12}};
    for (const Case& c : keys) {
        CGEventPost(kCGSessionEventTap, CGEventCreateKeyboardEvent(nullptr, c.virtualKey, true));
        CGEventPost(kCGSessionEventTap, CGEventCreateKeyboardEvent(nullptr, c.virtualKey, false));
        EXPECT_EQ(nextKeysym(), c.expected) << c.virtualKey;
    }

    // Characters: one on the keyboard, one borrowed for the stroke, one
    // outside the basic plane.
    struct Text {
        std::u16string text;
        KeySym expected;
    } texts[] = {{u"a", XK_a}, {u"\u00e9", XK_eacute}, {u"\U0001F600", KeySym(0x0101F600)}};
    for (const Text& t : texts) {
        CGEventRef down = CGEventCreateKeyboardEvent(nullptr, 0, true);
        CGEventKeyboardSetUnicodeString(down, t.text.size(), t.text.data());
        CGEventRef up = CGEventCreateKeyboardEvent(nullptr, 0, false);
        CGEventKeyboardSetUnicodeString(up, t.text.size(), t.text.data());
        CGEventPost(kCGSessionEventTap, down);
        CGEventPost(kCGSessionEventTap, up);
        EXPECT_EQ(nextKeysym(), t.expected);
    }
    // "é" again reuses its borrowed keycode; an event posted half a second
    // after the last stroke frees it. (The server's mapping: this
    // connection's own copy is not refreshed.)
    auto keycodeOf = [this](KeySym sym) {
        int minCode = 0, maxCode = 0, perCode = 0;
        XDisplayKeycodes(m_display, &minCode, &maxCode);
        KeySym* map = XGetKeyboardMapping(m_display, KeyCode(minCode), maxCode - minCode + 1, &perCode);
        KeyCode found = 0;
        for (int code = minCode; map && code <= maxCode && !found; ++code) {
            if (map[(code - minCode) * perCode] == sym)
                found = KeyCode(code);
        }
        if (map)
            XFree(map);
        return found;
    };
    KeyCode borrowed = keycodeOf(XK_eacute);
    EXPECT_NE(borrowed, 0);
    CGEventRef again = CGEventCreateKeyboardEvent(nullptr, 0, true);
    CGEventKeyboardSetUnicodeString(again, 1, u"\u00e9");
    CGEventPost(kCGSessionEventTap, again);
    EXPECT_EQ(nextKeysym(), XK_eacute);
    EXPECT_EQ(keycodeOf(XK_eacute), borrowed);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    CGEventPost(kCGSessionEventTap, CGEventCreateMouseEvent(nullptr, kCGEventMouseMoved, {10, 10}, kCGMouseButtonLeft));
    EXPECT_EQ(keycodeOf(XK_eacute), 0);
    EXPECT_EQ(keycodeOf(KeySym(0x0101F600)), 0);

    // Key codes without a key post nothing.
    CGEventPost(kCGSessionEventTap, CGEventCreateKeyboardEvent(nullptr, 65, true));
    EXPECT_EQ(judge.next(200), KeySym(NoSymbol));
    XDestroyWindow(m_display, target);
}

} // namespace

namespace {

TEST(XServerLossTest, ALostServerDoesNotEndTheProcess)
{
    std::string previous = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
    auto server = std::make_unique<XvfbServer>(640, 480);
    ASSERT_TRUE(server->running());
    // A thread of its own: a new connection, to this server.
    std::thread([&] {
        EXPECT_NE(CGMainDisplayID(), 0u);
        server.reset(); // the server goes away under the open connection
        // Its display number is free now, and a test running beside this one
        // may start its own server there: a new connection must find none.
        unsetenv("DISPLAY");
        for (int i = 0; i < 3; ++i)
            CGGetActiveDisplayList(0, nullptr, nullptr);
        uint32_t count = 0;
        CGGetActiveDisplayList(0, nullptr, &count);
        CGMainDisplayID();
        EXPECT_EQ(CGMainDisplayID(), 0u); // no server now
    }).join(); // and the connection closes with the thread
    if (previous.empty())
        unsetenv("DISPLAY");
    else
        setenv("DISPLAY", previous.c_str(), 1);
    SUCCEED() << "still running";
}

} // namespace

namespace {

// A static user of the display listener, made before it, removes its
// callback at exit (the engine's screen capture in a host that quits with a
// display): the listener is still there, and the process ends cleanly.
TEST(DisplayListenerExitTest, AStaticUserMadeFirstUnregistersAtExit)
{
    std::string previous = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
    {
        XvfbServer server(320, 240);
        ASSERT_TRUE(server.running());
        int status = -1;
        const std::string out = runCommand(std::string(ORV_DISPLAY_LISTENER_EXIT) + " 2>&1", &status);
        EXPECT_TRUE(WIFEXITED(status)) << out;
        EXPECT_EQ(WEXITSTATUS(status), 0) << "3: the callback was not found at exit\n" << out;
    }
    if (previous.empty())
        unsetenv("DISPLAY");
    else
        setenv("DISPLAY", previous.c_str(), 1);
}

} // namespace

namespace {

// The display's environment of a test, put back when it ends.
class DisplayKept {
public:
    DisplayKept() : m_previous(std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "") {}
    ~DisplayKept()
    {
        if (m_previous.empty())
            unsetenv("DISPLAY");
        else
            setenv("DISPLAY", m_previous.c_str(), 1);
    }

private:
    std::string m_previous;
};

// Until this process has `threads` threads, for at most 5 s; its count then.
int ThreadsAfterWaitingFor(int threads)
{
    for (int i = 0; i < 500 && orv::test::ThreadCount() != threads; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return orv::test::ThreadCount();
}

// A process that ends with a callback still registered ends at once and
// cleanly, its listener's thread ended before its last static goes.
TEST(DisplayListenerExitTest, AProcessEndsWithACallbackStillRegistered)
{
    DisplayKept display;
    XvfbServer server(320, 240);
    ASSERT_TRUE(server.running());
    int status = -1;
    const std::string out =
        runCommand("timeout -s KILL 20 " + std::string(ORV_DISPLAY_LISTENER_EXIT) + " kept 2>&1", &status);
    ASSERT_TRUE(WIFEXITED(status)) << out;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "product: 4: the listener's thread outlived the process's statics; "
                                         "137: it hung and was killed after 20 s; above 128: it died of a signal\n"
                                      << out;
}

// Unloading a library whose display listener still has a callback ends the
// listener's thread with it.
TEST(DisplayListenerExitTest, UnloadingTheLibraryEndsItsListenersThread)
{
    DisplayKept display;
    XvfbServer server(320, 240);
    ASSERT_TRUE(server.running());
    const int before = orv::test::ThreadCount();
    void* library = dlopen(ORV_DISPLAY_LISTENER_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto listen = reinterpret_cast<int (*)()>(dlsym(library, "orv_listen_to_displays"));
    ASSERT_NE(listen, nullptr) << dlerror();
    ASSERT_EQ(listen(), 0);
    EXPECT_EQ(orv::test::ThreadCount(), before + 1) << "the listener's thread runs while the callback is there";
    ASSERT_EQ(dlclose(library), 0) << dlerror();
    if (dlopen(ORV_DISPLAY_LISTENER_MODULE, RTLD_NOW | RTLD_NOLOAD) != nullptr) {
        // A sanitizer's runtime keeps what was loaded mapped.
        ASSERT_TRUE(ORV_UNLOAD_PINNED) << "rig: the library stayed loaded after dlclose";
        GTEST_SKIP() << "a sanitizer build keeps the library loaded: nothing is unloaded";
    }
    EXPECT_EQ(ThreadsAfterWaitingFor(before), before) << "product: the listener's thread outlived its library";
}

} // namespace
