// The subset of the display, window, image, bitmap-context and event calls
// that the screen capture and the window utilities make, over X11 (Xlib with
// XShm, XRandR 1.5 monitors, XTest and XComposite).
//
// What differs from the platform these calls come from:
// - A display is a RandR monitor (its id is the monitor's name atom); without
//   RandR monitors the whole X screen is the one display. The main display is
//   the primary monitor, else the one at the screen's origin, else the first;
//   it is listed first. Global coordinates are X root coordinates moved so
//   that the main display's top-left corner is (0, 0). Pixels equal points.
// - Windows are the top-level windows of the root (the client window inside a
//   window manager's frame gives names and bounds). Layer 0 is a viewable,
//   non-override-redirect window that is not a desktop or dock; docks get
//   layer 20, override-redirect windows 101. The owner name is WM_CLASS's
//   class, the name _NET_WM_NAME, else WM_NAME.
// - Only X11 servers are supported: under Wayland the windows of native
//   Wayland clients are not X windows and capture black.
// - Each thread uses its own X connection, opened on first use and closed
//   when the thread ends; XInitThreads is never called.
// - Events are posted at once through XTest on the caller's connection.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct CGPoint {
    double x = 0;
    double y = 0;
};

struct CGSize {
    double width = 0;
    double height = 0;
};

struct CGRect {
    CGPoint origin;
    CGSize size;
};

inline CGRect CGRectMake(double x, double y, double width, double height)
{
    return CGRect{{x, y}, {width, height}};
}

// The null rectangle: infinite origin, empty size.
extern const CGRect CGRectNull;
bool CGRectIsNull(const CGRect& rect);
bool CGRectEqualToRect(const CGRect& a, const CGRect& b);
// The common part of two rectangles; CGRectNull when they do not overlap.
CGRect CGRectIntersection(const CGRect& a, const CGRect& b);
// The smallest rectangle with integer origin and size that holds the rectangle.
CGRect CGRectIntegral(const CGRect& rect);

using CGDirectDisplayID = uint32_t;
using CGWindowID = uint32_t;
using CGError = int32_t;
constexpr CGError kCGErrorSuccess = 0;
constexpr CGError kCGErrorFailure = 1000;
constexpr CGError kCGErrorIllegalArgument = 1001;

// Displays.
CGError CGGetActiveDisplayList(uint32_t maxDisplays, CGDirectDisplayID* displays, uint32_t* count);
CGDirectDisplayID CGMainDisplayID();
// Bounds in global coordinates; an empty rectangle for an unknown display.
CGRect CGDisplayBounds(CGDirectDisplayID display);

struct CGDisplayMode {
    size_t width = 0; // points
    size_t height = 0;
    size_t pixelWidth = 0;
    size_t pixelHeight = 0;
};
using CGDisplayModeRef = std::shared_ptr<const CGDisplayMode>;
// The display's current mode, or null for an unknown display.
CGDisplayModeRef CGDisplayCopyDisplayMode(CGDirectDisplayID display);
size_t CGDisplayModeGetWidth(const CGDisplayModeRef& mode);
size_t CGDisplayModeGetHeight(const CGDisplayModeRef& mode);
size_t CGDisplayModeGetPixelWidth(const CGDisplayModeRef& mode);
size_t CGDisplayModeGetPixelHeight(const CGDisplayModeRef& mode);

// Display reconfiguration. A change of the screen or of its monitors is
// reported to every registered callback, on a listener thread of its own and
// with no lock held, first with kCGDisplayBeginConfigurationFlag and then
// with kCGDisplaySetModeFlag | kCGDisplayDesktopShapeChangedFlag.
using CGDisplayChangeSummaryFlags = uint32_t;
constexpr CGDisplayChangeSummaryFlags kCGDisplayBeginConfigurationFlag = 0x1;
constexpr CGDisplayChangeSummaryFlags kCGDisplaySetModeFlag = 0x8;
constexpr CGDisplayChangeSummaryFlags kCGDisplayDesktopShapeChangedFlag = 0x1000;
using CGDisplayReconfigurationCallBack = void (*)(CGDirectDisplayID, CGDisplayChangeSummaryFlags, void* userInfo);
CGError CGDisplayRegisterReconfigurationCallback(CGDisplayReconfigurationCallBack callback, void* userInfo);
// Once this returns, the callback is not running and will not be called again
// (unless it is the caller itself).
CGError CGDisplayRemoveReconfigurationCallback(CGDisplayReconfigurationCallBack callback, void* userInfo);

// Window descriptions.
using CGWindowListOption = uint32_t;
constexpr CGWindowListOption kCGWindowListOptionOnScreenOnly = 1;
constexpr CGWindowListOption kCGWindowListOptionIncludingWindow = 8;
constexpr CGWindowListOption kCGWindowListExcludeDesktopElements = 16;
constexpr CGWindowID kCGNullWindowID = 0;

struct CGWindowDescription {
    CGWindowID number = 0;
    int32_t layer = 0;
    std::optional<std::string> name;      // UTF-8
    std::optional<std::string> ownerName; // UTF-8
    std::optional<CGRect> bounds;         // global coordinates
    bool isOnscreen = false;
    int32_t ownerPID = 0; // _NET_WM_PID, 0 when unknown
};

