// Wires the media session into libjovira's command layer when the library
// loads: the first property call creates the endpoint, the media commands
// and the render threads serve the API's media hooks, and the host-fed audio
// device is the engine's device unless another one is plugged in. The
// camera and the X11 screen capture come after the command layer, whose
// host-fed screen stand-in they keep where no X display can be opened.
#include "HostFedAudioDevice.h"
#include "ORV_MediaCommands.h"
#include "ScreenCaptureRegistration.h"
#include "VideoCaptureRegistration.h"

namespace {

const bool g_registered = [] {
    ORV_RegisterMediaCommands();
    ORV_RegisterHostFedAudioDevice();
    ORV_RegisterVideoCapture();
    ORV_RegisterScreenCapture();
    return true;
}();

} // namespace
