/*
 * Draws a border out of four panels and lets the mouse move or resize the rectangle it surrounds.
 * The geometry functions are pure. A panel turns its mouse events into Start, Do and End calls on
 * the Frame, which works out a new rectangle from the state saved at the press and lays out all
 * four panels again. One Frame at most exists, behind g_frameLock; the global functions take that
 * lock first and the Frame's own lock after it. Code off the main thread changes the rectangle
 * through SetFrameRect, whose panels follow later on the main queue.
 */
#include "ScreenFrame.h"

#include <cmath>
#include <cstdlib>

namespace orv_frame {

// The top and bottom panels own the corners, so the side panels are only as tall as the inner
// rectangle and nothing overlaps. For (100, 100, 800, 600) the bottom is (95, 95, 810, 5), the top
// (95, 700, 810, 5), the left (95, 100, 5, 600) and the right (900, 100, 5, 600).
std::array<CGRect, 4> borderRects(const CGRect& inner)
{
    const double x = inner.origin.x, y = inner.origin.y, w = inner.size.width, h = inner.size.height;
    std::array<CGRect, 4> rects;
    rects[kBottom] = CGRectMake(x - kThickness, y - kThickness, w + 2 * kThickness, kThickness);
    rects[kTop] = CGRectMake(x - kThickness, y + h, w + 2 * kThickness, kThickness);
    rects[kLeft] = CGRectMake(x - kThickness, y, kThickness, h);
    rects[kRight] = CGRectMake(x + w, y, kThickness, h);
    return rects;
}

// Nothing reaches outside rect here, and the side panels run its full height, so they overlap the
// top and bottom ones at the corners.
std::array<CGRect, 4> insideRects(const CGRect& rect)
{
    const double x = rect.origin.x, y = rect.origin.y, w = rect.size.width, h = rect.size.height;
    std::array<CGRect, 4> rects;
    rects[kBottom] = CGRectMake(x, y, w, kThickness);
    rects[kTop] = CGRectMake(x, y + h - kThickness, w, kThickness);
    rects[kLeft] = CGRectMake(x, y, kThickness, h);
    rects[kRight] = CGRectMake(x + w - kThickness, y, kThickness, h);
    return rects;
}

// The bottom panel starts kThickness left of the inner rectangle, so width + kThickness is the
// inner right edge in panel coordinates: 805 for a width of 800.
NSPoint bottomHotSpot(const CGRect& inner)
{
    return {inner.size.width + kThickness, 3};
}

// This panel starts at the rectangle's own left edge, so its right end is simply the width.
NSPoint bottomHotSpotInside(const CGRect& rect)
{
    return {rect.size.width, 3};
}

bool nearHotSpot(NSPoint point, NSPoint hotSpot)
{
    // Coordinates are cut to whole points before the comparison, so a distance of 10 counts as
    // near and 11 does not.
    int dx = int(point.x) - int(hotSpot.x), dy = int(point.y) - int(hotSpot.y);
    return std::abs(dx) < kHotSpotReach && std::abs(dy) < kHotSpotReach;
}

// Undoes the outward growth of borderRects: a border built round the result has its outer edge on
// outer.
CGRect innerOf(const CGRect& outer)
{
    return CGRectMake(outer.origin.x + kThickness, outer.origin.y + kThickness, outer.size.width - 2 * kThickness,
                      outer.size.height - 2 * kThickness);
}

CGRect atLeast(const CGRect& rect, const CGSize& minimum)
{
    // The origin stays, so a rectangle that is too small grows to the right and upwards.
    CGRect r = rect;
    r.size.width = std::max(r.size.width, minimum.width);
    r.size.height = std::max(r.size.height, minimum.height);
    return r;
}

// Works from the state at the press, not from the previous event, so rounding or skipped events
// cannot add up. With an origin of (100, 100), a press at (98, 300) and the pointer now at (118,
// 290), the origin becomes (120, 90).
CGRect dragged(const CGRect& startRect, NSPoint startPoint, NSPoint location)
{
    CGRect r = startRect;
    r.origin.x = location.x + startRect.origin.x - startPoint.x;
    r.origin.y = location.y + startRect.origin.y - startPoint.y;
    return r;
}

CGRect resized(const CGRect& startRect, NSPoint startPoint, NSPoint location, const CGSize& minimum)
{
    // y grows upwards, so pulling the corner down makes dy negative. For (100, 100, 800, 600)
    // moved 20 right and 30 down, the result is (100, 70, 820, 630), with the top still at 700.
    const double dx = location.x - startPoint.x, dy = location.y - startPoint.y;
    // The bottom-right corner follows the pointer: the top edge stays.
    CGRect r = CGRectMake(startRect.origin.x, startRect.origin.y + dy, startRect.size.width + dx,
                          startRect.size.height - dy);
    return atLeast(r, minimum);
}

CGRect validated(const CGRect& rect, const std::vector<CGRect>& displays)
{
    int touched = 0;
    // Holds the latest overlap found, and is used only when exactly one display was touched. On a
    // single 1920 by 1080 display, (1800, 100, 400, 300) is cut to (1800, 100, 120, 300).
    CGRect part = rect;
    for (const CGRect& display : displays) {
        CGRect common = CGRectIntersection(rect, display);
        if (!CGRectIsNull(common)) {
            ++touched;
            part = common;
        }
    }
    if (touched == 0)
        return CGRectMake(100, 100, 800, 600);
    return touched == 1 ? part : rect;
}

} // namespace orv_frame

