// Window descriptions and one-window images.
#include "ImageCapture.h"
#include "X11Connection.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>

#include <cstring>

using orv_x11::atom;
using orv_x11::ErrorTrap;
using orv_x11::property;

namespace {

// Describes the windows of the X server and takes a picture of a single one. Window managers wrap
// applications in frames, so describe starts from a child of the root, finds the client inside it
// and reads name, owner, process and bounds from that client, while visibility comes from the
// frame. Bounds are reported relative to the point globalOrigin gives for the monitors, and
// CGWindowListCreateImage adds that point back to the bounds it receives. Windows can vanish
// between any two requests, so the queries run under an ErrorTrap and a missing window becomes a
// false, zero or null result.
constexpr int32_t kDockLayer = 20;
constexpr int32_t kOverrideRedirectLayer = 101;

// Code points from 0x80 up become two bytes: 0xE9 turns into 0xC3 0xA9. The text ends at the first
// zero byte, if there is one before length.
std::string latin1ToUtf8(const unsigned char* text, size_t length)
{
    std::string out;
    for (size_t i = 0; i < length && text[i]; ++i) {
        unsigned char c = text[i];
        if (c < 0x80) {
            out += char(c);
        } else {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::optional<std::string> windowName(Display* display, Window window)
{
    Atom utf8 = atom(display, "UTF8_STRING");
    std::vector<unsigned char> name = property(display, window, atom(display, "_NET_WM_NAME"), utf8);
    // An absent or empty _NET_WM_NAME leads to the older WM_NAME.
    if (!name.empty())
        return std::string(name.begin(), name.end());
    int format = 0;
    Atom actual = None;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    ErrorTrap trap(display);
    // Asked for directly and not through property(), which does not report the actual type that
    // the conversion below depends on. The length counts 32-bit units, so up to 4 MiB are read.
    if (XGetWindowProperty(display, window, XA_WM_NAME, 0, 1 << 20, False, AnyPropertyType, &actual, &format,
                           &count, &after, &data)
            != Success
        || actual == None || format != 8) {
        // A property of another format still comes with memory to free.
        if (data)
            XFree(data);
        return std::nullopt;
    }
    // STRING is Latin-1; UTF8_STRING and the ASCII subset of other
    // encodings pass unchanged.
    std::string text = actual == XA_STRING ? latin1ToUtf8(data, count) : std::string(reinterpret_cast<char*>(data), count);
    XFree(data);
    return text;
}

std::optional<std::string> ownerName(Display* display, Window window)
{
    XClassHint hint{};
    ErrorTrap trap(display);
    if (!XGetClassHint(display, window, &hint))
        return std::nullopt;
    std::optional<std::string> owner;
    // The class is preferred to the instance name; when both are empty there is no owner name.
    // Either string is copied into owner before Xlib's memory is freed.
    if (hint.res_class && *hint.res_class)
        owner = hint.res_class;
    else if (hint.res_name && *hint.res_name)
        owner = hint.res_name;
    if (hint.res_name)
        XFree(hint.res_name);
    if (hint.res_class)
        XFree(hint.res_class);
    return owner;
}

// The application's window inside a window manager's frame: the window
// itself when it carries WM_STATE or nothing below it does.
Window clientWindow(Display* display, Window window, int depth = 2)
{
    Atom wmState = atom(display, "WM_STATE");
    if (!property(display, window, wmState, AnyPropertyType).empty())
        return window;
    // Starting from 2, the search covers the window, its children and its grandchildren. Zero
    // means that no WM_STATE was found there; describe then uses the top-level window itself.
    if (depth == 0)
        return 0;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    ErrorTrap trap(display);
    Window found = 0;
    if (XQueryTree(display, window, &root, &parent, &children, &count)) {
        // From the topmost child down, as XQueryTree lists bottom to top; the first client found
        // wins.
        for (unsigned i = count; i-- > 0 && !found;)
            found = clientWindow(display, children[i], depth - 1);
        if (children)
            XFree(children);
    }
    return found;
}

bool hasWindowType(Display* display, Window window, const char* type)
{
    unsigned long count = 0;
    std::vector<unsigned char> types =
        property(display, window, atom(display, "_NET_WM_WINDOW_TYPE"), XA_ATOM, nullptr, &count);
    Atom wanted = atom(display, type);
    // Xlib delivers 32-bit items as longs, which take 8 bytes each on 64-bit systems, so the bytes
    // must be read as longs. A window may list several types, and one match is enough. Without the
    // property count stays 0 and the loop does not run.
    const auto* items = reinterpret_cast<const long*>(types.data());
    for (unsigned long i = 0; i < count; ++i) {
        if (Atom(items[i]) == wanted)
            return true;
    }
    return false;
}

// Bounds of a window in root coordinates; false when it is gone.
bool rootGeometry(Display* display, Window window, XWindowAttributes& attributes, int& x, int& y)
{
    ErrorTrap trap(display);
    Window child = 0;
    // The position in the attributes is relative to the parent, which may be a frame, so the
    // window's own corner is translated to the root instead.
    if (!XGetWindowAttributes(display, window, &attributes)
        || !XTranslateCoordinates(display, window, attributes.root, 0, 0, &x, &y, &child))
        return false;
    return !trap.failed();
}

// Describes a top-level window (frame) through its client; false when it is
// gone or dropped by the options.
bool describe(Display* display, Window topLevel, CGWindowListOption option, CGPoint origin,
              CGWindowDescription& description)
{
    XWindowAttributes top{};
    {
        ErrorTrap trap(display);
        if (!XGetWindowAttributes(display, topLevel, &top) || trap.failed())
            return false;
    }
    bool viewable = top.map_state == IsViewable;
    // Tested before the client is looked for, which costs several round trips per window.
    if ((option & kCGWindowListOptionOnScreenOnly) && !viewable)
        return false;
    Window client = clientWindow(display, topLevel);
    if (!client)
        client = topLevel;
    // The type is set by the application, hence read from the client and not from the frame.
    if ((option & kCGWindowListExcludeDesktopElements) && hasWindowType(display, client, "_NET_WM_WINDOW_TYPE_DESKTOP"))
        return false;
    XWindowAttributes attributes{};
    int x = 0, y = 0;
    if (!rootGeometry(display, client, attributes, x, y))
        return false;
    // The client's id, not the frame's: handed to CGWindowListCreateImage, it gives the window
    // without its frame.
    description.number = CGWindowID(client);
    // Override-redirect takes precedence, so a dock window that bypasses the window manager gets
    // kOverrideRedirectLayer.
    description.layer = top.override_redirect ? kOverrideRedirectLayer
        : hasWindowType(display, client, "_NET_WM_WINDOW_TYPE_DOCK") ? kDockLayer
                                                                      : 0;
    description.name = windowName(display, client);
    description.ownerName = ownerName(display, client);
    description.bounds = CGRectMake(x - origin.x, y - origin.y, attributes.width, attributes.height);
    description.isOnscreen = viewable;
    unsigned long count = 0;
    std::vector<unsigned char> pid =
        property(display, client, atom(display, "_NET_WM_PID"), XA_CARDINAL, nullptr, &count);
    // Stays 0 for a client that does not publish its process.
    description.ownerPID = count ? int32_t(reinterpret_cast<const long*>(pid.data())[0]) : 0;
    return true;
}

// The child of the root that holds a window.
Window topLevelOf(Display* display, Window window)
{
    ErrorTrap trap(display);
    for (;;) {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display, window, &root, &parent, &children, &count))
            return 0;
        if (children)
            XFree(children);
        // The root itself has no parent and is returned as it is. A window that disappears during
        // the climb gives 0.
        if (parent == root || parent == 0)
            return window;
        window = parent;
    }
}

} // namespace

std::vector<CGWindowDescription> CGWindowListCopyWindowInfo(CGWindowListOption option, CGWindowID relativeToWindow)
{
    std::vector<CGWindowDescription> list;
    Display* display = orv_x11::threadDisplay();
    if (!display)
        return list;
    CGPoint origin = orv_x11::globalOrigin(orv_x11::monitors(display));
    // With this option the list has at most one entry, and the other options still apply to it. An
    // id of 0 gives an empty list.
    if (option & kCGWindowListOptionIncludingWindow) {
        Window top = relativeToWindow ? topLevelOf(display, relativeToWindow) : 0;
        CGWindowDescription description;
        if (top && describe(display, top, option, origin, description)) {
            // The window asked for, even when it sits inside another client.
            if (description.number != relativeToWindow) {
                XWindowAttributes attributes{};
                int x = 0, y = 0;
                if (!rootGeometry(display, relativeToWindow, attributes, x, y))
                    return list;
                // Only number, names and bounds are replaced; layer, process and visibility stay
                // those found through the top-level window.
                description.number = relativeToWindow;
                description.name = windowName(display, relativeToWindow);
                description.ownerName = ownerName(display, relativeToWindow);
                description.bounds = CGRectMake(x - origin.x, y - origin.y, attributes.width, attributes.height);
            }
            list.push_back(description);
        }
        return list;
    }
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    ErrorTrap trap(display);
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
        return list;
    // XQueryTree lists bottom to top.
    for (unsigned i = count; i-- > 0;) {
        CGWindowDescription description;
        // A window destroyed since the query is left out, and the rest are still listed.
        if (describe(display, children[i], option, origin, description))
            list.push_back(std::move(description));
    }
    if (children)
        XFree(children);
    return list;
}

CGImageRef CGWindowListCreateImage(const CGRect& screenBounds, CGWindowListOption listOption, CGWindowID window,
                                   CGWindowImageOption)
{
    Display* display = orv_x11::threadDisplay();
    if (!display || !(listOption & kCGWindowListOptionIncludingWindow) || !window)
        return nullptr;
    XWindowAttributes attributes{};
    int x = 0, y = 0;
    // A window that is not viewable has no contents on the screen to read.
    if (!rootGeometry(display, window, attributes, x, y) || attributes.map_state != IsViewable)
        return nullptr;
    CGRect windowRect = CGRectMake(x, y, attributes.width, attributes.height);
    CGRect wanted = windowRect;
    if (!CGRectIsNull(screenBounds)) {
        CGPoint origin = orv_x11::globalOrigin(orv_x11::monitors(display));
        // Clips the request to the window, both in root coordinates: with the origin at 0, bounds
        // from 50 to 200 on a window from 100 to 500 leave 100 to 200. No overlap gives the null
        // rectangle, which passes through CGRectIntegral unchanged and ends in a null image.
        wanted = CGRectIntersection(
            CGRectMake(screenBounds.origin.x + origin.x, screenBounds.origin.y + origin.y, screenBounds.size.width,
                       screenBounds.size.height),
            windowRect);
    }
    // The window's edges are whole numbers, so rounding outwards cannot leave it.
    wanted = CGRectIntegral(wanted);
    if (CGRectIsNull(wanted) || wanted.size.width <= 0 || wanted.size.height <= 0)
        return nullptr;
    // captureDrawable counts from the drawable's own corner, not from the root's.
    int left = int(wanted.origin.x) - x, top = int(wanted.origin.y) - y;
    unsigned width = unsigned(wanted.size.width), height = unsigned(wanted.size.height);

    // The window's own pixels, covered parts included, come from its
    // composited pixmap; the redirection lasts as long as this connection.
    int eventBase = 0, errorBase = 0;
    if (XCompositeQueryExtension(display, &eventBase, &errorBase)) {
        ErrorTrap trap(display);
        // Automatic redirection lets the server go on painting the window to the screen as before.
        XCompositeRedirectWindow(display, window, CompositeRedirectAutomatic);
        Pixmap pixmap = XCompositeNameWindowPixmap(display, window);
        CGImageRef image;
        // The pixmap id is chosen on this side and comes back even when the server refuses the
        // request, so only the trap tells whether it can be used.
        if (!trap.failed()) {
            image = orv_x11::captureDrawable(display, pixmap, attributes.visual, left, top, width, height);
            // The name is ours to free; the picture already holds its own copy of the pixels.
            XFreePixmap(display, pixmap);
        }
        if (image)
            return image;
    }
    // Reached without the extension or when the pixmap could not be read. Parts covered by other
    // windows then have no defined contents.
    return orv_x11::captureDrawable(display, window, attributes.visual, left, top, width, height);
}
