// What the screen tests share: a screen-sharing sink that keeps the
// remote-control records it is given, and a loopback UDP port held taken.
#pragma once

#include "ORV_EngineServices.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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

// A UDP port on 127.0.0.1 bound by this object (without address reuse) for
// its lifetime: another bind there fails.
class TakenUdpPort {
public:
    TakenUdpPort() : m_fd(socket(AF_INET, SOCK_DGRAM, 0))
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &n) == 0)
            m_port = ntohs(a.sin_port);
    }
    ~TakenUdpPort() { close(m_fd); }
    TakenUdpPort(const TakenUdpPort&) = delete;
    TakenUdpPort& operator=(const TakenUdpPort&) = delete;
    // 0 when no port could be taken.
    uint16_t Port() const { return m_port; }

private:
    int m_fd;
    uint16_t m_port = 0;
};

} // namespace orv::test
