// Wires the media session into libjovira's command layer when the library
// loads: the first property call creates the endpoint, the media commands
// and the render threads serve the API's media hooks, and the audio back ends
// are the engine's audio devices. The host hears the conference through the
// device's speaker: ORV_AVC_GetOutputAudioSample answers 0 with either back
// end; it feeds the microphone by selecting "external".
#include "AudioBackends.h"
#include "ORV_MediaCommands.h"

namespace {

const bool g_registered = [] {
    ORV_RegisterMediaCommands();
    ORV_RegisterAudioBackends();
    return true;
}();

} // namespace
