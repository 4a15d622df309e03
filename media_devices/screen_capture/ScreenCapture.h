// The screen capture: at the screen-sharing frame rate it captures the area
// inside the frame window (frame mode), one named window (window mode) or a
// whole display (monitor mode) and hands it with the pointer's position to
// the endpoint's screen input. As the sharer's remote-control sink it turns
// a viewer's records into the host's callback or into mouse and keyboard
// events, posted on the main thread.
//
// X11 only: under Wayland the windows of native Wayland clients capture
// black (see CoreGraphics.h).
#pragma once

#include "CoreGraphics.h"
#include "ORV_EngineServices.h"
#include "ORV_Wait.h"

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct MonitorInfo {
    CGDirectDisplayID id = 0;
    std::string name; // "Display " and the 1-based position
    CGRect bounds;    // global, top-left
    float scale = 1;  // pixel width / bounds width
};

class CORV_ScreenCaptureThread : public CORV_MediaThread, public IORV_ScreenSharing {
public:
    enum Mode : unsigned { kFrame = 0, kWindow = 1, kMonitor = 2 };
    static constexpr uint16_t kPointerOutside = 0xFFE0;

    // Period 1000 / "ss_fps" ms ("ss_fps" of 0 or less counts as 20).
    explicit CORV_ScreenCaptureThread(std::shared_ptr<CORV_EndPointBase> endpoint);
    ~CORV_ScreenCaptureThread() override;

    int MediaThread() override;
    // True when capturing afterwards (also when it already was); false when
    // the set-up fails.
    bool Run() override;
    bool Stop() override;

    void SetColorMode(int mode) override;
    void SetWindowName(std::string name) override;
    void SetMonitorName(std::string name) override;
    // 0 frame, 1 window, 2 monitor; values above 3 are ignored.
    void SetAppMode(unsigned mode) override;
    void OnRemoteControlEvent(const ORV_RemoteControlStatus& status) override;
    void OnSizeUpdated(int, int) override {}

    int GetMonitorListSize();
    std::string GetMonitorName(unsigned index);
    int GetWindowsListSize();
    std::string GetWindowName(unsigned index);
    unsigned GetWindowId(const std::string& text);

    // The host's handler of remote-control records (kind, code, two values);
    // without one the records become posted events.
    std::atomic<ORV_RemoteControlFunction> remoteControlCallback{nullptr};

private:
    bool init();
    void updateMonitorList();
    // The capture buffer and context for an area; the size is rounded to
    // even numbers first. False when there is no buffer.
    bool initCapture(CGRect& area, double scale);
    void releaseCapture();
    void dropBufferLocked(); // under m_captureLock
    void log(const std::string& text, int level = 2);
    static void onReconfiguration(CGDirectDisplayID, CGDisplayChangeSummaryFlags flags, void* self);

    // Steps of a remote-control record.
    void onKeyboard(const ORV_RemoteControlStatus& status, ORV_RemoteControlFunction callback);
    void onMouse(const ORV_RemoteControlStatus& status, ORV_RemoteControlFunction callback);

    std::shared_ptr<CORV_EndPointBase> m_endpoint;
    uint8_t* m_buffer = nullptr; // 64-byte aligned, 4 bytes per pixel
    uint32_t m_bufferLength = 0;
    std::atomic<unsigned> m_mode{kFrame};
    CORV_CriticalSection m_windowListLock; // guards m_windowList
    std::map<unsigned, std::string> m_windowList;
    CORV_CriticalSection m_monitorListLock; // guards m_monitorList
    std::vector<MonitorInfo> m_monitorList;
    // Remote-control state: the receiving thread's only.
    uint32_t m_lastRemoteX = 0;
    uint32_t m_lastRemoteY = 0;
    bool m_leftDown = false;
    bool m_rightDown = false;

    unsigned m_codec = 5;
    // Lock order: m_runLock before m_captureLock; the window and monitor
    // list locks are leaves.
    CORV_CriticalSection m_captureLock; // guards the members up to m_sharedArea
    std::string m_windowName;
    std::string m_monitorName;
    unsigned m_colorMode = 4;
    unsigned m_appliedBitrate = 0;
    // The area of the last pass (bottom-left), whose records are the only
    // mouse records injected; empty before the first pass.
    CGRect m_sharedArea;
    CGContextRef m_context = nullptr;
    CGPoint m_captureOrigin;
    CGSize m_captureSize;
    CGRect m_captureBounds;
    CGRect m_mainDisplayBounds;
    CORV_CriticalSection m_runLock; // serialises Run and Stop
    // Set while a display reconfiguration stopped a running capture.
    std::atomic<bool> m_reconfiguring{false};
};

// The screen capture as the API layer drives it.
class CORV_ScreenCaptureDevice : public IORV_ScreenCapture {
public:
    explicit CORV_ScreenCaptureDevice(std::shared_ptr<CORV_EndPointBase> endpoint)
        : m_capture(std::make_shared<CORV_ScreenCaptureThread>(std::move(endpoint)))
    {
    }
    bool Run() override { return m_capture->Run(); }
    void Stop() override { m_capture->Stop(); }
    bool IsRunning() override { return m_capture->IsRunning(); }
    void SetColorMode(int mode) override { m_capture->SetColorMode(mode); }
    void SetWindowName(std::string name) override { m_capture->SetWindowName(std::move(name)); }
    void SetMonitorName(std::string name) override { m_capture->SetMonitorName(std::move(name)); }
    void SetAppMode(unsigned mode) override { m_capture->SetAppMode(mode); }
    std::string GetWindowName(int i) override { return i < 0 ? std::string() : m_capture->GetWindowName(unsigned(i)); }
    std::string GetMonitorName(int i) override
    {
        return i < 0 ? std::string() : m_capture->GetMonitorName(unsigned(i));
    }
    int GetWindowsListSize() override { return m_capture->GetWindowsListSize(); }
    int GetMonitorListSize() override { return m_capture->GetMonitorListSize(); }
    void SetRemoteControlCallback(ORV_RemoteControlFunction callback) override
    {
        m_capture->remoteControlCallback.store(callback);
    }
    std::shared_ptr<IORV_ScreenSharing> Sharing() override { return m_capture; }
    // The remote-control sink and the host's callback slot.
    const std::shared_ptr<CORV_ScreenCaptureThread>& Capture() const { return m_capture; }

private:
    std::shared_ptr<CORV_ScreenCaptureThread> m_capture;
};
