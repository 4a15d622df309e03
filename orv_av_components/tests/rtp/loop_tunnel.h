/*
 * Carries packets between tunnel stacks over loopback UDP sockets. A stack added for port 0 sends,
 * and one added for any other port receives through a UDP socket of its own. One pump thread
 * empties the send queues towards the routed UDP ports and hands arriving datagrams to the
 * receiving stacks. A test adds its receivers, asks for their UDP ports and sets the routes before
 * it sends, because packets without a route are discarded. One lock covers the stacks and the
 * routes.
 */
#pragma once
// A stand-in for the media tunnel in the stream tests: real socket stacks,
// whose packets a pump thread carries over loopback UDP (through the relay)
// instead of an encrypted transport.

#include "TunnelStack.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace orv::rtp::test {

class LoopTunnel : public IORV_SocketStackFactory {
public:
    LoopTunnel()
    {
        sendSocket_ = socket(AF_INET, SOCK_DGRAM, 0);
        pump_ = std::thread([this] { Pump(); });
    }
    ~LoopTunnel() override
    {
        // The pump must have ended before the sockets are closed, since it uses them without
        // checking.
        stop_ = true;
        pump_.join();
        close(sendSocket_);
        for (auto& [port, r] : receivers_)
            close(r.socket);
    }

    std::shared_ptr<IORV_SocketStack> AddSocketStack(unsigned short port) override
    {
        std::lock_guard<std::mutex> guard(lock_);
        auto stack = std::make_shared<CORV_TunnelStack>();
        if (port == 0) {
            senders_.push_back(stack);
            return stack;
        }
        Inbound in;
        in.stack = stack;
        in.socket = socket(AF_INET, SOCK_DGRAM, 0);
        // 4 << 20 asks for 4194304 bytes, room for bursts that arrive between two passes of the
        // pump.
        int size = 4 << 20;
        setsockopt(in.socket, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port in the address is still zero, so the system picks a free one; getsockname then
        // reads back which.
        bind(in.socket, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(in.socket, reinterpret_cast<sockaddr*>(&a), &len);
        in.udpPort = ntohs(a.sin_port);
        receivers_[port] = in;
        return stack;
    }
    void ReleaseSocketStack(std::shared_ptr<IORV_SocketStack> stack) override
    {
        std::lock_guard<std::mutex> guard(lock_);
        std::erase_if(senders_, [&](const auto& s) { return s == stack; });
        // A receiver loses only its stack. Its entry and socket remain, so UdpPortOf still
        // answers, and the destructor closes the socket.
        for (auto& [port, r] : receivers_) {
            if (r.stack == stack)
                r.stack.reset();
        }
    }

    // The loopback port at which tunnel port `port` receives.
    unsigned UdpPortOf(unsigned short port)
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Throws std::out_of_range for a port that was never added as a receiver.
        return receivers_.at(port).udpPort;
    }
    // Packets sent to tunnel port `port` go to loopback port udpPort.
    void Route(unsigned short port, unsigned udpPort)
    {
        std::lock_guard<std::mutex> guard(lock_);
        routes_[port] = udpPort;
    }

private:
    struct Inbound {
        std::shared_ptr<CORV_TunnelStack> stack;
        int socket = -1;
        unsigned udpPort = 0;
    };

    void Pump()
    {
        CORV_TunnelPacket packet(2048);
        unsigned char buffer[2048];
        while (!stop_) {
            // Sleeps only after a pass that moved nothing, so a steady stream is carried without
            // added delay.
            if (!PumpOnce(packet, buffer))
                std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    }

    // Makes one pass over all senders and receivers and tells whether any packet was taken.
    bool PumpOnce(CORV_TunnelPacket& packet, unsigned char (&buffer)[2048])
    {
        bool busy = false;
        // Held for the whole pass, so stacks and routes can't change under the loops; adding,
        // releasing and routing wait until it ends.
        std::lock_guard<std::mutex> guard(lock_);
        {
            for (auto& s : senders_) {
                while (s->GetPacketFromSendQueue(packet)) {
                    busy = true;
                    auto route = routes_.find(packet.port());
                    // The packet has already left the queue, so skipping it here drops it.
                    if (route == routes_.end())
                        continue;
                    sockaddr_in a{};
                    a.sin_family = AF_INET;
                    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                    a.sin_port = htons(static_cast<uint16_t>(route->second));
                    sendto(sendSocket_, packet.data(), packet.length(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
                }
            }
            for (auto& [port, r] : receivers_) {
                // Checks the stack first, because a released receiver has none. The non-blocking
                // recv returns -1 once the socket is empty, which ends the loop.
                for (ssize_t n; r.stack && (n = recv(r.socket, buffer, sizeof buffer, MSG_DONTWAIT)) > 0;) {
                    busy = true;
                    // The packet is labelled with the tunnel port, not with the UDP port it
                    // arrived on.
                    r.stack->AddPacketToReceiveQueue(CORV_TunnelPacket(buffer, static_cast<unsigned>(n), port));
                }
            }
        }
        return busy;
    }

    std::mutex lock_;
    std::vector<std::shared_ptr<CORV_TunnelStack>> senders_;
    std::map<unsigned short, Inbound> receivers_;
    std::map<unsigned short, unsigned> routes_;
    int sendSocket_ = -1;
    std::atomic<bool> stop_{false};
    std::thread pump_;
};

} // namespace orv::rtp::test