using namespace orv_frame;

namespace {

const NSColor kBorderColour = NSColor::colorWithCalibratedRed(92 / 255.0, 163 / 255.0, 215 / 255.0, 1);
constexpr int kPanelLevel = 1000;
// ActiveAlways delivers events while another application is active, as is usual with a
// non-activating panel; InVisibleRect makes the area follow the panel's size, so a resize needs no
// new one.
constexpr unsigned kTrackingOptions =
    NSTrackingMouseEnteredAndExited | NSTrackingMouseMoved | NSTrackingActiveAlways | NSTrackingInVisibleRect;

} // namespace

// ------------------------------------------------------------- FrameWindow

FrameWindow::FrameWindow(const CGRect& rect, Frame* parent, bool disableMouseEvents)
    : NSPanel(rect, NSWindowStyleMaskNonactivatingPanel), m_parent(parent), m_disableMouseEvents(disableMouseEvents)
{
    setLevel(kPanelLevel);
    orderFrontRegardless();
    setBackgroundColor(kBorderColour);
    setOpaque(false);
    if (!disableMouseEvents)
        addTrackingArea(kTrackingOptions);
}

// Frame::DoResize calls this with the frame's lock held, so m_pointLock must stay the inner lock:
// never call into the Frame while holding it.
void FrameWindow::setResizePoint(NSPoint point)
{
    std::lock_guard<std::mutex> guard(m_pointLock);
    m_resizePoint = point;
    m_hasResizePoint = true;
}

bool FrameWindow::nearResizePoint(NSPoint point)
{
    std::lock_guard<std::mutex> guard(m_pointLock);
    return m_hasResizePoint && nearHotSpot(point, m_resizePoint);
}

void FrameWindow::mouseDown(const NSEvent& event)
{
    if (m_disableMouseEvents)
        return;
    NSCursor::closedHandCursor()->set();
    // The choice between resize and drag is made once, at the press, and kept until the release,
    // however far the pointer travels from the hot spot. The hot spot is tested in panel
    // coordinates, but the movement uses global ones because the panel itself moves under the
    // pointer.
    m_resize = nearResizePoint(event.locationInWindow);
    if (m_resize)
        m_parent->StartResize(NSEvent::mouseLocation());
    else
        m_parent->StartDrag(NSEvent::mouseLocation());
}

void FrameWindow::mouseDragged(const NSEvent&)
{
    if (m_disableMouseEvents)
        return;
    NSCursor::closedHandCursor()->set();
    if (m_resize)
        m_parent->DoResize(NSEvent::mouseLocation());
    else
        m_parent->DoDrag(NSEvent::mouseLocation());
}

void FrameWindow::mouseUp(const NSEvent&)
{
    if (m_disableMouseEvents)
        return;
    NSCursor::openHandCursor()->set();
    if (m_resize)
        m_parent->EndResize();
    else
        m_parent->EndDrag();
}

void FrameWindow::mouseMoved(const NSEvent& event)
{
    if (m_disableMouseEvents)
        return;
    if (nearResizePoint(event.locationInWindow))
        NSCursor::resizeLeftRightCursor()->set();
    else
        NSCursor::openHandCursor()->set();
}

void FrameWindow::mouseEntered(const NSEvent&)
{
    if (!m_disableMouseEvents)
        NSCursor::openHandCursor()->set();
}

