/*
 * Restarts running audio directions when the device list or a default device changes, and tries
 * failed restarts again on later passes. Each pass waits on the stop event, takes the listener's
 * flags under device_change_cs and, if there is work, runs RestartDevices on the main queue. The
 * retry record carries failed directions and remaining tries from pass to pass. Stop raises its
 * flag before the event, so a pass already beyond its wait can still see it and skip the restart.
 */
#include "AudioCaptureRenderWD.h"

#include "AudioCaptureRender.h"
#include "DeviceQueries.h"
#include "dispatch.h"

#include <cstdio>
#include <string>

CORV_AudioCaptureRenderWD::CORV_AudioCaptureRenderWD(std::shared_ptr<IORV_AudioCaptureRender> watched)
    : device(std::move(watched))
{
}

CORV_AudioCaptureRenderWD::~CORV_AudioCaptureRenderWD()
{
    // Stops here, while stopEvent, retry and device still exist, because MediaThread uses them.
    Stop();
}

bool CORV_AudioCaptureRenderWD::Stop()
{
    stopping = true;
    stopEvent.Set();
    return CORV_MediaThread::Stop();
}

int CORV_AudioCaptureRenderWD::MediaThread()
{
    // A pass a second on the worker's clock (a test's may step it).
    if (Clock().Wait(stopEvent, kPassMs))
        return kStopWorker;
    CORV_AutoLock lock(&device_change_cs);
    bool outputChanged = false;
    bool inputChanged = false;
    if (acr_devices_changed.exchange(false)) {
        outputChanged = true;
        inputChanged = true;
    } else {
        outputChanged = acr_default_output_changed.exchange(false);
        inputChanged = acr_default_input_changed.exchange(false);
    }
    // Once the tries ran out, the failed directions wait for the next change.
    if (outputChanged || inputChanged)
        retry.triesLeft = kRestartTries;
    const bool retrying = retry.Pending() && retry.triesLeft > 0;
    if (!stopping.load() && (outputChanged || inputChanged || retrying)) {
        // Spent per pass, not per direction, and the pass that saw the change counts: it leaves
        // kRestartTries - 1 for later passes.
        --retry.triesLeft;
        IORV_AudioCaptureRender* watched = device.get();
        Retry* pending = &retry;
        // The synchronous call keeps the raw device pointer and the pointer to retry valid, since
        // this thread waits until the block has run.
        dispatch_sync(dispatch_get_main_queue(), [watched, outputChanged, inputChanged, pending] {
            RestartDevices(watched, outputChanged, inputChanged, pending);
        });
    }
    return 0;
}

void CORV_AudioCaptureRenderWD::RestartDevices(IORV_AudioCaptureRender* watched, bool outputChanged,
                                               bool inputChanged, Retry* retry)
{
    auto* device = dynamic_cast<CORV_AudioCaptureRender*>(watched);
    if (!device)
        return;
    // An empty name selects the default device. A named device that no longer resolves to an ID
    // therefore falls back to the default instead of failing again.
    auto restartName = [](bool followsDefault, std::string name, bool input) {
        if (followsDefault || (!name.empty() && orv::devices::GetDeviceId(name, input) == kAudioObjectUnknown))
            name.clear();
        return name;
    };
    auto announce = [](const char* what, const std::string& name) {
        std::printf("DEVICES : restart %s on %s\n", what, name.empty() ? "<default>" : name.c_str());
        std::fflush(stdout);
    };
    // A failed start leaves its direction stopped: the retry remembers it
    // until the host stops or starts the direction itself.
    const bool renderAgain = retry && retry->render && device->IsRenderWanted() && !device->IsRenderStarted();
    const bool captureAgain =
        retry && retry->capture && device->IsCaptureWanted() && !device->IsCaptureStarted();
    // Written back before the restarts, so a direction the host has stopped or started meanwhile
    // drops out of later passes.
    if (retry) {
        retry->render = renderAgain;
        retry->capture = captureAgain;
    }
    if ((outputChanged && device->IsRenderStarted()) || renderAgain) {
        const std::string name = restartName(device->RenderFollowsDefault(), device->GetSpeakerDeviceName(), false);
        announce("render", name);
        device->StopRender();
        // A failed start still leaves the direction wanted, so recording the failure lets
        // renderAgain hold on the next pass.
        const bool started = device->StartRender(name);
        if (retry)
            retry->render = !started;
    }
    // Host-fed capture has no system device to follow.
    if (((inputChanged && device->IsCaptureStarted()) || captureAgain) &&
        !CORV_AudioCaptureRenderBase::IsExternal(device->GetMicDeviceName())) {
        const std::string name = restartName(device->CaptureFollowsDefault(), device->GetMicDeviceName(), true);
        announce("capture", name);
        device->StopCapture();
        const bool started = device->StartCapture(name);
        if (retry)
            retry->capture = !started;
    }
}
