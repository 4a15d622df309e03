/*
 * Fills the engine's factory table with the audio devices of this library. The device factory
 * answers nullptr when the endpoint is not a CORV_JVEndPoint, and otherwise lets the miniaudio
 * flag pick the class; the watchdog factory wraps a finished device.
 */
#include "AudioBackends.h"

#include "AudioCaptureRender.h"
#include "AudioCaptureRenderWD.h"
#include "JVEndPoint.h"
#include "MiniAudioCaptureRender.h"

void ORV_RegisterAudioBackends()
{
    auto& factories = ORV_GetEngineFactories();
    factories.audioDevice = [](std::shared_ptr<CORV_EndPointBase> base,
                               bool miniaudio) -> std::shared_ptr<IORV_AudioCaptureRender> {
        auto endpoint = std::dynamic_pointer_cast<CORV_JVEndPoint>(base);
        if (!endpoint)
            return nullptr;
        if (miniaudio)
            return std::make_shared<CORV_MiniAudioCaptureRender>(std::move(endpoint));
        return std::make_shared<CORV_AudioCaptureRender>(std::move(endpoint));
    };
    factories.audioWatchdog = [](std::shared_ptr<IORV_AudioCaptureRender> device) {
        return std::make_shared<CORV_AudioCaptureRenderWD>(std::move(device));
    };
}
