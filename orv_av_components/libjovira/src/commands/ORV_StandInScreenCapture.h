// The screen capture used until a real one is registered: it starts and
// stops, captures nothing (the host feeds the shared pictures itself) and
// lists no windows and no monitors. As the sharer's remote-control sink it
// hands each record to the host's callback: a mouse record as (0, mouse
// event, x, y), a key record as (1, message, key code, key flags).
#pragma once

#include "ORV_EngineServices.h"

#include <atomic>
#include <memory>

class CORV_StandInScreenCapture : public IORV_ScreenCapture {
public:
    bool Run() override
    {
        m_running = true;
        return true;
    }
    void Stop() override { m_running = false; }
    bool IsRunning() override { return m_running; }
    void SetColorMode(int) override {}
    void SetWindowName(std::string) override {}
    void SetMonitorName(std::string) override {}
    void SetAppMode(unsigned) override {}
    std::string GetWindowName(int) override { return {}; }
    std::string GetMonitorName(int) override { return {}; }
    int GetWindowsListSize() override { return 0; }
    int GetMonitorListSize() override { return 0; }
    void SetRemoteControlCallback(ORV_RemoteControlFunction callback) override
    {
        m_sink->callback.store(callback);
    }
    std::shared_ptr<IORV_ScreenSharing> Sharing() override { return m_sink; }

private:
    struct Sink : IORV_ScreenSharing {
        void SetColorMode(int) override {}
        void SetWindowName(std::string) override {}
        void SetMonitorName(std::string) override {}
        void SetAppMode(unsigned) override {}
        void OnSizeUpdated(int, int) override {}
        void OnRemoteControlEvent(const ORV_RemoteControlStatus& r) override;
        std::atomic<ORV_RemoteControlFunction> callback{nullptr};
    };

    std::atomic<bool> m_running{false};
    std::shared_ptr<Sink> m_sink = std::make_shared<Sink>();
};