// The windows front to back. kCGWindowListOptionOnScreenOnly keeps the
// viewable ones; kCGWindowListExcludeDesktopElements drops desktop windows.
// kCGWindowListOptionIncludingWindow with a window id describes that window
// only (none when it no longer exists).
std::vector<CGWindowDescription> CGWindowListCopyWindowInfo(CGWindowListOption option, CGWindowID relativeToWindow);

// Images: 32-bit pixels in memory order blue, green, red, alpha (alpha 255),
// rows top first.
struct CGImage {
    size_t width = 0;
    size_t height = 0;
    std::vector<uint32_t> pixels;
};
using CGImageRef = std::shared_ptr<const CGImage>;
size_t CGImageGetWidth(const CGImageRef& image);
size_t CGImageGetHeight(const CGImageRef& image);

// What the display shows in a rectangle relative to the display's own
// top-left corner; null when the rectangle leaves the display or on failure.
CGImageRef CGDisplayCreateImageForRect(CGDirectDisplayID display, const CGRect& rect);

using CGWindowImageOption = uint32_t;
constexpr CGWindowImageOption kCGWindowImageNominalResolution = 16;
// With kCGWindowListOptionIncludingWindow: the window's own image over the
// part of the rectangle (global coordinates; CGRectNull for the whole window)
// that the window covers, taken from its composited pixmap when the server
// offers XComposite. Null when the window is gone or not viewable.
CGImageRef CGWindowListCreateImage(const CGRect& screenBounds, CGWindowListOption listOption, CGWindowID window,
                                   CGWindowImageOption imageOption);

// Bitmap contexts over caller memory, 8 bits per component, 32 bits per
// pixel in the order blue, green, red, alpha. As on the platform, user space
// has its origin at the bottom-left: y = 0 is the last row in memory. The
// transform holds scales and translations only.
struct CGContext;
using CGContextRef = CGContext*;
using CGColorSpaceRef = std::shared_ptr<const int>;
CGColorSpaceRef CGColorSpaceCreateDeviceRGB();
constexpr uint32_t kCGImageAlphaPremultipliedFirst = 2;
constexpr uint32_t kCGBitmapByteOrder32Little = 2u << 12;
// Null unless bitsPerComponent is 8, bytesPerRow >= 4 * width and the
// bitmap info is kCGImageAlphaPremultipliedFirst | kCGBitmapByteOrder32Little.
CGContextRef CGBitmapContextCreate(void* data, size_t width, size_t height, size_t bitsPerComponent,
                                   size_t bytesPerRow, const CGColorSpaceRef& space, uint32_t bitmapInfo);
void CGContextRelease(CGContextRef context);
void CGContextSaveGState(CGContextRef context);
void CGContextRestoreGState(CGContextRef context);
void CGContextTranslateCTM(CGContextRef context, double tx, double ty);
void CGContextScaleCTM(CGContextRef context, double sx, double sy);
// Colour components 0 to 1.
void CGContextSetRGBFillColor(CGContextRef context, double red, double green, double blue, double alpha);
void CGContextFillRect(CGContextRef context, const CGRect& rect);
// Draws the image scaled into the rectangle (nearest pixel).
void CGContextDrawImage(CGContextRef context, const CGRect& rect, const CGImageRef& image);

// The pointer's location in global (top-left) coordinates.
CGPoint CGEventGetLocation(std::nullptr_t);

// Events posted through XTest.
using CGKeyCode = uint16_t;
using CGEventType = uint32_t;
constexpr CGEventType kCGEventLeftMouseDown = 1;
constexpr CGEventType kCGEventLeftMouseUp = 2;
constexpr CGEventType kCGEventRightMouseDown = 3;
constexpr CGEventType kCGEventRightMouseUp = 4;
constexpr CGEventType kCGEventMouseMoved = 5;
constexpr CGEventType kCGEventKeyDown = 10;
constexpr CGEventType kCGEventKeyUp = 11;
using CGMouseButton = uint32_t;
constexpr CGMouseButton kCGMouseButtonLeft = 0;
constexpr CGMouseButton kCGMouseButtonRight = 1;
using CGEventTapLocation = uint32_t;
constexpr CGEventTapLocation kCGSessionEventTap = 1;

struct CGEvent {
    CGEventType type = 0;
    CGPoint location;
    CGMouseButton button = kCGMouseButtonLeft;
    CGKeyCode keyCode = 0;
    std::u16string text;
};
using CGEventRef = std::shared_ptr<CGEvent>;
using CGEventSourceRef = std::nullptr_t;
// Key events carry a virtual key code: the arrows (123 to 126), forward
// delete (117) and F1 to F12; other codes post nothing.
CGEventRef CGEventCreateKeyboardEvent(CGEventSourceRef source, CGKeyCode virtualKey, bool keyDown);
// The text replaces the key code: each character is typed through a keycode
// that produces it, or through a spare keycode mapped to it, which an event
// posted half a second or more after its last stroke frees again.
void CGEventKeyboardSetUnicodeString(const CGEventRef& event, size_t length, const char16_t* text);
CGEventRef CGEventCreateMouseEvent(CGEventSourceRef source, CGEventType type, CGPoint location, CGMouseButton button);
void CGEventPost(CGEventTapLocation tap, const CGEventRef& event);
