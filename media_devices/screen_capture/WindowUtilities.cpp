/*
 * Answers questions about windows and draws a window or a screen area into a caller's bitmap
 * context. The window queries fetch fresh descriptions under one shared lock, so each answer
 * describes only the moment of its call. Both drawing functions flip the picture, leaving its
 * bottom row first in memory.
 */
#include "WindowUtilities.h"

#include "ORV_Wait.h"

#include <cstdio>

namespace {

// Held by every function that reads window descriptions.
CORV_CriticalSection& windowListLock()
{
    // Built on first use, so it does not depend on the start-up order of statics elsewhere.
    static CORV_CriticalSection lock;
    return lock;
}

constexpr CGWindowListOption kShareable = kCGWindowListOptionOnScreenOnly | kCGWindowListExcludeDesktopElements;
constexpr size_t kMaxDisplays = 4;

// Relies on the caller holding windowListLock, as GetWindowRect, GetWindowPID and IsWindowVisible
// do. Gives no value when the window has no description.
std::optional<CGWindowDescription> describe(unsigned window)
{
    std::vector<CGWindowDescription> one = CGWindowListCopyWindowInfo(kCGWindowListOptionIncludingWindow, window);
    if (one.empty())
        return std::nullopt;
    return one.front();
}

} // namespace

std::map<unsigned, std::string> GetWindowsList()
{
    CORV_AutoLock guard(&windowListLock());
    std::map<unsigned, std::string> list;
    for (const CGWindowDescription& d : CGWindowListCopyWindowInfo(kShareable, kCGNullWindowID)) {
        if (!d.name || !d.ownerName)
            continue;
        // This exact text is the window's name for the capture, which later looks the id up by
        // comparing it.
        std::string text = *d.ownerName + " - " + *d.name;
        if (d.layer == 0 && d.bounds && text != "Window Server - StatusIndicator")
            list[d.number] = text;
    }
    return list;
}

CGRect GetWindowRect(unsigned window)
{
    CORV_AutoLock guard(&windowListLock());
    std::optional<CGWindowDescription> d = describe(window);
    // The null rectangle, not an empty one, marks a missing window, so callers must test with
    // CGRectIsNull.
    return d && d->bounds ? *d->bounds : CGRectNull;
}

uint32_t GetWindowPID(unsigned window)
{
    CORV_AutoLock guard(&windowListLock());
    std::optional<CGWindowDescription> d = describe(window);
    return d ? uint32_t(d->ownerPID) : 0;
}

bool IsWindowVisible(unsigned window)
{
    CORV_AutoLock guard(&windowListLock());
    std::optional<CGWindowDescription> d = describe(window);
    return d && d->isOnscreen;
}

bool IsWindowOnFocus(unsigned window)
{
    CORV_AutoLock guard(&windowListLock());
    for (const CGWindowDescription& d : CGWindowListCopyWindowInfo(kShareable, kCGNullWindowID)) {
        // The list runs from front to back, so the first window on layer 0 is the frontmost
        // ordinary one; it alone decides the answer.
        if (d.layer == 0)
            return d.number == window;
    }
    return false;
}

bool GetWindowScreenShot(unsigned window, CGContextRef context, CGRect rect)
{
    CGImageRef image = CGWindowListCreateImage(rect, kCGWindowListOptionIncludingWindow, window,
                                               kCGWindowImageNominalResolution);
    if (!image)
        return false;
    CGContextSaveGState(context);
    // Shifting by the height and negating y turns the drawing upside down. The state is saved and
    // restored around it because the context is reused, and a second flip would undo the first.
    CGContextTranslateCTM(context, 0, rect.size.height);
    CGContextScaleCTM(context, 1, -1);
    CGContextDrawImage(context, CGRectMake(0, 0, rect.size.width, rect.size.height), image);
    CGContextRestoreGState(context);
    return true;
}

// Paints the area black, then copies in the overlapping piece of each display, so gaps between
// displays stay black. True when at least one piece was drawn; a display that yields no image is
// passed over, one without a mode ends the call with false.
bool GetScreenShot(CGContextRef context, CGRect area, CGRect mainDisplayBounds)
{
    if (area.size.width <= 0 || area.size.height <= 0)
        return false;
    CGContextSetRGBFillColor(context, 0, 0, 0, 1);
    CGContextFillRect(context, CGRectMake(0, 0, area.size.width, area.size.height));
    CGDirectDisplayID displays[kMaxDisplays];
    uint32_t count = 0;
    if (CGGetActiveDisplayList(kMaxDisplays, displays, &count) != kCGErrorSuccess)
        return false;
    // The conversion is its own inverse, so it also serves from bottom-left to top-left.
    const CGRect topLeft = GetBLRectFromTLRect(area, mainDisplayBounds);
    bool drawn = false;
    for (uint32_t i = 0; i < count; ++i) {
        CGRect bounds = CGDisplayBounds(displays[i]);
        CGDisplayModeRef mode = CGDisplayCopyDisplayMode(displays[i]);
        if (!mode)
            return false;
        // Whole-number division: 3840 pixels on 1920 points give 2. The lower limit of 1 keeps the
        // divisor from being 0.
        const size_t scaleX = CGDisplayModeGetPixelWidth(mode) / size_t(std::max(1.0, bounds.size.width));
        const size_t scaleY = CGDisplayModeGetPixelHeight(mode) / size_t(std::max(1.0, bounds.size.height));
        CGRect part = CGRectIntersection(topLeft, bounds);
        if (CGRectIsNull(part))
            continue;
        // Counted from the display's own corner: x = 2000 on a display starting at 1920 becomes
        // 80. Fractions are widened to whole units.
        CGRect onDisplay = CGRectIntegral(CGRectMake(part.origin.x - bounds.origin.x, part.origin.y - bounds.origin.y,
                                                     part.size.width, part.size.height));
        CGImageRef image = CGDisplayCreateImageForRect(displays[i], onDisplay);
        if (!image)
            continue;
        // The part's place in the flipped area: counted from the area's
        // bottom, so that the area's top row lands last in memory.
        const double x = part.origin.x - topLeft.origin.x;
        const double fromTop = part.origin.y - topLeft.origin.y;
        // A part 200 high that starts 100 below the top of an area 600 high gets 600 - 300 = 300.
        const double y = area.size.height - (fromTop + part.size.height);
        CGContextSaveGState(context);
        CGContextTranslateCTM(context, 0, area.size.height);
        CGContextScaleCTM(context, 1, -1);
        if (scaleX != 1 || scaleY != 1) {
            // Pixels become points.
            CGContextTranslateCTM(context, x, y);
            // Scaling comes after the shift, so x and y remain in points while the image's pixel
            // size shrinks.
            CGContextScaleCTM(context, 1.0 / double(std::max<size_t>(scaleX, 1)),
                              1.0 / double(std::max<size_t>(scaleY, 1)));
            CGContextDrawImage(context,
                               CGRectMake(0, 0, double(CGImageGetWidth(image)), double(CGImageGetHeight(image))),
                               image);
        } else {
            CGContextDrawImage(context, CGRectMake(x, y, part.size.width, part.size.height), image);
        }
        CGContextRestoreGState(context);
        drawn = true;
    }
    return drawn;
}

// Uses the main display's height for rectangles on other displays too, as both systems are
// anchored to it. At height 1080, y = 100 with height 200 becomes 780, and 780 becomes 100 again.
CGRect GetBLRectFromTLRect(CGRect rect, CGRect mainDisplayBounds)
{
    return CGRectMake(rect.origin.x, mainDisplayBounds.size.height - (rect.origin.y + rect.size.height),
                      rect.size.width, rect.size.height);
}
