// The X connection of the calling thread and the helpers every call shares.
#pragma once

#include "CoreGraphics.h"

#include <X11/Xlib.h>

#include <string>
#include <vector>

namespace orv_x11 {

// The calling thread's connection to $DISPLAY, opened on first use and closed
// when the thread ends; null when no server answers.
Display* threadDisplay();

// Makes a lost server connection set the flag instead of ending the
// process; forget it before it is closed.
void keepRunningWhenLost(Display* display, bool* lost);
void forget(Display* display);

// Catches the X errors that the calling thread's connection reports while it
// lives, in place of Xlib's default handler (which ends the process); errors
// of other connections go to the handler that was installed before.
class ErrorTrap {
public:
    explicit ErrorTrap(Display* display);
    ~ErrorTrap();
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;
    // Waits for the server to handle every request sent so far, then tells
    // whether any of them failed.
    bool failed();

private:
    Display* m_display;
    ErrorTrap* m_outer;
    bool m_failed = false;
    friend int onXError(Display*, XErrorEvent*);
};

// One display: a RandR monitor, or the whole screen without RandR monitors.
struct Monitor {
    CGDirectDisplayID id = 0;
    int x = 0; // root coordinates
    int y = 0;
    int width = 0;
    int height = 0;
};

// The active monitors, the main one first (the primary monitor, else the one
// at the root's origin, else the first RandR lists).
std::vector<Monitor> monitors(Display* display);

// Root coordinates of the global origin: the main display's top-left corner.
inline CGPoint globalOrigin(const std::vector<Monitor>& list)
{
    return list.empty() ? CGPoint{} : CGPoint{double(list.front().x), double(list.front().y)};
}

Atom atom(Display* display, const char* name);

// A property's items (8-, 16- or 32-bit formats as Xlib returns them: 32-bit
// items are longs); empty when absent or of another type (AnyPropertyType
// accepts all).
std::vector<unsigned char> property(Display* display, Window window, Atom name, Atom type, int* format = nullptr,
                                    unsigned long* items = nullptr);

} // namespace orv_x11
