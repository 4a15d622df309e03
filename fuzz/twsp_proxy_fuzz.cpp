// Proxy answers into the CONNECT negotiation over loopback TCP. The input is
// split at "\0\xff\0" into the answers of up to three connections to the
// "proxy": each is written whole and the write side shut, and a result 4
// moves on to the next connection with Continue, as the connection manager
// does. The user carries a domain so that NTLM and Basic both run.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/write.hpp>

#include "twsp_proxy.h"

namespace {

struct FuzzSocket {
    explicit FuzzSocket(asio::io_context& io) : socket(io) {}
    asio::ip::tcp::socket& GetSocket() { return socket; }
    asio::ip::tcp::socket socket;
};

struct Loopback {
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor{io, {asio::ip::make_address("127.0.0.1"), 0}};
};

Loopback& loopback()
{
    static Loopback instance;
    return instance;
}

// Connects client to a new peer that writes answer and shuts its side.
std::shared_ptr<asio::ip::tcp::socket> Serve(FuzzSocket& client, const std::string& answer)
{
    Loopback& l = loopback();
    std::error_code error;
    client.socket.close(error);
    client.socket.connect(l.acceptor.local_endpoint(), error);
    auto peer = std::make_shared<asio::ip::tcp::socket>(l.io);
    l.acceptor.accept(*peer, error);
    auto text = std::make_shared<std::string>(answer);
    asio::async_write(*peer, asio::buffer(*text), [peer, text](const std::error_code&, std::size_t) {
        std::error_code ignored;
        peer->shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    });
    return peer;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 200000)
        return 0;
    const std::string input(reinterpret_cast<const char*>(data), size);
    static const std::string kSeparator("\0\xff\0", 3);
    std::vector<std::string> answers;
    for (std::size_t at = 0; answers.size() < 3;) {
        const std::size_t next = input.find(kSeparator, at);
        answers.push_back(input.substr(at, next == std::string::npos ? std::string::npos : next - at));
        if (next == std::string::npos)
            break;
        at = next + kSeparator.size();
    }

    Loopback& l = loopback();
    FuzzSocket socket(l.io);
    TwspProxy proxy(&socket, "127.0.0.1", 3128, "10.1.2.3", 443, "CORP\\alice", "secret");
    int last = -1;
    proxy.FOnResult = [&last](int code, const std::string&) { last = code; };

    std::vector<std::shared_ptr<asio::ip::tcp::socket>> peers;
    for (std::size_t i = 0; i < answers.size(); ++i) {
        peers.push_back(Serve(socket, answers[i]));
        last = -1;
        if (i == 0)
            proxy.Negotiation();
        else
            proxy.Continue();
        l.io.restart();
        l.io.run();
        if (last != TwspProxy::ResultReconnect)
            break;
    }
    return 0;
}
