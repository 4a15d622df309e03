// A library that a test loads and unloads: it registers a reconfiguration
// callback with its own copy of the display listener and never removes it.
#include "CoreGraphics.h"

namespace {
void onReconfiguration(CGDirectDisplayID, CGDisplayChangeSummaryFlags, void*) {}
} // namespace

extern "C" __attribute__((visibility("default"))) int orv_listen_to_displays()
{
    return CGDisplayRegisterReconfigurationCallback(onReconfiguration, nullptr) == kCGErrorSuccess ? 0 : -1;
}
