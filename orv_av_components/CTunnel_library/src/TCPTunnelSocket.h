// The TCP transport of the media tunnel: a connect thread that connects
// directly or through an HTTP proxy (retrying every 2 s for up to 300 s),
// frames of a 2-byte little-endian length and one tunnel packet, and a new
// connect run whenever sending or receiving finds the connection broken.
//
//   idle ----Connect----> connecting -----made-----> connected
//    ^                     |      ^                      |
//    +--run ends without---+      +-------broken---------+
#pragma once

#include "CNetworkSocket.h"
#include "ORV_Wait.h"
#include "ProxyExchange.h"
#include "TunnelEvents.h"
#include "TunnelFrameReader.h"
#include "TunnelPacket.h"
#include "TunnelState.h"

#include <atomic>
#include <optional>
#include <string>

class alignas(64) CORV_TCPTunnelSocket : public CORV_TunnelCrypto,
                                          public CORV_MediaThread,
                                          private CORV_ProxyExchange::Link
{
public:
    static constexpr unsigned kBufferSize = 1216;
    static constexpr unsigned kFrameOverhead = 72; // length, header, port, GCM tag, MAC
    static constexpr unsigned kMaxPayload = kBufferSize - kFrameOverhead; // 1144
    static constexpr unsigned kReceiveBufferSize = CORV_TunnelFrameReader::kCapacity;
    static_assert(CORV_TunnelFrameReader::kMaxPacket == kBufferSize, "a frame's packet fits the scratch");
    static constexpr unsigned kDefaultSocketBuffer = 2000000;
    static constexpr long long kIoWaitMs = 200;
    static constexpr long long kRetryDelayMs = 2000;
    static constexpr long long kRunLimitMs = 300000;
    // How long one connect attempt may wait for the peer.
    static constexpr long long kConnectTimeoutMs = 3000;

    // Idle: no connect run and no connection. Connecting: a connect run is
    // under way or about to start. Connected: frames are written and read.
    enum class State { Idle, Connecting, Connected };

    explicit CORV_TCPTunnelSocket(IORV_TunnelEvents* listener);
    virtual ~CORV_TCPTunnelSocket();

    void SetReceiveBufferLen(unsigned int bytes) { m_receiveBufferLen = bytes; }
    void SetSendBufferLen(unsigned int bytes) { m_sendBufferLen = bytes; }
    void SetPreamble(unsigned char byte) { m_preamble = byte; }

    // The proxy is used for every attempt of every connect run.
    bool SetProxy(const std::string& host, unsigned short port, const std::string& user, const std::string& password);
    bool Connect(const char* host, unsigned short port);
    int MediaThread() override;
    bool Run() override;
    bool Stop() override;

    int Send(const unsigned char* data, unsigned int len, unsigned short port, bool keepAlive);
    int sendPacket(const char* data, int len);
    // Reads what has arrived: the bytes held, 0 when nothing (or not
    // connected), a negative code when the transport failed.
    int Receive();
    // The next whole frame, decoded; frames that fail a check are taken off
    // and skipped. False when no whole frame is held.
    bool GetPacket(CORV_TunnelPacket& packet);

    State GetState() const { return m_state.Get(); }
    bool IsConnected() const { return GetState() == State::Connected; }
    std::string GetLastError() override;
    void setLastError(const char* text) override;
    int GetSocketLastError() { return m_socket.GetLastError(); }
    // Frames skipped because they were too long for a tunnel packet.
    unsigned long long GetOversizedFrames() const { return m_frames.GetOversizedFrames(); }

private:
    // CORV_ProxyExchange::Link
    bool NewSocket(const char* address) override { return newTCPSocket(address); }
    CORV_NetworkSocket& Socket() override { return m_socket; }
    bool StopRequested() const override { return m_abort.load(); }

    // Every state change goes through here (see TunnelState.h).
    bool changeState(State to, std::optional<State> from = std::nullopt);
    bool newTCPSocket(const char* address);
    bool directAttempt();
    // The attempts of one connect run; true once one has made a connection.
    bool attemptUntilConnected(long long start);
    bool writePreamble();
    int tunnelWrite(const unsigned char* data, unsigned int len);
    // The connection is broken: the first thread to see it starts a new run.
    int connectionLost();
    void clearReceived();
    // Sleeps ms unless the worker is being stopped; false when it is.
    bool pause(long long ms);

    unsigned int m_receiveBufferLen = 0;
    unsigned int m_sendBufferLen = 0;
    unsigned char m_preamble = 0;
    CORV_NetworkSocket m_socket;

    // Lock order: the receive lock, the error lock and the crypto lock of
    // the base are never held together; no listener call runs under any.
    // The receive lock guards the frame reader.
    CORV_CriticalSection m_receiveLock;
    CORV_TunnelFrameReader m_frames;
    CORV_StateMachine<State, 3> m_state;

    std::string m_host;
    unsigned short m_port = 0;
    CORV_ProxyExchange m_proxy{*this};

    alignas(64) unsigned char m_frame[kBufferSize];
    alignas(64) unsigned char m_plain[kBufferSize];
    alignas(64) unsigned char m_scratch[kBufferSize];

    std::string m_lastError;
    CORV_CriticalSection m_errorLock;
    IORV_TunnelEvents* m_listener;

    std::atomic<bool> m_abort{false};
    CORV_Event m_abortEvent{true};
};