void FrameWindow::mouseExited(const NSEvent&)
{
    if (!m_disableMouseEvents)
        NSCursor::arrowCursor()->set();
}

// ------------------------------------------------------------------- Frame

Frame::Frame(const CGRect& rect, const CGRect& minRect, bool disableMouseEvents) : m_rect(rect)
{
    // Only the size of minRect counts; if either side is below kMinimumSide, the default minimum
    // stays for both.
    if (minRect.size.width >= kMinimumSide && minRect.size.height >= kMinimumSide)
        m_minSize = minRect.size;
    std::array<CGRect, 4> rects = borderRects(rect);
    for (int i = 0; i < 4; ++i)
        m_panels[size_t(i)] = std::make_shared<FrameWindow>(rects[size_t(i)], this, disableMouseEvents);
    // The top and left panels get no hot spot, so a press on them always drags.
    m_panels[kBottom]->setResizePoint(bottomHotSpot(rect));
    m_panels[kRight]->setResizePoint(kRightHotSpot);
    m_panels[kTop]->setCollectionBehavior(NSWindowCollectionBehaviorCanJoinAllSpaces);
}

Frame::~Frame()
{
    // A block queued by SetRect may keep the panels alive after the frame, and their m_parent is a
    // plain pointer, so they must be closed here.
    for (const auto& panel : m_panels)
        panel->close();
}

void Frame::StartDrag(NSPoint location)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_disableMouseEvents)
        return;
    m_drag = true;
    // DoDrag measures from this pair, which must stay unchanged until the release.
    m_opStartPoint = location;
    m_opStartRect = m_rect;
}

void Frame::StartResize(NSPoint location)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_disableMouseEvents)
        return;
    m_resize = true;
    m_opStartPoint = location;
    m_opStartRect = m_rect;
}

void Frame::EndDrag()
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_disableMouseEvents)
        m_drag = false;
}

void Frame::EndResize()
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_disableMouseEvents)
        m_resize = false;
}

void Frame::DoDrag(NSPoint location)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_disableMouseEvents)
        return;
    m_rect = dragged(m_opStartRect, m_opStartPoint, location);
    std::array<CGRect, 4> rects = borderRects(m_rect);
    // A drag keeps the size, so moving the origins is enough and the hot spots, being in panel
    // coordinates, stay valid.
    for (size_t i = 0; i < 4; ++i)
        m_panels[i]->setFrameOrigin(rects[i].origin);
}

void Frame::DoResize(NSPoint location)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_disableMouseEvents)
        return;
    m_rect = resized(m_opStartRect, m_opStartPoint, location, m_minSize);
    std::array<CGRect, 4> rects = borderRects(m_rect);
    for (size_t i = 0; i < 4; ++i)
        m_panels[i]->setFrame(rects[i], false);
    // The bottom hot spot depends on the width and has to move with it; the right panel's is
    // constant.
    m_panels[kBottom]->setResizePoint(bottomHotSpot(m_rect));
    m_panels[kRight]->setResizePoint(kRightHotSpot);
}

void Frame::SetRect(const CGRect& rect)
{
    CGRect placed;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Takes effect at once, so GetRect may report the new rectangle before the panels have
        // moved. The copy in placed lets the queued block work without the lock.
        m_rect = atLeast(rect, m_minSize);
        placed = m_rect;
    }
    // The block holds the panels, not the frame: a frame closed meanwhile
    // leaves closed panels, on which it does nothing.
    OrvMainQueueAsync([panels = m_panels, placed] {
        std::array<CGRect, 4> rects = insideRects(placed);
        for (size_t i = 0; i < 4; ++i)
            panels[i]->setFrame(rects[i], false);
        panels[kBottom]->setResizePoint(bottomHotSpotInside(placed));
        panels[kRight]->setResizePoint(kRightHotSpot);
    });
}

CGRect Frame::GetRect()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_rect;
}

bool Frame::IsResizing()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_resize;
}

bool Frame::IsMoving()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_drag;
}

void Frame::SetDisableMouseEvents(bool disable)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Changes only the frame's own check; each panel keeps the flag it was constructed with.
    m_disableMouseEvents = disable;
}

// Reads the panels themselves, not m_rect, so after SetRect it can still give the old places until
// the main queue has run.
std::array<CGRect, 4> Frame::PanelFrames()
{
    std::array<CGRect, 4> frames;
    for (size_t i = 0; i < 4; ++i)
        frames[i] = m_panels[i]->frame();
    return frames;
}

