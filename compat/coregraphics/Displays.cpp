// Displays, their modes and the reconfiguration listener.
#include "X11Connection.h"

#include <X11/extensions/Xrandr.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <new>
#include <mutex>
#include <thread>

using orv_x11::Monitor;

namespace {

std::vector<Monitor> currentMonitors()
{
    Display* display = orv_x11::threadDisplay();
    return display ? orv_x11::monitors(display) : std::vector<Monitor>{};
}

const Monitor* findMonitor(const std::vector<Monitor>& list, CGDirectDisplayID id)
{
    auto it = std::find_if(list.begin(), list.end(), [id](const Monitor& m) { return m.id == id; });
    return it == list.end() ? nullptr : &*it;
}

} // namespace

CGError CGGetActiveDisplayList(uint32_t maxDisplays, CGDirectDisplayID* displays, uint32_t* count)
{
    if (!count)
        return kCGErrorIllegalArgument;
    Display* display = orv_x11::threadDisplay();
    if (!display)
        return kCGErrorFailure;
    std::vector<Monitor> list = orv_x11::monitors(display);
    uint32_t n = displays ? std::min<uint32_t>(maxDisplays, uint32_t(list.size())) : uint32_t(list.size());
    for (uint32_t i = 0; displays && i < n; ++i)
        displays[i] = list[i].id;
    *count = n;
    return kCGErrorSuccess;
}

CGDirectDisplayID CGMainDisplayID()
{
    std::vector<Monitor> list = currentMonitors();
    return list.empty() ? 0 : list.front().id;
}

CGRect CGDisplayBounds(CGDirectDisplayID id)
{
    std::vector<Monitor> list = currentMonitors();
    const Monitor* m = findMonitor(list, id);
    if (!m)
        return CGRect{};
    CGPoint origin = orv_x11::globalOrigin(list);
    return CGRectMake(m->x - origin.x, m->y - origin.y, m->width, m->height);
}

CGDisplayModeRef CGDisplayCopyDisplayMode(CGDirectDisplayID id)
{
    std::vector<Monitor> list = currentMonitors();
    const Monitor* m = findMonitor(list, id);
    if (!m)
        return nullptr;
    auto mode = std::make_shared<CGDisplayMode>();
    mode->width = mode->pixelWidth = size_t(m->width);
    mode->height = mode->pixelHeight = size_t(m->height);
    return mode;
}

size_t CGDisplayModeGetWidth(const CGDisplayModeRef& mode) { return mode ? mode->width : 0; }
size_t CGDisplayModeGetHeight(const CGDisplayModeRef& mode) { return mode ? mode->height : 0; }
size_t CGDisplayModeGetPixelWidth(const CGDisplayModeRef& mode) { return mode ? mode->pixelWidth : 0; }
size_t CGDisplayModeGetPixelHeight(const CGDisplayModeRef& mode) { return mode ? mode->pixelHeight : 0; }

namespace {

// Watches the screen on a connection of its own and reports each burst of
// RandR changes to the registered callbacks.
class ReconfigurationListener {
public:
    // Never destroyed: its users are objects of any lifetime, statics among
    // them (the engine's screen capture), whose destructors may unregister
    // after a static listener would already be gone. It lives, callbacks
    // included, in this code's own static storage, not on the heap: a library
    // holding this code that is unloaded takes it along instead of leaking
    // it. Its thread runs only while callbacks are registered: the last
    // removal ends it, and so does the end of the process or the unloading of
    // this code (stopAtExit).
    static ReconfigurationListener& instance()
    {
        alignas(ReconfigurationListener) static unsigned char storage[sizeof(ReconfigurationListener)];
        static ReconfigurationListener* listener = new (storage) ReconfigurationListener;
        return *listener;
    }

    // Fails once kMaxCallbacks are registered.
    CGError add(CGDisplayReconfigurationCallBack callback, void* user)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_count == kMaxCallbacks)
            return kCGErrorFailure;
        if (!m_thread.joinable()) {
            if (pipe(m_wake) != 0)
                return kCGErrorFailure;
            m_thread = std::thread([this] { run(); });
        }
        m_callbacks[m_count++] = {callback, user};
        return kCGErrorSuccess;
    }

    CGError remove(CGDisplayReconfigurationCallBack callback, void* user)
    {
        std::thread finished;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            Entry* end = m_callbacks.data() + m_count;
            Entry* it = std::find_if(m_callbacks.data(), end, [&](const Entry& e) {
                return e.callback == callback && e.user == user;
            });
            if (it == end)
                return kCGErrorIllegalArgument;
            std::copy(it + 1, end, it);
            if (--m_count == 0)
                finished = takeThreadLocked();
        }
        join(finished);
        // A report under way may still hold the removed callback: wait for it.
        std::lock_guard<std::mutex> wait(m_dispatch);
        return kCGErrorSuccess;
    }

    // Ends the watching thread, if it runs, whatever is still registered.
    void stop()
    {
        std::thread finished;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            finished = takeThreadLocked();
        }
        join(finished);
    }

