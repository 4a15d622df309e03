// The media tunnel: every RTP stream of a meeting to and from a media relay
// through one transport (UDP, or TCP that may cross an HTTP proxy), with a
// socket stack per stream, and a recorder of everything that passes.
#pragma once

#include "IVCSaver.h"
#include "ORV_Exception.h"
#include "ORV_Wait.h"
#include "TCPTunnelSocket.h"
#include "TunnelEvents.h"
#include "TunnelSocket.h"
#include "TunnelStack.h"
#include "TunnelState.h"

#include <atomic>
#include <list>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <unordered_map>

struct ORV_TunnelConfig
{
    unsigned int cryptoType = 8;
    unsigned long long sourceTag = 0;
    std::string destinationAddress;
    unsigned short destinationPort = 0;
    std::string multicastSendInterface = "0.0.0.0";
    std::string receiveAddress;
    std::string receiveInterface = "0.0.0.0";
    unsigned short receivePort = 0;
    std::string proxyHost;
    unsigned short proxyPort = 0;
    std::string proxyUser;
    std::string proxyPassword;
};

class CORV_Tunnel;

// The tunnel's threads do not own it: the tunnel owns them, and stops and
// joins them (in Stop, Clear, ReleaseSocketStack and its destructor) before
// it lets them go, so their plain pointer to it never outlives it.

class CORV_TunnelReceiverThread : public CORV_MediaThread
{
public:
    explicit CORV_TunnelReceiverThread(CORV_Tunnel* tunnel) : m_tunnel(tunnel) {}
    virtual ~CORV_TunnelReceiverThread();
    int MediaThread() override;

private:
    CORV_Tunnel* const m_tunnel;
};

// A sender stack with a thread of its own that drains its send queue into
// the tunnel, one packet per pass. The session that asked for the stack may
// keep it after the tunnel has let it go: the thread is then stopped and the
// stack no longer reaches the tunnel.
class CORV_TunnelSenderThread : public CORV_MediaThread, public CORV_TunnelStack
{
public:
    // Runs at once when tunnel is not null.
    explicit CORV_TunnelSenderThread(CORV_Tunnel* tunnel);
    virtual ~CORV_TunnelSenderThread();
    int MediaThread() override;
    // Stops and joins the thread and forgets the tunnel (the tunnel calls
    // this when it lets the stack go).
    void Detach();

private:
    CORV_TunnelPacket m_packet{1100};
    CORV_Tunnel* m_tunnel;
};

class CORV_Tunnel : public IORV_SocketStackFactory, public std::enable_shared_from_this<CORV_Tunnel>
{
public:
    static constexpr unsigned kReceivePacketSize = 1284;
    static constexpr unsigned kSocketBufferSize = 2000000;
    static constexpr long long kKeepAliveSilenceMs = 9000;

    // Idle: no receive thread (created, or stopped). Starting: the thread is
    // made and its loop not yet entered. Running: the receive loop runs and
    // set-up is refused. Ended: the loop ended by itself (transport failure,
    // exception, no transport); the thread object stays until Stop.
    enum class State { Idle, Starting, Running, Ended };

    CORV_Tunnel();
    virtual ~CORV_Tunnel();

    // Where errors, connection events and packets of external ports go; set
    // before the transport is set up. The engine's API adapts the host's
    // callback record to it.
    void SetListener(IORV_TunnelEvents* listener);

    void SetTunnel(const ORV_TunnelConfig& config);
    void SetTCPTunnel(const ORV_TunnelConfig& config, bool preamble);
    void SetCryptoSessionKeys(unsigned int id, const unsigned char* key, int keyLen, const unsigned char* salt,
                              int saltLen, unsigned int rate);
    bool Start();
    void Stop();
    void Clear();
    void GetStatus(std::stringstream& out);
    void AddExternalPortList(const std::list<unsigned short>& ports);
    void SetInternalDestinationAddress(const char* address);
    void SetMulticastLoop(int on) { m_multicastLoop = on != 0; }
    void SetMulticastSenderNIC(const char* nic);
    void SetMulticastReceiverNIC(const char* nic);
    void SetPacketTOS(unsigned int tos) { m_tos = tos; }
    unsigned int GetPacketTOS() const { return m_tos; }
    void SetPacketTTL(unsigned int ttl) { m_ttl = ttl; }
    unsigned int GetPacketTTL() const { return m_ttl; }
    void SetReceiveBufferLen(int n);
    void SetSendBufferLen(int n);

    // IORV_SocketStackFactory
    std::shared_ptr<IORV_SocketStack> AddSocketStack(unsigned short port) override;
    void ReleaseSocketStack(std::shared_ptr<IORV_SocketStack> stack) override;
    std::shared_ptr<IORV_SocketStackFactory> GetSocketStackFactoryInstance();
    void Flush();

