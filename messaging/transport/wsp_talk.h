// The connection manager of one transport: opens the connection when the
// first packet has to go out (resolution and a race of one socket per
// address, a literal address, or an HTTP proxy tunnel; then the selector
// byte and the TLS handshake), hands every later packet to the channel,
// drives the channel's 500 ms tick, reconnects when the channel asks, and
// passes the channel's events up.
#pragma once

#include "talk.h"
#include "wsp_chan.h"
#include "wsp_socket.h"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include <atomic>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

struct TTLSConfig;
class TwspProxy;

class TwspTalk {
public:
    static constexpr int kTickMs = 500;

    TwspTalk(asio::io_context& io, TTLSConfig* config);
    virtual ~TwspTalk();
    TwspTalk(const TwspTalk&) = delete;
    TwspTalk& operator=(const TwspTalk&) = delete;

    // The io thread's context, for the transport's own tests: work posted to
    // it runs where every completion runs.
    asio::io_context& Io() { return IoContext; }

    // Caller's thread.
    int CommSend(const TwspChanIPinfo& target, const TwspTXPacket& packet);
    void CommDisconnect();
    void SetMode(unsigned mode) { Mode = mode; }
    void SetWebPort(unsigned port) { WebPort = port; }
    void SetOneByte(unsigned char value) { OneByte = value; }
    void SetProxyAddr(const std::string& host) { ProxyAddr = host; }
    void SetProxyPort(unsigned port) { ProxyPort = port; }
    void SetProxyUser(const std::string& user) { ProxyUser = user; }
    void SetProxyPwd(const std::string& password) { ProxyPwd = password; }
    int GetStatus() const { return Chan.GetStatus(); }
    bool isConnected() const
    {
        const int status = GetStatus();
        return status >= 2 && status < 6;
    }

    void SetPing_Interval(int seconds)
    {
        Ping_Interval = seconds;
        Chan.SetPingInterval(seconds);
    }
    int GetPing_Interval() const { return Ping_Interval; }
    void SetCompress(bool on)
    {
        Compress = on;
        Chan.SetCompress(on);
    }
    bool GetCompress() const { return Compress; }
    void SetSockAddr(const std::string& address) { SockAddr = address; }
    std::string GetSockAddr() const { return SockAddr; }
    unsigned GetProxyPort() const { return ProxyPort; }
    std::string GetProxyAddr() const { return ProxyAddr; }
    std::string GetProxyUser() const { return ProxyUser; }
    std::string GetProxyPwd() const { return ProxyPwd; }
    unsigned GetMode() const { return Mode; }
    unsigned char GetOneByte() const { return OneByte; }
    unsigned GetWebPort() const { return WebPort; }
    static const char* GetSSLeay_version();
    static unsigned long GetSSLeay();

    std::atomic<bool> KeepAlive{false};

    std::function<void(void*, TwspChan*, int, TwspCommHand)> OnHND;
    // The received packet is handed on by value: it is moved to the owner.
    std::function<void(TwspRXPacket)> OnMSG;
    std::function<void(void*, const std::string&, int, int)> OnDisconnect;
    std::function<void(void*, const std::string&, int, int)> OnConnect;
    std::function<void(void*, int, const std::string&, int)> OnError;
    std::function<void(void*, int, const std::string&, const std::string&, int)> OnSSLError;
    std::function<void(void*, const std::string&, int, int)> OnPingFailed;
    std::function<void(void*, const std::string&, int)> OnLog;

    // The channel, for the transport's tests and tools.
    TwspChan& Channel() { return Chan; }

private:
    // Work that must run once the manager's mutex is released (channel
    // sends and events).
    class After {
    public:
        void Add(std::function<void()> step) { steps_.push_back(std::move(step)); }
        void Run()
        {
            for (auto& step : steps_)
                step();
            steps_.clear();
        }

    private:
        std::vector<std::function<void()>> steps_;
    };
    using Guard = std::unique_lock<std::mutex>;

    // Once the lock is released: logs an exception caught in `where` and
    // reports it as error 0.
    void ReportCaught(After& after, const char* where, const std::exception& e);

    void ArmTimer();
    void CancelTimer();
    void ThrTimTimer(const std::error_code& error);
    std::unique_ptr<TwspSocket> NewSocket();
    void RetireSocket();
    void RetireProxy();
    void NewProxy(const std::string& targetHost, const TwspTXPacket& packet);
    void Connect(TwspSocket& socket, const asio::ip::tcp::endpoint& endpoint, const TwspTXPacket& packet, int id);
    TwspSocket* SocketForId(int id);
    void RemoveProber(int id);
    bool handleSocketProberError(int id);
    bool AttemptEnded() const;
    void DropAttemptSocket(int id);

    void Async_Resolve(const std::error_code& error, const asio::ip::tcp::resolver::results_type& results,
                       const TwspTXPacket& packet);
    void Async_Connect(const std::error_code& error, const TwspTXPacket& packet, int id);
    void WebCheck(const TwspTXPacket& packet, int id, After& after);
    void Async_Handshake(const std::error_code& error, const TwspTXPacket& packet, int id);
    void StartOperation(const TwspTXPacket& packet, int id, After& after);
    void Async_Reconnect(const std::error_code& error);
    void ProxyOnResult(int code, const std::string& text, const TwspTXPacket& packet);

    void SignalSSLError(int code, const std::string& text, const std::string& address, int port);
    void ChanOnSockConnect(const std::string& address);
    void ChanOnSockStr(TwspChan*, TwspRXPacket packet);
    void ChanOnPingFailed(TwspChan*, const std::string& address, int port, int id);
    void ChanOnSockHND(TwspChan* chan, int elapsed, TwspCommHand outcome, const TwspHNDPacket&,
                       const std::string&, int, int);
    void ChanOnSockError(TwspChan*, int code, const std::string& address, int port);
    void ChanOnSockSSLError(TwspChan*, int code, const std::string& text, const std::string& address, int port);
    void ChanOnSockDisconnect(TwspChan*, const std::string& address, int port, int id);
    void ChanOnReconnect();
    void LogMsg(std::string_view where, std::string_view text, int level);

    TwspChan Chan;
    // Guards Socket, OldSocket, Probers, Timer, Resolver, Endpoint,
    // AttemptOpen and the proxies. Never held while the channel's queue lock is taken or an
    // event is raised.
    mutable std::mutex Mutex;
    std::unique_ptr<TwspSocket> OldSocket;  // the last replaced socket, for handlers still on it
    std::unique_ptr<TwspSocket> Socket;
    std::map<int, std::unique_ptr<TwspSocket>> Probers;
    asio::steady_timer Timer;
    std::unique_ptr<TwspProxy> Proxy;
    std::unique_ptr<TTLSConfig> TlsConfig;
    asio::io_context& IoContext;
    asio::ip::tcp::resolver Resolver;
    asio::ip::tcp::endpoint Endpoint;
    bool AttemptOpen = false;  // a connection attempt runs and has not been reported ended
    int Ping_Interval = 60;
    bool UseTLS;
    bool Compress = true;
    std::string SockAddr;
    std::atomic<unsigned> ProxyPort{ITalk::kDefaultProxyPort};
    std::string ProxyAddr;
    std::string ProxyUser;
    std::string ProxyPwd;
    std::atomic<unsigned> Mode{ITalk::kDefaultMode};
    std::atomic<unsigned char> OneByte{ITalk::kDefaultOneByte};
    std::atomic<unsigned> WebPort{ITalk::kDefaultWebPort};
};
