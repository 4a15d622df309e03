// The frame pacing of the test sources: one frame per active frame duration
// (the format's shortest when none is set).
#pragma once

#include "AVCapture.h"

#include <chrono>

class OrvFramePacer {
public:
    // Sleeps until the next frame is due and answers true; answers false
    // after sleeping timeoutMs when it lies further ahead. A source that fell
    // behind goes on from now rather than catching up in a burst.
    bool waitForFrame(const AVCaptureDevice& device, const AVCaptureDeviceFormat& format, int timeoutMs);

private:
    std::chrono::steady_clock::time_point m_next{};
};
