/*
 * Keeps one private X connection open for as long as the screen saver is suspended. The connection
 * pointer doubles as the active flag, so a repeated Begin or End returns at once.
 */
#include "ScreenSaverNotifications.h"

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

ORV_ScreenSaverNotifications::~ORV_ScreenSaverNotifications() { End(); }

bool ORV_ScreenSaverNotifications::Begin()
{
    if (m_display)
        return true;
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        m_error = "no X display";
        return false;
    }
    int event = 0, error = 0, major = 0, minor = 0;
    // Suspending needs extension version 1.1, so 1.0 is turned away while 1.1 and 2.0 pass.
    if (!XScreenSaverQueryExtension(display, &event, &error) || !XScreenSaverQueryVersion(display, &major, &minor) ||
        major < 1 || (major == 1 && minor < 1)) {
        XCloseDisplay(display);
        m_error = "the X server cannot suspend its screen saver";
        return false;
    }
    XScreenSaverSuspend(display, True);
    // Xlib buffers requests; without this the suspend could sit unsent, as nothing else uses this
    // connection until End.
    XSync(display, False);
    m_display = display;
    m_error.clear();
    return true;
}

void ORV_ScreenSaverNotifications::End()
{
    if (!m_display)
        return;
    XScreenSaverSuspend(m_display, False);
    XCloseDisplay(m_display);
    m_display = nullptr;
}
