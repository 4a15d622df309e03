/*
 * Shows panels as X11 windows and turns X events into calls of their mouse handlers on the
 * main-queue executor. Panel operations that reach the server run in synchronous blocks there, so
 * the connection and the maps of panels and cursors need no lock; the cursor shape is atomic
 * because it is also used outside those blocks. The first operation that needs the connection
 * opens it and has its descriptor watched, after which pump() reads events and dispatch() finds
 * the panel by its window. A panel is therefore registered once its window exists and removed
 * before that window is destroyed.
 */
#include "AppKit.h"

#include "X11Connection.h"
#include "dispatch.h"

#include <X11/Xutil.h>
#include <X11/cursorfont.h>


#include <atomic>
#include <map>

// A window of 0 means that there is nothing to draw on, either without a server or after close().
// The closed flag tells these apart: an inert panel still takes new frames, a closed one keeps its
// last.
struct NSPanel::Impl {
    NSRect frame;
    Window window = 0;
    bool tracking = false;
    bool closed = false;
};

namespace {

std::atomic<NSCursor::Shape> g_cursor{NSCursor::Shape::Arrow};

// The font's glyphs only approximate some shapes: the closed hand becomes fleur, the four-headed
// move arrow. Arrow takes the default branch.
unsigned cursorGlyph(NSCursor::Shape shape)
{
    switch (shape) {
    case NSCursor::Shape::OpenHand:
        return XC_hand2;
    case NSCursor::Shape::ClosedHand:
        return XC_fleur;
    case NSCursor::Shape::ResizeLeftRight:
        return XC_sb_h_double_arrow;
    default:
        return XC_left_ptr;
    }
}

// A channel value 0 to 1 placed under a visual's mask.
unsigned long channelPixel(double value, unsigned long mask)
{
    // Without this return an empty mask would keep the loop below from ever finding a set bit.
    if (!mask)
        return 0;
    int shift = 0;
    while (!((mask >> shift) & 1))
        ++shift;
    // The mask moved down to bit 0 is also the channel's largest value. For mask 0xFF0000 the
    // shift is 16 and max is 255, so 0.5 gives 127.5 + 0.5 = 128, placed as 0x800000.
    unsigned long max = mask >> shift;
    return (static_cast<unsigned long>(value * double(max) + 0.5) << shift) & mask;
}

} // namespace

// The panels' share of the main thread (the library's main-queue executor):
// their X connection, opened there on first use and watched by the executor,
// the panels it shows and their cursors.
class OrvMainLoop {
public:
    static OrvMainLoop& instance()
    {
        // Never destroyed, so that panels of static objects may still close
        // at exit.
        static OrvMainLoop* loop = new OrvMainLoop;
        return *loop;
    }

    bool onLoop() const { return orv::dispatch::OnMainQueue(); }

    void async(std::function<void()> block) { dispatch_async(dispatch_get_main_queue(), std::move(block)); }

    void sync(const std::function<void()>& block) { dispatch_sync(dispatch_get_main_queue(), block); }

    // Main thread only, from here on.

    // The connection, opened on the first call; null without a server.
    Display* display()
    {
        // The flag is set before the attempt, so a failed open is not retried and a lost
        // connection is not replaced. Off the main thread nothing is opened.
        if (!m_opened && onLoop()) {
            m_opened = true;
            m_display = XOpenDisplay(nullptr);
            if (m_display) {
                // The flag goes over by address; pump() checks it before each read and after the
                // loop.
                orv_x11::keepRunningWhenLost(m_display, &m_lost);
                orv::dispatch::WatchDescriptor(ConnectionNumber(m_display), [this] { pump(); });
            }
        }
        return m_display;
    }

    // The window is the key, so it must already be created when the panel is added.
    void add(NSPanel* panel) { m_panels[panel->m_impl->window] = panel; }
    void remove(Window window) { m_panels.erase(window); }

    // Root coordinates of a global bottom-left rectangle.
    void toRoot(const NSRect& rect, int& x, int& y) const
    {
        // Flips the vertical axis and moves from the bottom edge to the top one. On a main monitor
        // at y 0 with height 1080, a rectangle at y 100 with height 200 gets 1080 - 300 = 780.
        orv_x11::Monitor main = mainMonitor();
        x = main.x + int(rect.origin.x);
        y = main.y + main.height - int(rect.origin.y + rect.size.height);
    }

    void applyCursor()
    {
        if (!m_display)
            return;
        // Read when the block runs, so a queued call applies the newest shape. Each shape's X
        // cursor is created once and then reused from the map.
        NSCursor::Shape shape = g_cursor;
        auto found = m_cursors.find(shape);
        if (found == m_cursors.end())
            found = m_cursors.emplace(shape, XCreateFontCursor(m_display, cursorGlyph(shape))).first;
        for (const auto& [window, panel] : m_panels)
            XDefineCursor(m_display, window, found->second);
        XFlush(m_display);
    }

