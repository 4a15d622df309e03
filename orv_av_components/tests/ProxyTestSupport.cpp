/*
 * Writes a configuration for tinyproxy, starts it as a child process and probes loopback ports by
 * connecting to them.
 */
#include "ProxyTestSupport.h"

#include "CNetworkSocket.h"

#include <fstream>

namespace orv::test {

bool Listening(unsigned short port)
{
    CORV_NetworkSocket probe;
    probe.CreateTCPSocket("127.0.0.1");
    return probe.Connect("127.0.0.1", port, 200) == 0;
}

Tinyproxy::Tinyproxy(const TempDir& dir)
{
    log = dir.file("tinyproxy.log");
    const std::string conf = dir.file("tinyproxy.conf");
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // child reads it.
    std::ofstream(conf) << "Port " << port << "\nListen 127.0.0.1\nTimeout 30\nLogFile \"" << log
                        << "\"\nLogLevel Connect\nMaxClients 20\nBasicAuth alice secret\n";
    child = std::make_unique<Child>(std::vector<std::string>{kProgram, "-d", "-c", conf}, false);
}

} // namespace orv::test
