#include "X11Connection.h"

#include <X11/Xatom.h>
#include <X11/extensions/Xrandr.h>

#include <pthread.h>

#include <algorithm>
#include <mutex>
#include <new>
#include <set>

namespace orv_x11 {

namespace {

// A thread's connection. Closed when the thread ends through a thread key
// rather than a thread_local destructor: such a destructor would keep the
// library loaded for as long as any host thread that once called in lives,
// so that unloading it would leave its own threads running. When the library
// is unloaded first, the connections of the host threads still alive stay
// open until the process ends.
struct ThreadConnection {
    Display* display = nullptr;
    bool lost = false;
};

thread_local ThreadConnection t_connection;

void closeThreadConnection(void* value)
{
    auto* connection = static_cast<ThreadConnection*>(value);
    if (connection->display && !connection->lost)
        XCloseDisplay(connection->display);
    if (connection->display)
        forget(connection->display);
    connection->display = nullptr;
}

struct ThreadConnectionKey {
    pthread_key_t key{};
    bool valid = pthread_key_create(&key, closeThreadConnection) == 0;
    ~ThreadConnectionKey()
    {
        if (valid)
            pthread_key_delete(key);
    }
};

ThreadConnectionKey& threadConnectionKey()
{
    static ThreadConnectionKey key;
    return key;
}

thread_local ErrorTrap* t_trap = nullptr;

XErrorHandler g_previousHandler = nullptr;
std::once_flag g_handlerOnce;

// The connections this library opened: a lost one must not end the process,
// as Xlib's default handler of lost connections does.
// Never destroyed: a display watcher's thread may still forget its
// connection while the process's statics go, which the order of statics
// across files cannot rule out. It holds no memory once every connection is
// forgotten, so unloading the library leaks nothing either.
std::mutex g_ownLock;
alignas(std::set<Display*>) unsigned char g_ownStorage[sizeof(std::set<Display*>)];
std::set<Display*>& g_own = *new (g_ownStorage) std::set<Display*>;
XIOErrorHandler g_previousIOHandler = nullptr;
std::once_flag g_ioHandlerOnce;

int onIOError(Display* display)
{
    {
        std::lock_guard<std::mutex> guard(g_ownLock);
        if (g_own.count(display))
            return 0; // the exit handler marks it lost
    }
    return g_previousIOHandler ? g_previousIOHandler(display) : 0;
}

} // namespace

int onXError(Display* display, XErrorEvent* event)
{
    for (ErrorTrap* trap = t_trap; trap; trap = trap->m_outer) {
        if (trap->m_display == display) {
            trap->m_failed = true;
            return 0;
        }
    }
    return g_previousHandler ? g_previousHandler(display, event) : 0;
}

void keepRunningWhenLost(Display* display, bool* lost)
{
    std::call_once(g_ioHandlerOnce, [] { g_previousIOHandler = XSetIOErrorHandler(onIOError); });
    {
        std::lock_guard<std::mutex> guard(g_ownLock);
        g_own.insert(display);
    }
    XSetIOErrorExitHandler(display, [](Display*, void* flag) { *static_cast<bool*>(flag) = true; }, lost);
}

void forget(Display* display)
{
    std::lock_guard<std::mutex> guard(g_ownLock);
    g_own.erase(display);
}

Display* threadDisplay()
{
    // A connection the server dropped is left alone (closing it would touch
    // the dead socket again) and replaced on the next call.
    if (t_connection.lost) {
        forget(t_connection.display);
        t_connection.display = nullptr;
        t_connection.lost = false;
    }
    if (!t_connection.display) {
        t_connection.display = XOpenDisplay(nullptr);
        if (t_connection.display) {
            keepRunningWhenLost(t_connection.display, &t_connection.lost);
            ThreadConnectionKey& key = threadConnectionKey();
            if (key.valid)
                pthread_setspecific(key.key, &t_connection);
        }
    }
    return t_connection.display;
}

ErrorTrap::ErrorTrap(Display* display) : m_display(display), m_outer(t_trap)
{
    std::call_once(g_handlerOnce, [] { g_previousHandler = XSetErrorHandler(onXError); });
    t_trap = this;
}

ErrorTrap::~ErrorTrap()
{
    if (m_display)
        XSync(m_display, False);
    t_trap = m_outer;
}

bool ErrorTrap::failed()
{
    if (m_display)
        XSync(m_display, False);
    return m_failed;
}

Atom atom(Display* display, const char* name)
{
    return XInternAtom(display, name, False);
}

std::vector<unsigned char> property(Display* display, Window window, Atom name, Atom type, int* format,
                                    unsigned long* items)
{
    Atom actualType = None;
    int actualFormat = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    ErrorTrap trap(display);
    int status = XGetWindowProperty(display, window, name, 0, 1 << 20, False, type, &actualType, &actualFormat,
                                    &count, &after, &data);
    std::vector<unsigned char> result;
    if (status == Success && data && actualType != None && (type == AnyPropertyType || actualType == type)) {
        size_t unit = actualFormat == 8 ? 1 : actualFormat == 16 ? sizeof(short) : sizeof(long);
        result.assign(data, data + count * unit);
        if (format)
            *format = actualFormat;
        if (items)
            *items = count;
    }
    if (data)
        XFree(data);
    return result;
}

std::vector<Monitor> monitors(Display* display)
{
    std::vector<Monitor> list;
    Window root = DefaultRootWindow(display);
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    size_t main = 0;
    bool havePrimary = false;
    if (XRRQueryExtension(display, &eventBase, &errorBase) && XRRQueryVersion(display, &major, &minor)
        && (major > 1 || (major == 1 && minor >= 5))) {
        int count = 0;
        XRRMonitorInfo* info = XRRGetMonitors(display, root, True, &count);
        for (int i = 0; info && i < count; ++i) {
            if (info[i].width <= 0 || info[i].height <= 0)
                continue;
            list.push_back({CGDirectDisplayID(info[i].name), info[i].x, info[i].y, info[i].width, info[i].height});
            if (info[i].primary && !havePrimary) {
                main = list.size() - 1;
                havePrimary = true;
            }
        }
        if (info)
            XRRFreeMonitors(info);
    }
    if (list.empty()) {
        Screen* screen = DefaultScreenOfDisplay(display);
        list.push_back({CGDirectDisplayID(root), 0, 0, WidthOfScreen(screen), HeightOfScreen(screen)});
    }
    if (!havePrimary) {
        for (size_t i = 0; i < list.size(); ++i) {
            if (list[i].x == 0 && list[i].y == 0) {
                main = i;
                break;
            }
        }
    }
    std::rotate(list.begin(), list.begin() + std::ptrdiff_t(main), list.begin() + std::ptrdiff_t(main) + 1);
    return list;
}

} // namespace orv_x11
