// The frame window: its geometry as plain arithmetic, then its panels on an
// Xvfb of the test's own, placed as xwininfo sees them and dragged with
// xdotool.
#include "ScreenFrame.h"
#include "XvfbServer.h"
#include "dispatch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>

namespace {

using namespace orv_frame;

std::string text(const CGRect& r)
{
    std::ostringstream out;
    out << "(" << r.origin.x << ", " << r.origin.y << ", " << r.size.width << ", " << r.size.height << ")";
    return out.str();
}

#define EXPECT_RECT(actual, x, y, w, h) EXPECT_EQ(text(actual), text(CGRectMake(x, y, w, h)))

TEST(FrameGeometryTest, BorderFillsTheOuterRectangleAroundTheInnerOne)
{
    CGRect inner = innerOf(CGRectMake(0, 0, 800, 600));
    EXPECT_RECT(inner, 5, 5, 790, 590);
    std::array<CGRect, 4> border = borderRects(inner);
    EXPECT_RECT(border[kBottom], 0, 0, 800, 5);
    EXPECT_RECT(border[kTop], 0, 595, 800, 5);
    EXPECT_RECT(border[kLeft], 0, 5, 5, 590);
    EXPECT_RECT(border[kRight], 795, 5, 5, 590);
    // Together they cover outer minus inner exactly: areas add up, no overlap.
    double area = 0;
    for (size_t i = 0; i < 4; ++i) {
        area += border[i].size.width * border[i].size.height;
        for (size_t j = i + 1; j < 4; ++j)
            EXPECT_TRUE(CGRectIsNull(CGRectIntersection(border[i], border[j]))) << i << " " << j;
        EXPECT_TRUE(CGRectIsNull(CGRectIntersection(border[i], inner)));
    }
    EXPECT_EQ(area, 800.0 * 600 - 790.0 * 590);

    // A frame that follows a window lies inside the window's rectangle.
    std::array<CGRect, 4> inside = insideRects(CGRectMake(100, 50, 200, 100));
    EXPECT_RECT(inside[kBottom], 100, 50, 200, 5);
    EXPECT_RECT(inside[kTop], 100, 145, 200, 5);
    EXPECT_RECT(inside[kLeft], 100, 50, 5, 100);
    EXPECT_RECT(inside[kRight], 295, 50, 5, 100);
    EXPECT_EQ(bottomHotSpot(inner).x, 795);
    EXPECT_EQ(bottomHotSpotInside(CGRectMake(0, 0, 200, 100)).x, 200);
}

TEST(FrameGeometryTest, DragMovesAndResizeFollowsTheBottomRightCornerDownToTheMinimum)
{
    const CGRect start = CGRectMake(100, 200, 400, 300);
    EXPECT_RECT(dragged(start, {150, 250}, {170, 240}), 120, 190, 400, 300);
    // Down and to the right: wider, taller, the top edge (y + h = 500) stays.
    EXPECT_RECT(resized(start, {500, 200}, {530, 180}, {16, 16}), 100, 180, 430, 320);
    // Left beyond the minimum width: the width stays at the minimum.
    EXPECT_RECT(resized(start, {500, 200}, {50, 200}, {100, 100}), 100, 200, 100, 300);
    // Up beyond the minimum height: the height stays at the minimum, the
    // bottom edge at the pointer.
    EXPECT_RECT(resized(start, {500, 200}, {500, 600}, {16, 16}), 100, 600, 400, 16);
}

TEST(FrameGeometryTest, HotSpotReachAndValidation)
{
    struct Case {
        NSPoint press;
        bool near;
    } cases[] = {
        {{795, 3}, true}, {{805, 13}, true}, {{785.5, -7.5}, true}, // whole points: -7.5 is -7
        {{806, 3}, false}, {{795, 14}, false}, {{784, 3}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(nearHotSpot(c.press, {795, 3}), c.near) << c.press.x << ", " << c.press.y;

    std::vector<CGRect> displays = {CGRectMake(0, 0, 1440, 900), CGRectMake(1440, 0, 1280, 1024)};
    EXPECT_RECT(validated(CGRectMake(-50, 800, 200, 200), displays), 0, 800, 150, 100);
    EXPECT_RECT(validated(CGRectMake(5000, 5000, 10, 10), displays), 100, 100, 800, 600);
    EXPECT_RECT(validated(CGRectMake(1400, 10, 100, 100), displays), 1400, 10, 100, 100);
}

// ---------------------------------------------------------- on a server

constexpr int kWidth = 1440, kHeight = 900;

class ScreenFrameTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static XvfbServer server(kWidth, kHeight);
        s_server = &server;
    }
    void SetUp() override { ASSERT_TRUE(s_server->running()) << "Xvfb did not start"; }
    void TearDown() override { ScreenFrameStop(true); }

    // xwininfo's root geometry of a window, in global bottom-left coordinates.
    static CGRect onScreen(unsigned long window)
    {
        std::string out = runCommand("xwininfo -id " + std::to_string(window));
        auto field = [&](const char* name) {
            size_t at = out.find(name);
            return at == std::string::npos ? -1.0 : std::stod(out.substr(at + std::string(name).size()));
        };
        double x = field("Absolute upper-left X:"), y = field("Absolute upper-left Y:");
        double w = field("Width:"), h = field("Height:");
        return CGRectMake(x, kHeight - (y + h), w, h);
    }

    // Presses at a global bottom-left point, moves by (dx, dy) in the same
    // coordinates, releases.
    static void drag(NSPoint from, double dx, double dy)
    {
        auto root = [](double x, double y) {
            return std::to_string(int(x)) + " " + std::to_string(int(kHeight - y));
        };
        runCommand("xdotool mousemove " + root(from.x, from.y) + " sleep 0.1 mousedown 1 sleep 0.1 mousemove "
                   + root(from.x + dx / 2, from.y + dy / 2) + " sleep 0.1 mousemove " + root(from.x + dx, from.y + dy)
                   + " sleep 0.1 mouseup 1 sleep 0.2");
    }

    static XvfbServer* s_server;
};

XvfbServer* ScreenFrameTest::s_server = nullptr;

TEST_F(ScreenFrameTest, RunPlacesTheBorderRoundTheInnerRectangleOnce)
{
    ScreenFrameStop(true);
    EXPECT_RECT(GetFrameRect(), 0, 0, kWidth, kHeight); // no frame: the main display
    EXPECT_FALSE(IsScreenFrameMoving());

    ScreenFrameRun(true, false, CGRectMake(0, 0, 800, 600));
    EXPECT_RECT(GetFrameRect(), 5, 5, 790, 590);
    ScreenFrameRun(true, true, CGRectMake(300, 300, 200, 200)); // a frame exists: nothing changes
    EXPECT_RECT(GetFrameRect(), 5, 5, 790, 590);
    std::vector<CGRect> panels = GetScreenFramePanels();
    ASSERT_EQ(panels.size(), 4u);
    std::array<CGRect, 4> expected = borderRects(CGRectMake(5, 5, 790, 590));
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(text(panels[i]), text(expected[i]));

    // The X server shows the panels there, as override-redirect windows.
    Frame frame(CGRectMake(105, 105, 590, 390), CGRectMake(0, 0, 16, 16), false);
    std::array<unsigned long, 4> windows = frame.PanelWindows();
    std::array<CGRect, 4> placed = borderRects(CGRectMake(105, 105, 590, 390));
    for (size_t i = 0; i < 4; ++i) {
        ASSERT_NE(windows[i], 0u);
        EXPECT_EQ(text(onScreen(windows[i])), text(placed[i])) << i;
        EXPECT_NE(runCommand("xwininfo -id " + std::to_string(windows[i])).find("Override Redirect State: yes"),
                  std::string::npos);
    }

    // Following a window, the panels lie inside its rectangle.
    frame.SetRect(CGRectMake(200, 100, 400, 300));
    EXPECT_RECT(frame.GetRect(), 200, 100, 400, 300);
    std::array<CGRect, 4> inside = insideRects(CGRectMake(200, 100, 400, 300));
    OrvMainQueueSync([] {}); // the placement is queued on the main thread
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(text(onScreen(windows[i])), text(inside[i])) << i;
}

TEST_F(ScreenFrameTest, MinimumSizeOnlyFromSixteenUp)
{
    SetMinimumFrameRect(CGRectMake(0, 0, 100, 100));
    SetMinimumFrameRect(CGRectMake(0, 0, 10, 200)); // too narrow: ignored
    ScreenFrameRun(true, false, CGRectMake(0, 0, 800, 600));
    SetFrameRect(CGRectMake(10, 10, 50, 500));
    EXPECT_RECT(GetFrameRect(), 10, 10, 100, 500);
    ScreenFrameStop(true);
    SetMinimumFrameRect(CGRectMake(0, 0, 16, 16));
}

TEST_F(ScreenFrameTest, DraggingMovesAndTheCornerResizes)
{
    ScreenFrameRun(true, false, CGRectMake(100, 100, 600, 400));
    EXPECT_RECT(GetFrameRect(), 105, 105, 590, 390);
    // The top panel, in its middle: a move of 50 right and 30 down.
    drag({400, 497}, 50, -30);
    EXPECT_RECT(GetFrameRect(), 155, 75, 590, 390);
    EXPECT_FALSE(IsScreenFrameMoving());

    // The bottom-right corner (bottom panel's hot spot), dragged far left:
    // the width stops at the minimum, 16; the top edge stays.
    CGRect r = GetFrameRect();
    drag({r.origin.x + r.size.width + 3, r.origin.y - 2}, -700, -20);
    CGRect after = GetFrameRect();
    EXPECT_EQ(after.size.width, 16);
    EXPECT_EQ(after.origin.y + after.size.height, r.origin.y + r.size.height);
    EXPECT_FALSE(IsScreenFrameResizing());

    // The cursor: an open hand over the border, the resize arrows near the
    // corner, the arrow off the border.
    r = GetFrameRect();
    auto hover = [](double x, double y) {
        runCommand("xdotool mousemove " + std::to_string(int(x)) + " " + std::to_string(int(kHeight - y))
                   + " sleep 0.2");
        OrvMainQueueSync([] {});
        return NSCursor::current();
    };
    EXPECT_EQ(hover(r.origin.x + r.size.width / 2, r.origin.y + r.size.height + 2), NSCursor::Shape::OpenHand);
    EXPECT_EQ(hover(r.origin.x + r.size.width + 2, r.origin.y - 2), NSCursor::Shape::ResizeLeftRight);
    EXPECT_EQ(hover(r.origin.x + r.size.width + 200, r.origin.y + 200), NSCursor::Shape::Arrow);
}

TEST_F(ScreenFrameTest, WithMouseEventsDisabledPressesChangeNothing)
{
    NSCursor::arrowCursor()->set();
    ScreenFrameRun(true, true, CGRectMake(0, 0, kWidth, kHeight));
    EXPECT_RECT(GetFrameRect(), 5, 5, kWidth - 10, kHeight - 10);
    drag({700, kHeight - 2}, 100, -100);
    drag({kWidth - 2, 2}, -500, 0);
    EXPECT_RECT(GetFrameRect(), 5, 5, kWidth - 10, kHeight - 10);
    OrvMainQueueSync([] {});
    EXPECT_EQ(NSCursor::current(), NSCursor::Shape::Arrow);
}

TEST_F(ScreenFrameTest, PanelsAndTheMainQueueShareOneThread)
{
    ScreenFrameRun(true, false, CGRectMake(100, 100, 600, 400));
    std::thread::id queue, panels;
    dispatch_sync(dispatch_get_main_queue(), [&] {
        queue = std::this_thread::get_id();
        EXPECT_TRUE(OrvIsMainThread());
    });
    OrvMainQueueSync([&] { panels = std::this_thread::get_id(); });
    EXPECT_EQ(queue, panels);
    EXPECT_NE(queue, std::this_thread::get_id());
    // The executor still serves the panels' events after its own jobs.
    drag({400, 497}, 20, 0);
    EXPECT_RECT(GetFrameRect(), 125, 105, 590, 390);
}

} // namespace
