/*
 * Puts the screen capture and the proxy query into the engine's factory table. The choice between
 * this capture and the earlier one is made each time a capture is created, not at registration.
 */
#include "ScreenCaptureRegistration.h"

#include "CoreGraphics.h"
#include "ProxyParameters.h"
#include "ScreenCapture.h"

namespace {

bool displayAvailable()
{
    uint32_t count = 0;
    // A null array asks for the number of displays alone.
    return CGGetActiveDisplayList(0, nullptr, &count) == kCGErrorSuccess && count > 0;
}

} // namespace

bool ORV_QuerySystemProxy(std::string* address, uint16_t* port, std::string* user,
                          std::string* password)
{
    if (!address || !port || !user || !password)
        return false;
    unsigned short found = 0;
    if (!GetProxyParameters(*address, found, *user, *password))
        return false;
    *port = found;
    return true;
}

void ORV_RegisterScreenCapture()
{
    auto& factories = ORV_GetEngineFactories();
    // The previous factory is copied into the lambda before the slot is overwritten, so it stays
    // reachable; without a display or a previous factory the result is null.
    factories.screen = [fallback = factories.screen](std::shared_ptr<CORV_EndPointBase> endpoint)
        -> std::shared_ptr<IORV_ScreenCapture> {
        if (displayAvailable())
            return std::make_shared<CORV_ScreenCaptureDevice>(std::move(endpoint));
        return fallback ? fallback(std::move(endpoint)) : nullptr;
    };
    factories.proxyQuery = ORV_QuerySystemProxy;
}
