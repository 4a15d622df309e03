// The watchdog of the CoreAudio device: once a second it takes the change
// flags of the device's listener and, when the device list or a default
// device changed, restarts the affected direction on the main dispatch queue,
// on the same named device while it exists and was not the default, otherwise
// on the new default. A restart that fails is tried again at each later pass,
// at most kRestartTries times in all; a new change starts the count again,
// after the tries ran out too, while the host has not stopped the direction.
#pragma once

#include "ORV_Wait.h"

#include <atomic>
#include <memory>

class IORV_AudioCaptureRender;

class CORV_AudioCaptureRenderWD : public CORV_MediaThread {
public:
    static constexpr long long kPassMs = 1000;
    static constexpr int kRestartTries = 10;

    // The directions whose restart failed: tried again while tries are left,
    // and at the next change once they ran out.
    struct Retry {
        bool render = false;
        bool capture = false;
        int triesLeft = 0;
        bool Pending() const { return render || capture; }
    };

    explicit CORV_AudioCaptureRenderWD(std::shared_ptr<IORV_AudioCaptureRender> device);
    ~CORV_AudioCaptureRenderWD() override;

    // Final: a later Run starts a thread that ends at its first pass.
    bool Stop() override;
    int MediaThread() override;

    // The restart block, run on the main queue with the changed directions.
    // With `retry`, the directions pending there are started again too, and
    // it keeps those whose start failed.
    static void RestartDevices(IORV_AudioCaptureRender* device, bool outputChanged, bool inputChanged,
                               Retry* retry = nullptr);

private:
    std::shared_ptr<IORV_AudioCaptureRender> device;
    CORV_Event stopEvent{true};
    std::atomic<bool> stopping{false};
    Retry retry; // the watchdog thread's own
};