private:
    struct Entry {
        CGDisplayReconfigurationCallBack callback;
        void* user;
    };

    // The running thread, told to end, for the caller to join outside the
    // lock; called from the thread itself (a callback that ends the
    // process), it is left to finish alone.
    std::thread takeThreadLocked()
    {
        if (!m_thread.joinable())
            return {};
        if (std::this_thread::get_id() == m_thread.get_id()) {
            m_thread.detach();
            return {};
        }
        char stop = 1;
        (void)!write(m_wake[1], &stop, 1);
        return std::move(m_thread);
    }

    void join(std::thread& finished)
    {
        if (!finished.joinable())
            return;
        finished.join();
        close(m_wake[0]);
        close(m_wake[1]);
    }

    void run()
    {
        Display* display = XOpenDisplay(nullptr);
        if (!display)
            return;
        bool lost = false;
        orv_x11::keepRunningWhenLost(display, &lost);
        int eventBase = 0, errorBase = 0;
        bool randr = XRRQueryExtension(display, &eventBase, &errorBase);
        if (randr)
            XRRSelectInput(display, DefaultRootWindow(display),
                           RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
        XFlush(display);
        pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        for (;;) {
            if (poll(fds, 2, -1) < 0)
                continue;
            if (fds[0].revents & (POLLHUP | POLLERR)) {
                orv_x11::forget(display);
                return;
            }
            if (fds[1].revents)
                break;
            // Gather the whole burst (one xrandr call raises several events)
            // before reporting once.
            bool changed = false;
            do {
                while (XPending(display)) {
                    XEvent event;
                    XNextEvent(display, &event);
                    if (randr && event.type >= eventBase && event.type <= eventBase + RRNotify) {
                        XRRUpdateConfiguration(&event);
                        changed = true;
                    }
                }
            } while (changed && poll(fds, 1, 100) > 0);
            if (lost) {
                orv_x11::forget(display);
                return; // no server: nothing more to watch
            }
            if (changed)
                report(display);
        }
        orv_x11::forget(display);
        XCloseDisplay(display);
    }

    void report(Display* display)
    {
        std::lock_guard<std::mutex> dispatching(m_dispatch);
        std::vector<Monitor> list = orv_x11::monitors(display);
        CGDirectDisplayID main = list.empty() ? 0 : list.front().id;
        for (CGDisplayChangeSummaryFlags flags :
             {kCGDisplayBeginConfigurationFlag, kCGDisplaySetModeFlag | kCGDisplayDesktopShapeChangedFlag}) {
            std::array<Entry, kMaxCallbacks> callbacks;
            size_t count = 0;
            {
                std::lock_guard<std::mutex> guard(m_lock);
                callbacks = m_callbacks;
                count = m_count;
            }
            for (size_t i = 0; i < count; ++i)
                callbacks[i].callback(main, flags, callbacks[i].user);
        }
    }

    // Lock order: m_dispatch, then m_lock. m_dispatch is held while callbacks
    // run, so that a removal can wait for the report under way.
    std::mutex m_dispatch;
    std::mutex m_lock;
    // Far more than a process registers (one per screen capture).
    static constexpr size_t kMaxCallbacks = 64;
    std::array<Entry, kMaxCallbacks> m_callbacks{};
    size_t m_count = 0;
    std::thread m_thread;
    int m_wake[2] = {-1, -1};
};

// Made when this code is loaded, so ended after every static that
// registers later: the end of the process or the unloading of the library
// stops the watching thread even where a registration was never removed.
struct StopListenerAtExit {
    ~StopListenerAtExit() { ReconfigurationListener::instance().stop(); }
} stopAtExit;

} // namespace

CGError CGDisplayRegisterReconfigurationCallback(CGDisplayReconfigurationCallBack callback, void* userInfo)
{
    if (!callback)
        return kCGErrorIllegalArgument;
    return ReconfigurationListener::instance().add(callback, userInfo);
}

CGError CGDisplayRemoveReconfigurationCallback(CGDisplayReconfigurationCallBack callback, void* userInfo)
{
    return ReconfigurationListener::instance().remove(callback, userInfo);
}
