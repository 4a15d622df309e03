// Real proxies for the tunnel and session tests, on loopback.
#pragma once

#include "TunnelTestSupport.h"

#include <memory>
#include <string>

namespace orv::test {

// Whether a TCP connection to the loopback port is accepted.
bool Listening(unsigned short port);

// tinyproxy on a free loopback port, in a folder of the caller's, asking
// Basic "alice" / "secret"; it stops with the object.
struct Tinyproxy
{
    static constexpr const char* kProgram = "tinyproxy";
    unsigned short port = FreeTcpPort();
    std::string log;
    std::unique_ptr<Child> child;

    explicit Tinyproxy(const TempDir& dir);
    bool Ready() { return WaitFor([&] { return Listening(port); }, kSlowMs); }
};

} // namespace orv::test
