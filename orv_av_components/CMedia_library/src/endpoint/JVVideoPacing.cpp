/*
 * Decides whether a frame may go out now. Configure splits the two settings into flag and value,
 * Admit first applies the pacing hold and then the rate limiter, and FrameSent moves the time
 * before which Admit refuses the next frame.
 */
#include "JVVideoPacing.h"

namespace {

constexpr uint32_t kFlag = 0x80000000u;
constexpr uint32_t kValue = 0x00FFFFFFu;
constexpr long long kWindow = 1001;

} // namespace

void CORV_JVVideoPacing::Configure(uint32_t imageFps, int32_t videoBitrate)
{
    const unsigned n = imageFps & kValue;
    fps_ = n != 0 ? n : kDefaultFps;
    slow_ = (imageFps & kFlag) != 0;
    const uint32_t rate = static_cast<uint32_t>(videoBitrate);
    bytePacingKbps_ = (rate & kFlag) != 0 ? rate & kValue : 0;
}

void CORV_JVVideoPacing::Reset()
{
    nextSend_ = 0;
    frameCounter_ = 0;
    windowStart_ = 0;
    inputInterval_ = 0;
    inputAccumulator_ = 0;
    outputAccumulator_ = 0;
}

bool CORV_JVVideoPacing::Admit(long long now, long long& sleepMs)
{
    sleepMs = 0;
    if (slow_ || BytePacing()) {
        // Held frames return before frameCounter_ grows, so the limiter measures only frames that
        // got past the hold.
        if (nextSend_ > now) {
            if (nextSend_ - now > kPacingSleep)
                sleepMs = kPacingSleep;
            return false;
        }
        ++frameCounter_;
        if (slow_)
            return true;
    } else {
        ++frameCounter_;
    }
    return limiterPasses(now);
}

bool CORV_JVVideoPacing::limiterPasses(long long now)
{
    if (now - windowStart_ >= kWindow) {
        // The mean input interval over the window as it really lasted (the
        // frame that closes it is counted in it): a source at exactly the
        // configured rate passes whole.
        inputInterval_ = frameCounter_ > 0 ? (now - windowStart_ + frameCounter_ / 2) / frameCounter_ : 0;
        inputAccumulator_ = inputInterval_;
        outputAccumulator_ = 0;
        frameCounter_ = 0;
        windowStart_ = now;
        if (inputInterval_ == 0)
            return false;
    } else {
        // At 20 fps with input every 25 ms, the sums run 25 > 0 pass, 50 <= 50 drop, 75 > 50 pass:
        // every second frame goes.
        inputAccumulator_ += inputInterval_;
        if (inputAccumulator_ <= outputAccumulator_)
            return false;
    }
    outputAccumulator_ += 1000 / fps_;
    return true;
}

void CORV_JVVideoPacing::FrameSent(long long now, unsigned bytes, bool bytePaced)
{
    if (!bytePaced || !BytePacing()) {
        nextSend_ = slow_ ? now + static_cast<long long>(fps_) * 100 : now;
        return;
    }
    // Less than one frame interval late, the schedule continues from nextSend_; otherwise it
    // restarts at now. Since kbit/s equals bits per ms, 12500 bytes at 1000 add 100 ms.
    const long long base = static_cast<double>(now - nextSend_) < 1000.0 / fps_ ? nextSend_ : now;
    nextSend_ = base + static_cast<long long>(bytes) * 8 / bytePacingKbps_;
}
