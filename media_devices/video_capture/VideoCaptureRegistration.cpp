/*
 * Stores a factory in the engine's table; each call of it builds a new CORV_VideoCapture sharing
 * the endpoint.
 */
#include "VideoCaptureRegistration.h"

#include "VideoCapture.h"

void ORV_RegisterVideoCapture()
{
    ORV_GetEngineFactories().camera = [](std::shared_ptr<CORV_EndPointBase> endpoint,
                                         IORV_VideoRender2* preview) {
        return std::make_shared<CORV_VideoCapture>(std::move(endpoint), preview);
    };
}
