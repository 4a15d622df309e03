// The asio transport: one io_context, the io thread that runs it and one
// connection manager on it. It wires the manager's events to the owner's
// ITalk::Events, shields the owner once destruction begins and shuts a live
// connection down in at most one second.
#pragma once

#include "talk.h"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

struct TTLSConfig;
class TwspTalk;

class AsioTalk : public ITalk {
public:
    // tls null means plain TCP; the connection manager keeps its own copy.
    explicit AsioTalk(TTLSConfig* tls);
    ~AsioTalk() override;

    int CommSend(const TwspChanIPinfo& server, const TwspTXPacket& packet) override;
    void CommDisconnect() override;
    void SetMode(unsigned int mode) override;
    void SetWebPort(unsigned int port) override;
    void SetOneByte(unsigned char value) override;
    void SetKeepAlive() override;
    void SetProxyAddr(const std::string& host) override;
    void SetProxyPort(unsigned int port) override;
    void SetProxyUser(const std::string& user) override;
    void SetProxyPwd(const std::string& password) override;
    const char* ImplementationName() const override { return "asio"; }

    // The connection manager, for the transport's own tests and tools.
    TwspTalk& Manager();

    struct Core {
        asio::io_context io;
        std::unique_ptr<asio::executor_work_guard<asio::io_context::executor_type>> work;
        std::unique_ptr<TwspTalk> talk;
        std::atomic<bool> stopping{false};
        std::unique_ptr<asio::steady_timer> shutdownTimer;
        std::chrono::steady_clock::time_point shutdownDeadline{};
        std::atomic<AsioTalk*> owner{nullptr};

        ~Core();
        void OnHND(void*, TwspChan* channel, int elapsed, TwspCommHand outcome);
        void OnMSG(TwspRXPacket packet);
        void OnConnect(void*, const std::string& address, int port, int id);
        void OnDisconnect(void*, const std::string& address, int port, int id);
        void OnError(void*, int code, const std::string& address, int port);
        void OnSSLError(void*, int code, const std::string& text, const std::string& address, int port);
        void OnPingFailed(void*, const std::string& address, int port, int id);
        void OnLog(void*, const std::string& text, int level);
    };

private:
    static void BeginShutdown(const std::shared_ptr<Core>& core);
    static void Stop(Core& core);
    static void PollShutdown(const std::shared_ptr<Core>& core);
    static void Run(const std::shared_ptr<Core>& core);

    // Each forwarder calls a copy of the member: the handler may destroy
    // this transport.
    void OnHND(TwspChan* channel, int elapsed, TwspCommHand outcome);
    void OnMSG(TwspRXPacket packet);
    void OnConnect(const std::string& address, int port, int id);
    void OnDisconnect(const std::string& address, int port, int id);
    void OnError(int code, const std::string& address, int port);
    void OnSSLError(int code, const std::string& text, const std::string& address, int port);
    void OnPingFailed(const std::string& address, int port, int id);
    void OnLog(const std::string& text, int level);

    std::shared_ptr<Core> core;
    std::thread ioThread;
};
