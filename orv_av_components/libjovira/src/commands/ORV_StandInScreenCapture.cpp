/*
 * Passes mouse and key records from the remote-control channel to the host's callback and drops
 * records of other kinds.
 */
#include "ORV_StandInScreenCapture.h"

namespace {
constexpr uint8_t kMouse = 0;
constexpr uint8_t kKeyboard = 1;
} // namespace

void CORV_StandInScreenCapture::Sink::OnRemoteControlEvent(const ORV_RemoteControlStatus& r)
{
    // Loaded once, so that the check and the call use the same pointer.
    const ORV_RemoteControlFunction host = callback.load();
    if (!host)
        return;
    if (r.kind == kMouse)
        host(kMouse, static_cast<int>(r.mouseEvent), static_cast<int>(r.x), static_cast<int>(r.y));
    else if (r.kind == kKeyboard)
        host(kKeyboard, r.message, static_cast<int>(r.keyCode), static_cast<int>(r.keyFlags));
}
