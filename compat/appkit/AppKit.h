// The subset of AppKit that the screen-share frame window uses: borderless
// non-activating panels that float above other windows and receive the
// mouse, four cursors, the mouse location and the main thread's queue, over
// X11.
//
// What differs from the platform these calls come from:
// - The main thread is the library's main-queue executor (compat/dispatch),
//   started on first use: it runs the blocks given to OrvMainQueueAsync /
//   OrvMainQueueSync and dispatch_async / dispatch_sync, one at a time, in
//   order, and between them the panels' events from an X connection of its
//   own. Panel operations may be called from any thread: off the main thread
//   they run there synchronously.
// - A panel is an override-redirect top-level window (window managers leave
//   it alone and the window list skips it), raised above the others when it
//   is created and whenever something covers it.
// - Rectangles and the mouse location are global with the origin at the
//   bottom-left of the main display (see CoreGraphics.h for the main display).
// - Without an X server panels are inert: their frames are kept, nothing is
//   shown and no event comes.
#pragma once

#include "CoreGraphics.h"

#include <functional>
#include <memory>

using NSPoint = CGPoint;
using NSRect = CGRect;

// Runs a block on the main thread: later, or now and waits for it (directly
// when called on the main thread).
void OrvMainQueueAsync(std::function<void()> block);
void OrvMainQueueSync(const std::function<void()>& block);
bool OrvIsMainThread();

struct NSColor {
    double red = 0, green = 0, blue = 0, alpha = 1;
    static NSColor colorWithCalibratedRed(double red, double green, double blue, double alpha)
    {
        return NSColor{red, green, blue, alpha};
    }
};

// The cursor shown over every panel.
class NSCursor {
public:
    enum class Shape { Arrow, OpenHand, ClosedHand, ResizeLeftRight };
    static NSCursor* arrowCursor();
    static NSCursor* openHandCursor();
    static NSCursor* closedHandCursor();
    static NSCursor* resizeLeftRightCursor();
    void set();
    // The shape last set (for tests).
    static Shape current();

private:
    explicit NSCursor(Shape shape) : m_shape(shape) {}
    Shape m_shape;
};

struct NSEvent {
    NSPoint locationInWindow; // from the panel's bottom-left corner
    // The pointer's location in global bottom-left coordinates.
    static NSPoint mouseLocation();
};

constexpr unsigned NSWindowStyleMaskNonactivatingPanel = 128;
constexpr unsigned NSWindowCollectionBehaviorCanJoinAllSpaces = 1;
constexpr unsigned NSTrackingMouseEnteredAndExited = 0x01;
constexpr unsigned NSTrackingMouseMoved = 0x02;
constexpr unsigned NSTrackingActiveAlways = 0x80;
constexpr unsigned NSTrackingInVisibleRect = 0x200;

class NSPanel {
public:
    NSPanel(NSRect contentRect, unsigned styleMask);
    // Closes the panel.
    virtual ~NSPanel();
    NSPanel(const NSPanel&) = delete;
    NSPanel& operator=(const NSPanel&) = delete;

    void setLevel(int level);
    void setBackgroundColor(const NSColor& colour);
    void setOpaque(bool) {}
    void setCollectionBehavior(unsigned) {}
    void orderFrontRegardless();
    // Mouse moves, entries and exits reach the panel only with a tracking
    // area; presses, drags and releases always do.
    void addTrackingArea(unsigned options);
    void setFrame(NSRect frame, bool display);
    void setFrameOrigin(NSPoint origin);
    NSRect frame() const;
    // Hides and destroys the window; once this returns no handler of the
    // panel runs or will run. Later operations do nothing.
    void close();
    // The X window (0 without a server or once closed), for tests.
    unsigned long windowId() const;

    // Called on the main thread.
    virtual void mouseDown(const NSEvent&) {}
    virtual void mouseDragged(const NSEvent&) {}
    virtual void mouseUp(const NSEvent&) {}
    virtual void mouseMoved(const NSEvent&) {}
    virtual void mouseEntered(const NSEvent&) {}
    virtual void mouseExited(const NSEvent&) {}

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
    friend class OrvMainLoop;
};