    // Traffic
    bool SendExternalPacket(const unsigned char* data, int len, unsigned short port);
    // Playback: hands a recorded payload to the receiver stack of its port,
    // creating the stack when it is missing.
    void SendToTunnelStack(const unsigned char* data, int len, unsigned short port);
    int receiverThread();
    // The receive loop's dispatch of one received payload: recorded, queued
    // on the stack of its port when there is one, and handed to the host
    // when the port is external.
    void dispatchReceived(const unsigned char* data, int len, unsigned short port);
    bool sendToTunnelSocket(CORV_TunnelPacket* packet);
    void savePacket(const unsigned char* data, unsigned int len, unsigned short port);

    // Recording
    bool SetFilename(const char* name);
    std::string GetFilename();
    void SaveExternalHeader(const unsigned char* data, int len);
    bool SaveExternalPacket(const unsigned char* data, int len, int value);
    bool StartRecording();
    bool StopRecording();
    bool IsRecording();

    std::string GetLastError();
    CORV_TunnelAddress GetDestination();
    bool IsPeerKnown() const { return m_peerKnown.load(); }
    State GetState() const { return m_state.Get(); }
    bool IsStarted() const { return GetState() == State::Running; }
    CORV_TunnelSocket* GetUDPSocket() { return m_udp.get(); }
    CORV_TCPTunnelSocket* GetTCPSocket() { return m_tcp.get(); }
    CORV_IVCSaver& GetRecorder() { return *m_recorder; }

    // Asks SetTunnel to connect the UDP socket to a unicast destination.
    bool m_connect = false;

private:
    // Every state change goes through here (see TunnelState.h).
    bool changeState(State to, std::optional<State> from = std::nullopt);
    std::shared_ptr<CORV_TunnelStack> addReceiverStack(unsigned short port);
    std::shared_ptr<IORV_SocketStack> addSenderStack();
    // Under the send lock. A failure that starts a stretch of them leaves
    // its text in firstFailure, for the caller to report once the lock is
    // released.
    bool sendLocked(const CORV_TunnelPacket& packet, std::string& firstFailure);
    bool failed(const std::string& text, std::string& firstFailure);
    void reportSendFailure(const std::string& firstFailure);
    void report(const std::string& text, int code);
    void reportException(const ORV_BaseException& e);
    void checkSetUp(const ORV_TunnelConfig& config);
    // Learns where the peer is from a packet that arrived on the UDP socket
    // (receive thread).
    void learnDestination(const CORV_TunnelPacket& packet);
    void setLastError(const std::string& text);

    // Lock order: main lock, then sender-list lock; send lock, then stack-map
    // lock, then the recorder's locks; send lock, then error lock. The
    // stack-map and sender-list locks are never held together. A sender
    // thread is joined under the sender-list lock: its passes take only the
    // send lock and the locks after it.
    std::string m_lastError;
    CORV_CriticalSection m_errorLock;
    CORV_CriticalSection m_mainLock;
    CORV_StateMachine<State, 4> m_state;
    bool m_multicastLoop = false;
    unsigned int m_ttl = 128;
    unsigned int m_tos = 0;
    std::string m_multicastSendNic = "0.0.0.0";
    std::string m_multicastReceiveNic = "0.0.0.0";
    std::unique_ptr<CORV_TunnelSocket> m_udp;
    CORV_CriticalSection m_stackMapLock;
    std::unordered_map<unsigned short, std::shared_ptr<CORV_TunnelStack>> m_receivers;
    CORV_CriticalSection m_senderListLock;
    std::list<std::shared_ptr<CORV_TunnelSenderThread>> m_senders;
    std::list<unsigned short> m_externalPorts;
    std::unique_ptr<CORV_TCPTunnelSocket> m_tcp;
    std::string m_tcpServer;
    unsigned short m_tcpPort = 443;
    std::shared_ptr<CORV_IVCSaver> m_recorder;
    std::atomic<bool> m_stop{false};
    std::unique_ptr<CORV_TunnelReceiverThread> m_receiveThread;
    CORV_CriticalSection m_sendLock;
    std::atomic<bool> m_peerKnown{false};
    std::atomic<long long> m_lastSendTime{0};
    // Guarded by the send lock: the last packet could not be sent.
    bool m_sendFailing = false;
    // Guarded by the send lock (written by the receive thread when it learns
    // the peer, read by every sender).
    CORV_TunnelAddress m_destination;
    // The destination comes from received packets (none was configured);
    // once an authenticated packet has set it, only such packets move it.
    bool m_learnDestination = false;
    bool m_destinationAuthenticated = false;
    std::string m_internalDestination = "127.0.0.1";
    CORV_TunnelPacket m_externalPacket;
    IORV_TunnelEvents* m_listener = nullptr;
};
