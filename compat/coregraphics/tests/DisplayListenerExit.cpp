// A process whose static object, made before the display listener, still
// holds a reconfiguration callback when the process ends and removes it in
// its destructor, as the engine's screen capture does. Exit code 0 when the
// removal found its callback, 3 when it did not.
#include "CoreGraphics.h"

#include <unistd.h>

namespace {

void onReconfiguration(CGDirectDisplayID, CGDisplayChangeSummaryFlags, void*) {}

struct Registered {
    ~Registered()
    {
        if (CGDisplayRemoveReconfigurationCallback(onReconfiguration, this) != kCGErrorSuccess)
            _exit(3);
    }
};

} // namespace

int main()
{
    static Registered user; // made before the listener's first use
    return CGDisplayRegisterReconfigurationCallback(onReconfiguration, &user) == kCGErrorSuccess ? 0 : 2;
}