    unsigned long pixelOf(const NSColor& colour) const
    {
        // The panels copy their visual from the root window, so the default visual's masks fit
        // their pixels. Alpha is not used.
        Visual* visual = DefaultVisual(m_display, DefaultScreen(m_display));
        return channelPixel(colour.red, visual->red_mask) | channelPixel(colour.green, visual->green_mask)
            | channelPixel(colour.blue, visual->blue_mask);
    }

private:
    OrvMainLoop() = default;

    orv_x11::Monitor mainMonitor() const
    {
        std::vector<orv_x11::Monitor> list = orv_x11::monitors(m_display);
        return list.empty() ? orv_x11::Monitor{} : list.front();
    }

    // The executor's handler of the connection: the events read so far.
    void pump()
    {
        if (!m_display)
            return;
        // Empties Xlib's queue in one go: events already read from the socket would not make the
        // descriptor readable again. The lost flag is tested first, so no further Xlib call is
        // made here once it is set.
        while (!m_lost && XPending(m_display)) {
            XEvent event;
            XNextEvent(m_display, &event);
            dispatch(event);
        }
        // Panels keep their old window numbers after a loss, so their operations rely on display()
        // returning null to stop. Watching ends before the connection is given up.
        if (m_lost) {
            orv::dispatch::WatchDescriptor(-1, nullptr);
            orv_x11::forget(m_display);
            m_display = nullptr; // panels stay inert from now on
            m_panels.clear();
        }
    }

    void dispatch(const XEvent& event)
    {
        // Events still queued for a window that has since been closed find no entry here and are
        // dropped.
        auto found = m_panels.find(event.xany.window);
        if (found == m_panels.end())
            return;
        NSPanel* panel = found->second;
        const NSPanel::Impl& impl = *panel->m_impl;
        NSEvent e;
        switch (event.type) {
        case ButtonPress:
        case ButtonRelease:
            if (event.xbutton.button != Button1)
                return;
            // X counts y down from the window's top, the event counts up from its bottom: in a
            // panel 200 high, y 30 becomes 170.
            e.locationInWindow = {double(event.xbutton.x), impl.frame.size.height - event.xbutton.y};
            if (event.type == ButtonPress)
                panel->mouseDown(e);
            else
                panel->mouseUp(e);
            break;
        case MotionNotify:
            e.locationInWindow = {double(event.xmotion.x), impl.frame.size.height - event.xmotion.y};
            // A held left button makes any motion a drag, with or without tracking. Motion with
            // only another button held counts as a move, and is dropped without tracking.
            if (event.xmotion.state & Button1Mask)
                panel->mouseDragged(e);
            else if (impl.tracking)
                panel->mouseMoved(e);
            break;
        case EnterNotify:
        case LeaveNotify:
            if (!impl.tracking)
                return;
            e.locationInWindow = {double(event.xcrossing.x), impl.frame.size.height - event.xcrossing.y};
            if (event.type == EnterNotify)
                panel->mouseEntered(e);
            else
                panel->mouseExited(e);
            break;
        case VisibilityNotify:
            // Panels float above every other window.
            if (event.xvisibility.state != VisibilityUnobscured)
                XRaiseWindow(m_display, event.xany.window);
            break;
        default:
            break;
        }
        // Sends what the handlers requested. Neither panel nor impl is used after a handler
        // returns, which must stay so because a handler may close its panel.
        XFlush(m_display);
    }

    // Touched on the main thread only.
    bool m_opened = false;
    Display* m_display = nullptr;
    bool m_lost = false;
    std::map<Window, NSPanel*> m_panels;
    std::map<NSCursor::Shape, Cursor> m_cursors;
};

void OrvMainQueueAsync(std::function<void()> block)
{
    OrvMainLoop::instance().async(std::move(block));
}

void OrvMainQueueSync(const std::function<void()>& block)
{
    OrvMainLoop::instance().sync(block);
}

bool OrvIsMainThread()
{
    return OrvMainLoop::instance().onLoop();
}

// ------------------------------------------------------------------ cursor

NSCursor* NSCursor::arrowCursor()
{
    // Created on the first call and shared afterwards, so callers get the same pointer each time
    // and must not delete it.
    static NSCursor cursor(Shape::Arrow);
    return &cursor;
}

NSCursor* NSCursor::openHandCursor()
{
    static NSCursor cursor(Shape::OpenHand);
    return &cursor;
}

NSCursor* NSCursor::closedHandCursor()
{
    static NSCursor cursor(Shape::ClosedHand);
    return &cursor;
}

NSCursor* NSCursor::resizeLeftRightCursor()
{
    static NSCursor cursor(Shape::ResizeLeftRight);
    return &cursor;
}

void NSCursor::set()
{
    // Stored before the update is run or queued, since applyCursor() takes the shape from here.
    // The queued block may hold a reference to the loop because the loop is never destroyed.
    g_cursor = m_shape;
    OrvMainLoop& loop = OrvMainLoop::instance();
    if (loop.onLoop())
        loop.applyCursor();
    else
        loop.async([&loop] { loop.applyCursor(); });
}

NSCursor::Shape NSCursor::current()
{
    return g_cursor;
}

