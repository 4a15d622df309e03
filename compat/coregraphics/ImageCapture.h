// Reading pixels from the X server into images.
#pragma once

#include "CoreGraphics.h"

#include <X11/Xlib.h>

namespace orv_x11 {

// A part of a drawable (XGetImage); null on failure.
CGImageRef captureDrawable(Display* display, Drawable drawable, Visual* visual, int x, int y, unsigned width,
                           unsigned height);

} // namespace orv_x11