std::array<unsigned long, 4> Frame::PanelWindows()
{
    std::array<unsigned long, 4> windows;
    for (size_t i = 0; i < 4; ++i)
        windows[i] = m_panels[i]->windowId();
    return windows;
}

// --------------------------------------------------- the process's frame

namespace {

// Lock order: g_frameLock before a frame's own lock.
std::mutex g_frameLock;
std::unique_ptr<Frame> g_frame;
// Read when a frame is created; a frame already running keeps its own minimum.
int g_minimumWidth = int(kMinimumSide);
int g_minimumHeight = int(kMinimumSide);

// The block has finished when this returns, on either path, so callers may capture locals by
// reference.
void onMain(bool hop, const std::function<void()>& block)
{
    if (hop)
        OrvMainQueueSync(block);
    else
        block();
}

} // namespace

void ScreenFrameRun(bool onMainQueue, bool disableMouseEvents, CGRect outer)
{
    std::lock_guard<std::mutex> guard(g_frameLock);
    // A second run leaves the existing frame as it is, whatever the new arguments.
    if (g_frame)
        return;
    CGRect minRect = CGRectMake(0, 0, g_minimumWidth, g_minimumHeight);
    // g_frameLock stays held during the hop. The panels' mouse handlers use only the Frame's and
    // the panel's own locks, so they never wait for it.
    onMain(onMainQueue, [&] { g_frame = std::make_unique<Frame>(innerOf(outer), minRect, disableMouseEvents); });
    // The constructor hands the flag to the panels only; the frame's own copy is set here.
    g_frame->SetDisableMouseEvents(disableMouseEvents);
}

void ScreenFrameStop(bool onMainQueue)
{
    std::lock_guard<std::mutex> guard(g_frameLock);
    onMain(onMainQueue, [] { g_frame.reset(); });
}

void SetMinimumFrameRect(CGRect rect)
{
    std::lock_guard<std::mutex> guard(g_frameLock);
    // A rectangle with either side under kMinimumSide is ignored whole: 100 by 10 leaves both
    // earlier values.
    if (rect.size.width >= kMinimumSide && rect.size.height >= kMinimumSide) {
        g_minimumWidth = int(rect.size.width);
        g_minimumHeight = int(rect.size.height);
    }
}

void SetFrameRect(CGRect rect)
{
    std::lock_guard<std::mutex> guard(g_frameLock);
    if (g_frame)
        g_frame->SetRect(rect);
}

CGRect GetFrameRect()
{
    std::lock_guard<std::mutex> guard(g_frameLock);
    if (g_frame)
        return g_frame->GetRect();
    // The main display's top-left and bottom-left rectangles are the same.
    return CGDisplayBounds(CGMainDisplayID());
}

bool IsScreenFrameResizing()
{
    std::lock_guard<std::mutex> guard(g_frameLock);
    return g_frame && g_frame->IsResizing();
}

bool IsScreenFrameMoving()
{
    std::lock_guard<std::mutex> guard(g_frameLock);
    return g_frame && g_frame->IsMoving();
}

NSPoint GetMousePosition()
{
    return NSEvent::mouseLocation();
}

CGRect ValidateRect(CGRect rect)
{
    std::lock_guard<std::mutex> guard(g_frameLock);
    CGDirectDisplayID ids[32];
    uint32_t count = 0;
    std::vector<CGRect> displays;
    if (CGGetActiveDisplayList(32, ids, &count) == kCGErrorSuccess) {
        const double mainHeight = CGDisplayBounds(CGMainDisplayID()).size.height;
        for (uint32_t i = 0; i < count; ++i) {
            CGRect b = CGDisplayBounds(ids[i]);
            // Display bounds have a top-left origin and are flipped here. With a main height of
            // 1080, a 1280 by 720 display at (1920, 0) gets y = 1080 - 720 = 360. If the listing
            // fails, the list stays empty and validated returns its default rectangle.
            displays.push_back(CGRectMake(b.origin.x, mainHeight - (b.origin.y + b.size.height), b.size.width,
                                          b.size.height));
        }
    }
    return validated(rect, displays);
}

std::vector<CGRect> GetScreenFramePanels()
{
    std::lock_guard<std::mutex> guard(g_frameLock);
    if (!g_frame)
        return {};
    std::array<CGRect, 4> frames = g_frame->PanelFrames();
    return std::vector<CGRect>(frames.begin(), frames.end());
}
