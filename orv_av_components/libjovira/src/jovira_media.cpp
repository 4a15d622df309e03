// Wires the media session into libjovira's command layer when the library
// loads: the first property call creates the endpoint, the media commands
// and the render threads serve the API's media hooks, and the host-fed audio
// device is the engine's device unless another one is plugged in.
#include "HostFedAudioDevice.h"
#include "ORV_MediaCommands.h"

namespace {

const bool g_registered = [] {
    ORV_RegisterMediaCommands();
    ORV_RegisterHostFedAudioDevice();
    return true;
}();

} // namespace
