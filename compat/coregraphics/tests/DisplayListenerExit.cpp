// A process that ends with the display listener in use, in one of two ways:
// - with no argument, a static object made before the listener still holds
//   a reconfiguration callback when the process ends and removes it in its
//   destructor, as the engine's screen capture does. Exit code 0 when the
//   removal found its callback, 3 when it did not;
// - with "kept", a callback stays registered: the process still ends, and
//   its last destructor finds the listener's thread gone (exit code 0), or
//   still there (4).
#include "CoreGraphics.h"
#include "ThreadCount.h"

#include <unistd.h>

#include <cstring>

namespace {

void onReconfiguration(CGDirectDisplayID, CGDisplayChangeSummaryFlags, void*) {}

struct Registered {
    ~Registered()
    {
        if (CGDisplayRemoveReconfigurationCallback(onReconfiguration, this) != kCGErrorSuccess)
            _exit(3);
    }
};

// Made before every static of default priority, the listener's among them,
// so destroyed after them all.
struct LastAtExit {
    int threads = 0; // before the registration; 0: not judged
    ~LastAtExit()
    {
        // A thread that was joined may still be listed for a moment.
        for (int i = 0; threads != 0 && orv::test::ThreadCount() != threads; ++i) {
            if (i == 200)
                _exit(4);
            usleep(10000);
        }
    }
};
__attribute__((init_priority(101))) LastAtExit last;

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "kept") == 0) {
        last.threads = orv::test::ThreadCount();
        return CGDisplayRegisterReconfigurationCallback(onReconfiguration, nullptr) == kCGErrorSuccess ? 0 : 2;
    }
    static Registered user; // made before the listener's first use
    return CGDisplayRegisterReconfigurationCallback(onReconfiguration, &user) == kCGErrorSuccess ? 0 : 2;
}
