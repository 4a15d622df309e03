// The independent Python peer of the tunnel (tools/tunnel_peer.py) as a child
// process, and a listener that counts what the tunnel reports.
#pragma once

#include "TunnelEvents.h"
#include "TunnelTestSupport.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace orv::test {

extern const unsigned char kTestKey1[32];
extern const unsigned char kTestKey2[32];
extern const unsigned char kTestSalt[14];

class PythonPeer
{
public:
    // keys: "ID:KEYHEX:SALTHEX" specifications; crypto 0 makes a peer
    // without encryption (the keys are not used).
    PythonPeer(const std::string& transport, const std::vector<std::string>& keys, bool echo = true,
               bool quiet = false, unsigned crypto = 8);
    // Data packets the peer has received, once that number stops growing.
    long long SettledCount(int timeoutMs = 10000);
    unsigned short port() const { return m_port; }
    // The next JSON event line that contains `needle`, or none in time.
    std::optional<std::string> WaitFor(const std::string& needle, int timeoutMs = 10000);
    void Command(const std::string& json) { m_child->WriteLine(json); }
    void Send(unsigned short port, const std::string& payload, int flipBit = -1);

private:
    std::unique_ptr<Child> m_child;
    unsigned short m_port = 0;
};

// The test relay (tools/tunnel_relay.py) as a child process: it joins two
// tunnel clients over UDP, TCP or both, answers the connection-type probe
// unless told not to, and drops packets on command.
class TunnelRelay
{
public:
    // options: the relay's command-line options, such as "--udp", "--tcp".
    // script: another program of tools/ with the relay's command line and
    // output, such as "media_reflector.py".
    explicit TunnelRelay(const std::vector<std::string>& options, const std::string& logFile = {},
                         const std::string& script = "tunnel_relay.py");
    bool ready() const { return m_ready; }
    unsigned short udpPort() const { return m_udp; }
    unsigned short tcpPort() const { return m_tcp; }
    // The relay's answer line to one JSON command.
    std::string Ask(const std::string& json);

private:
    std::unique_ptr<Child> m_child;
    unsigned short m_udp = 0;
    unsigned short m_tcp = 0;
    bool m_ready = false;
};

std::string KeySpec(unsigned id, const unsigned char* key);
// The properties that make a session a client of the test relay's UDP port,
// with the tests' tunnel key: "?enable_tunnel=1?..." to append.
std::string RelayTunnelProperties(unsigned short udpPort);
std::string Hex(const std::string& bytes);
// The integer value of "name" in a JSON line; -1 when absent.
long long JsonInt(const std::string& line, const std::string& name);

struct CountingEvents : IORV_TunnelEvents
{
    std::atomic<int> connects{0};
    std::atomic<int> disconnects{0};
    std::atomic<int> received{0};
    std::mutex lock;
    std::vector<std::string> errors;
    std::vector<std::string> logs;

    void OnConnect(const char*, unsigned short) override { ++connects; }
    void OnDisconnect(const char*, int) override { ++disconnects; }
    void OnError(const char* text, int) override
    {
        std::lock_guard guard(lock);
        errors.push_back(text);
    }
    void OnReceivePacket(const unsigned char*, int, unsigned short) override { ++received; }
    void OnSendError(const char* text) override
    {
        std::lock_guard guard(lock);
        sendErrors.push_back(text);
    }
    void OnLog(const char* text) override
    {
        std::lock_guard guard(lock);
        logs.push_back(text);
    }
    std::vector<std::string> Errors()
    {
        std::lock_guard guard(lock);
        return errors;
    }
    std::vector<std::string> Logs()
    {
        std::lock_guard guard(lock);
        return logs;
    }
    std::vector<std::string> SendErrors()
    {
        std::lock_guard guard(lock);
        return sendErrors;
    }
    std::vector<std::string> sendErrors;
};

} // namespace orv::test
