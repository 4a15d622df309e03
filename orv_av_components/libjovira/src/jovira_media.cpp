// Wires the media session into libjovira's command layer when the library
// loads: the first property call creates the endpoint, the media commands
// and the render threads serve the API's media hooks, and the audio back ends
// are the engine's audio devices. The host hears the conference through the
// device's speaker: ORV_AVC_GetOutputAudioSample answers 0 with either back
// end; it feeds the microphone by selecting "external". The camera and the
// X11 screen capture come after the command layer, whose host-fed screen
// stand-in they keep where no X display can be opened.
#include "AudioBackends.h"
#include "ORV_MediaCommands.h"
#include "ScreenCaptureRegistration.h"
#include "VideoCaptureRegistration.h"

namespace {

const bool g_registered = [] {
    ORV_RegisterMediaCommands();
    ORV_RegisterAudioBackends();
    ORV_RegisterVideoCapture();
    ORV_RegisterScreenCapture();
    return true;
}();

} // namespace
