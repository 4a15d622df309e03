// Window, screen and rectangle utilities of the screen capture: the
// shareable windows, one window's bounds, visibility, focus and picture, a
// picture of a screen area, and the conversion between top-left and
// bottom-left rectangles. Window and display rectangles are global with the
// origin at the top-left of the main display; the frame window's and the
// mouse location's have it at its bottom-left. The system HTTP proxy query
// lives with the proxy settings (compat/systemconfiguration).
#pragma once

#include "CoreGraphics.h"

#include <cstdint>
#include <map>
#include <string>

// The shareable windows: viewable, layer 0 (not override-redirect, not a
// desktop or dock), named, with bounds; "owner - name" in UTF-8 by id.
std::map<unsigned, std::string> GetWindowsList();
// The window's bounds; CGRectNull when it is gone.
CGRect GetWindowRect(unsigned window);
// The owner's process id; 0 when unknown.
uint32_t GetWindowPID(unsigned window);
bool IsWindowVisible(unsigned window);
// True when the frontmost viewable window of layer 0 is this one.
bool IsWindowOnFocus(unsigned window);
// The window's own image over rect (top-left), bottom row first into the
// context; false when there is none.
bool GetWindowScreenShot(unsigned window, CGContextRef context, CGRect rect);
// What the displays show in an area (bottom-left) into the context, bottom
// row first; parts on no display stay black. False for an empty area or when
// no display shows any part of it.
bool GetScreenShot(CGContextRef context, CGRect area, CGRect mainDisplayBounds);
// y = main height - (y + height): converts either way.
CGRect GetBLRectFromTLRect(CGRect rect, CGRect mainDisplayBounds);
