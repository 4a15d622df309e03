// Real HTTP proxies for the network tests, each on 127.0.0.1 in a folder of
// its own and stopped by its pid when the fixture goes: squid with the
// authentication schemes asked for, and tinyproxy with Basic.
#pragma once

#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include "TunnelTestSupport.h"

namespace orv::test {

// Something accepts connections on 127.0.0.1:port.
inline bool Listening(unsigned short port)
{
    asio::io_context io;
    asio::ip::tcp::socket probe(io);
    std::error_code error;
    probe.connect({asio::ip::make_address("127.0.0.1"), port}, error);
    return !error;
}

// A proxy program listening on 127.0.0.1:port, run from a folder of its own.
class LoopbackProxy {
public:
    bool Ready() const
    {
        return WaitFor([this] { return Listening(port); }, kSlowMs);
    }

    TempDir dir;
    unsigned short port = FreeTcpPort();

protected:
    void Start(const std::vector<std::string>& argv) { child = std::make_unique<Child>(argv, false); }

private:
    std::unique_ptr<Child> child;
};

// squid with the given schemes. Basic knows alice / secret from an apr1
// password file made by openssl; NTLM goes to squid's fake helper, which
// takes any user; Digest knows alice / secret.
class Squid : public LoopbackProxy {
public:
    static constexpr char kProgram[] = "squid";
    static constexpr char kBasicHelper[] = "/usr/lib/squid/basic_ncsa_auth";
    static constexpr char kNtlmHelper[] = "/usr/lib/squid/ntlm_fake_auth";
    static constexpr char kDigestHelper[] = "/usr/lib/squid/digest_file_auth";

    Squid(bool basic, bool ntlm, bool digest)
    {
        const std::string conf = dir.file("squid.conf");
        std::ofstream out(conf);
        out << "http_port 127.0.0.1:" << port << "\npid_filename " << dir.file("squid.pid") << "\ncache_log "
            << dir.file("cache.log") << "\naccess_log none\ncache deny all\ncache_mem 8 MB\n"
            << "coredump_dir " << dir.path().string() << "\nshutdown_lifetime 0 seconds\n"
            << "dns_nameservers 127.0.0.1\npinger_enable off\nvisible_hostname localhost\n";
        if (ntlm)
            out << "auth_param ntlm program " << kNtlmHelper << "\nauth_param ntlm children 2\n";
        if (basic) {
            Child openssl({"openssl", "passwd", "-apr1", "secret"});
            std::ofstream(dir.file("passwd")) << "alice:" << openssl.ReadLine(kSlowMs).value_or("") << "\n";
            out << "auth_param basic program " << kBasicHelper << " " << dir.file("passwd")
                << "\nauth_param basic children 2\nauth_param basic realm test\n";
        }
        if (digest) {
            std::ofstream(dir.file("digest")) << "alice:secret\n";
            out << "auth_param digest program " << kDigestHelper << " " << dir.file("digest")
                << "\nauth_param digest children 2\nauth_param digest realm test\n";
        }
        out << "acl authed proxy_auth REQUIRED\nhttp_access allow authed\nhttp_access deny all\n";
        out.close();
        Start({kProgram, "-N", "-f", conf});
    }
};

// tinyproxy with Basic authentication (alice / secret); its 407 closes the
// connection.
class Tinyproxy : public LoopbackProxy {
public:
    static constexpr char kProgram[] = "tinyproxy";

    Tinyproxy()
    {
        const std::string conf = dir.file("tinyproxy.conf");
        std::ofstream(conf) << "Port " << port << "\nListen 127.0.0.1\nTimeout 30\nLogFile \""
                            << dir.file("tinyproxy.log") << "\"\nLogLevel Connect\nMaxClients 20\n"
                            << "BasicAuth alice secret\n";
        Start({kProgram, "-d", "-c", conf});
    }
};

}  // namespace orv::test
