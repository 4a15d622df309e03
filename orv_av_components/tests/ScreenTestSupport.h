// What the screen tests share: a screen-sharing sink that keeps the
// remote-control records it is given.
#pragma once

#include "ORV_EngineServices.h"

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace orv::test {

class TestScreenSink : public IORV_ScreenSharing {
public:
    void SetColorMode(int) override {}
    void SetWindowName(std::string) override {}
    void SetMonitorName(std::string) override {}
    void SetAppMode(unsigned) override {}
    void OnSizeUpdated(int, int) override {}
    void OnRemoteControlEvent(const ORV_RemoteControlStatus& r) override
    {
        std::lock_guard guard(m_lock);
        m_records.push_back(r);
    }
    // The records received so far, once `count` arrived or 3 s passed.
    std::vector<ORV_RemoteControlStatus> Wait(size_t count)
    {
        for (int i = 0; i < 150; ++i) {
            {
                std::lock_guard guard(m_lock);
                if (m_records.size() >= count)
                    break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::lock_guard guard(m_lock);
        return m_records;
    }

private:
    std::mutex m_lock;
    std::vector<ORV_RemoteControlStatus> m_records;
};

} // namespace orv::test
