/*
 * Paces test sources by keeping the next due time in m_next, which a timed-out call leaves
 * unchanged.
 */
#include "FramePacer.h"

#include <algorithm>
#include <thread>

bool OrvFramePacer::waitForFrame(const AVCaptureDevice& device, const AVCaptureDeviceFormat& format,
                                 int timeoutMs)
{
    CMTime period = device.activeVideoMinFrameDuration();
    if (period.timescale <= 0)
        period = format.videoSupportedFrameRateRanges.front().minFrameDuration;
    // A period of 1/30 gives 33333 microseconds.
    const auto interval = std::chrono::microseconds(period.value * 1000000 / period.timescale);
    const auto now = std::chrono::steady_clock::now();
    // A zero time point marks the first call, whose frame is due immediately.
    if (m_next.time_since_epoch().count() == 0)
        m_next = now;
    if (m_next - now > std::chrono::milliseconds(timeoutMs)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
        return false;
    }
    std::this_thread::sleep_until(m_next);
    m_next = std::max(m_next + interval, std::chrono::steady_clock::now());
    return true;
}