NSPoint NSEvent::mouseLocation()
{
    // The location is measured from the top, so it is subtracted from the main display's height:
    // 300 on a display 1080 high becomes 780.
    CGPoint topLeft = CGEventGetLocation(nullptr);
    CGRect main = CGDisplayBounds(CGMainDisplayID());
    return {topLeft.x, main.size.height - topLeft.y};
}

// ------------------------------------------------------------------- panel

NSPanel::NSPanel(NSRect contentRect, unsigned) : m_impl(std::make_unique<Impl>())
{
    // Kept before the connection is tried, so frame() answers without a server too.
    m_impl->frame = contentRect;
    OrvMainLoop& loop = OrvMainLoop::instance();
    loop.sync([&] {
        Display* display = loop.display();
        if (!display)
            return;
        int x = 0, y = 0;
        loop.toRoot(contentRect, x, y);
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        // Motion is selected only while a button is held; addTrackingArea() widens this.
        attributes.event_mask = ButtonPressMask | ButtonReleaseMask | ButtonMotionMask | VisibilityChangeMask;
        // X refuses windows of zero width or height, hence the minimum of 1.
        m_impl->window = XCreateWindow(display, DefaultRootWindow(display), x, y,
                                       unsigned(std::max(1.0, contentRect.size.width)),
                                       unsigned(std::max(1.0, contentRect.size.height)), 0, CopyFromParent,
                                       InputOutput, CopyFromParent, CWOverrideRedirect | CWEventMask, &attributes);
        loop.add(this);
        // Gives the new window the current cursor, and its flush also sends the creation request.
        loop.applyCursor();
    });
}

NSPanel::~NSPanel()
{
    close();
}

void NSPanel::setLevel(int) {}

void NSPanel::setBackgroundColor(const NSColor& colour)
{
    OrvMainLoop& loop = OrvMainLoop::instance();
    loop.sync([&] {
        if (!loop.display() || !m_impl->window)
            return;
        // A new background shows only when the window is next painted, so the clear repaints it at
        // once. The server also fills newly exposed parts with it.
        XSetWindowBackground(loop.display(), m_impl->window, loop.pixelOf(colour));
        XClearWindow(loop.display(), m_impl->window);
        XFlush(loop.display());
    });
}

void NSPanel::orderFrontRegardless()
{
    OrvMainLoop& loop = OrvMainLoop::instance();
    loop.sync([&] {
        if (!loop.display() || !m_impl->window)
            return;
        XMapRaised(loop.display(), m_impl->window);
        XFlush(loop.display());
    });
}

void NSPanel::addTrackingArea(unsigned)
{
    OrvMainLoop& loop = OrvMainLoop::instance();
    loop.sync([&] {
        m_impl->tracking = true;
        if (!loop.display() || !m_impl->window)
            return;
        // XSelectInput replaces the whole mask, so the button and visibility events are listed
        // again. PointerMotionMask reports motion with and without a button held, which covers
        // drags.
        XSelectInput(loop.display(), m_impl->window,
                     ButtonPressMask | ButtonReleaseMask | PointerMotionMask | EnterWindowMask | LeaveWindowMask
                         | VisibilityChangeMask);
        XFlush(loop.display());
    });
}

void NSPanel::setFrame(NSRect frame, bool)
{
    OrvMainLoop& loop = OrvMainLoop::instance();
    loop.sync([&] {
        if (m_impl->closed)
            return;
        // Updated even without a window. dispatch() uses this height to flip event positions, so
        // it has to follow the window's size.
        m_impl->frame = frame;
        if (!loop.display() || !m_impl->window)
            return;
        int x = 0, y = 0;
        loop.toRoot(frame, x, y);
        XMoveResizeWindow(loop.display(), m_impl->window, x, y, unsigned(std::max(1.0, frame.size.width)),
                          unsigned(std::max(1.0, frame.size.height)));
        XFlush(loop.display());
    });
}

void NSPanel::setFrameOrigin(NSPoint origin)
{
    NSRect frame = this->frame();
    frame.origin = origin;
    setFrame(frame, false);
}

NSRect NSPanel::frame() const
{
    NSRect frame;
    OrvMainLoop::instance().sync([&] { frame = m_impl->frame; });
    return frame;
}

void NSPanel::close()
{
    OrvMainLoop& loop = OrvMainLoop::instance();
    loop.sync([&] {
        if (m_impl->closed)
            return;
        // Set before the window check, so a panel without a window also counts as closed and a
        // second call, such as the destructor's, returns early.
        m_impl->closed = true;
        if (!loop.display() || !m_impl->window)
            return;
        // Needs the window number, so it comes before the reset to 0 below.
        loop.remove(m_impl->window);
        XDestroyWindow(loop.display(), m_impl->window);
        XFlush(loop.display());
        m_impl->window = 0;
    });
}

unsigned long NSPanel::windowId() const
{
    unsigned long id = 0;
    OrvMainLoop::instance().sync([&] { id = m_impl->window; });
    return id;
}
