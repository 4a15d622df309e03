// The coloured border drawn round the shared area while the screen is
// shared: four thin panels (top, bottom, left, right) floating above every
// window. In frame mode the user drags the border to move the area and its
// bottom-right corner to resize it; otherwise it is fixed or follows the
// shared window. Rectangles are global, origin at the bottom-left of the
// main display.
#pragma once

#include "AppKit.h"

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

// The border's geometry, apart from any window.
namespace orv_frame {

constexpr double kThickness = 5;
// A press this close (whole points, both axes, exclusive) to a hot spot resizes.
constexpr int kHotSpotReach = 11;
constexpr double kMinimumSide = 16;

enum Panel { kTop = 0, kBottom = 1, kLeft = 2, kRight = 3 };

// The panels round an inner rectangle, indexed by Panel.
std::array<CGRect, 4> borderRects(const CGRect& inner);
// The panels inside a rectangle (a frame following a window).
std::array<CGRect, 4> insideRects(const CGRect& rect);
// The resize hot spots of the bottom and right panels, in the panel's own
// coordinates, for the border round an inner rectangle and inside one.
NSPoint bottomHotSpot(const CGRect& inner);
NSPoint bottomHotSpotInside(const CGRect& rect);
constexpr NSPoint kRightHotSpot{3, 3};
bool nearHotSpot(NSPoint point, NSPoint hotSpot);

CGRect innerOf(const CGRect& outer);
// Width and height raised to the minimum's.
CGRect atLeast(const CGRect& rect, const CGSize& minimum);
// The rectangle of a move or a resize (bottom-right corner) that began at
// startRect with the pointer at startPoint, now at location.
CGRect dragged(const CGRect& startRect, NSPoint startPoint, NSPoint location);
CGRect resized(const CGRect& startRect, NSPoint startPoint, NSPoint location, const CGSize& minimum);
// The part of a rectangle on the one display it touches; (100, 100, 800, 600)
// when it touches none; unchanged when it touches several.
CGRect validated(const CGRect& rect, const std::vector<CGRect>& displays);

} // namespace orv_frame

class Frame;

// One panel of the border.
class FrameWindow : public NSPanel {
public:
    FrameWindow(const CGRect& rect, Frame* parent, bool disableMouseEvents);
    void setResizePoint(NSPoint point);

    void mouseDown(const NSEvent& event) override;
    void mouseDragged(const NSEvent& event) override;
    void mouseUp(const NSEvent& event) override;
    void mouseMoved(const NSEvent& event) override;
    void mouseEntered(const NSEvent& event) override;
    void mouseExited(const NSEvent& event) override;

private:
    bool nearResizePoint(NSPoint point);

    Frame* m_parent;
    bool m_resize = false; // main thread only
    std::mutex m_pointLock; // guards the hot spot
    bool m_hasResizePoint = false;
    NSPoint m_resizePoint;
    const bool m_disableMouseEvents;
};

// The border as a whole.
class Frame {
public:
    Frame(const CGRect& rect, const CGRect& minRect, bool disableMouseEvents);
    // Closes the panels first: no handler runs once they are closed.
    ~Frame();
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;

    void StartDrag(NSPoint location);
    void StartResize(NSPoint location);
    void EndDrag();
    void EndResize();
    void DoDrag(NSPoint location);
    void DoResize(NSPoint location);
    // The rectangle now; the panels follow on the main thread.
    void SetRect(const CGRect& rect);

    CGRect GetRect();
    bool IsResizing();
    bool IsMoving();
    void SetDisableMouseEvents(bool disable);

    // The panels' frames, indexed by orv_frame::Panel, and their windows.
    std::array<CGRect, 4> PanelFrames();
    std::array<unsigned long, 4> PanelWindows();

private:
    std::array<std::shared_ptr<FrameWindow>, 4> m_panels;
    // frame_lock guards every member below; the main thread's handlers take
    // it, never another lock.
    std::mutex m_lock;
    CGSize m_minSize{orv_frame::kMinimumSide, orv_frame::kMinimumSide};
    CGRect m_rect;
    bool m_drag = false;
    bool m_resize = false;
    CGRect m_opStartRect;
    NSPoint m_opStartPoint;
    bool m_disableMouseEvents = false;
};

// The process's one frame, for the screen capture. Each function takes the
// process-wide frame lock (before a frame's own lock). ScreenFrameRun and
// ScreenFrameStop with onMainQueue true hop to the main thread and wait.
void ScreenFrameRun(bool onMainQueue, bool disableMouseEvents, CGRect outer);
void ScreenFrameStop(bool onMainQueue);
void SetMinimumFrameRect(CGRect rect);
void SetFrameRect(CGRect rect);
// The inner rectangle, or the main display's bounds without a frame.
CGRect GetFrameRect();
bool IsScreenFrameResizing();
bool IsScreenFrameMoving();
NSPoint GetMousePosition();
CGRect ValidateRect(CGRect rect);
// The panels' frames of the process's frame; empty without one (for tests).
std::vector<CGRect> GetScreenFramePanels();
