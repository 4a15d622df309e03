// The watchdog of the CoreAudio device: once a second it takes the change
// flags of the device's listener and, when the device list or a default
// device changed, restarts the affected direction on the main dispatch queue,
// on the same named device while it exists and was not the default, otherwise
// on the new default.
#pragma once

#include "ORV_Wait.h"

#include <atomic>
#include <memory>

class IORV_AudioCaptureRender;

class CORV_AudioCaptureRenderWD : public CORV_MediaThread {
public:
    static constexpr long long kPassMs = 1000;

    explicit CORV_AudioCaptureRenderWD(std::shared_ptr<IORV_AudioCaptureRender> device);
    ~CORV_AudioCaptureRenderWD() override;

    // Final: a later Run starts a thread that ends at its first pass.
    bool Stop() override;
    int MediaThread() override;

    // The restart block, run on the main queue with the changed directions.
    static void RestartDevices(IORV_AudioCaptureRender* device, bool outputChanged, bool inputChanged);

private:
    std::shared_ptr<IORV_AudioCaptureRender> device;
    CORV_Event stopEvent{true};
    std::atomic<bool> stopping{false};
};
