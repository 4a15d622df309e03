// The message channel of one connection: a stop-and-wait send queue,
// acknowledgement of every received frame, delivery of data, the peer's
// ping / restart / disconnect frames, the session token that makes a
// connection resumable, and the supervision tick (time-outs, pings,
// reconnection wait) that the connection manager drives every 500 ms.
#pragma once

#include "talk.h"
#include "wsp_frame.h"
#include "wsp_socket.h"

#include <asio/io_context.hpp>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>

enum TClientStatus : std::int32_t {
    CLOSED = 0,
    CONNECTING = 1,
    RECONNECTING = 3,
    READY = 4,
    WAIT_ACK = 5,
    WAIT_RECONNECT = 6,
    READ_FAILED = 8,
};

class TwspChan {
public:
    static constexpr std::size_t kMaxQueued = 100000;
    static constexpr std::size_t kReadSize = 65536;
    static constexpr std::int64_t kReconnectLimitMs = 40000;
    static constexpr std::int64_t kFirstReceiveGraceMs = 30000;

    // What started a reconnection wait; reported when the wait gives up.
    enum FailedCause : std::int32_t {
        FailedConnecting = 0,  // connect deadline in token mode
        FailedPingR = 1,       // the peer stayed silent
        FailedWaitAck = 2,     // acknowledgement deadline
        FailedLinkLost = 3,    // read or write failure, end of stream: no deferred report
    };

    std::function<void(TwspChan*, TwspRXPacket)> FOnSockStr;
    std::function<void(TwspChan*, int, TwspCommHand, const TwspHNDPacket&, const std::string&, int, int)> FOnSockHND;
    std::function<void(TwspChan*, const std::string&, int, int)> FOnPingFailed;
    std::function<void(TwspChan*, int, const std::string&, int)> FOnSockError;
    std::function<void(TwspChan*, int, const std::string&, const std::string&, int)> FOnSockSSLError;
    std::function<void(TwspChan*, const std::string&, int, int)> FOnSockDisconnect;
    std::function<void(const std::string&, const std::string&, int)> FOnLog;
    std::function<void()> FOnReconnect;

    TwspChan(asio::io_context* io, bool resumable);
    virtual ~TwspChan();
    TwspChan(const TwspChan&) = delete;
    TwspChan& operator=(const TwspChan&) = delete;

    // Any thread. 0 queued, -2 closed, -3 queue full, -1 failed.
    int Send(TwspTXPacket packet, bool notify, bool front);
    void ExtDisconnect(bool flag);
    void SendDisconnect();
    void Disconnect(bool shutdown, bool second, bool quiet);
    void Initialize(unsigned long timeout);
    void SetClientStat(TClientStatus status) { ClientStat = status; }
    TClientStatus GetStatus() const { return ClientStat; }
    void SetSocket(TwspSocket* socket) { SetSocket(socket, true); }
    void SetSocket(TwspSocket* socket, bool own);
    TwspSocket* GetSocket() const { return TCPSocket; }
    // Forgets the socket without touching it (its owner is about to destroy it).
    void DetachSocket(TwspSocket* socket);
    void SetSckClosed(bool closed) { fSocketClosed = closed; }
    void SetSocketGuard(std::mutex* guard) { SocketGuard = guard; }
    bool GetSckClosed() const { return fSocketClosed; }
    void SetCompress(bool on) { Compress = on; }
    void SetPingEnable(bool on) { PingEnable = on; }
    void SetPingInterval(int seconds) { PingInterval = seconds; }
    void SetToBeFree(bool on) { ToBeFree = on; }
    // How long a reconnection wait lasts before it gives up (tests shorten it).
    void SetReconnectLimit(std::int64_t ms) { ReconnectLimit = ms; }
    bool GetToBeFree() const { return ToBeFree; }
    void SetToken(const unsigned char* token);
    void GetToken(unsigned char* out) const;
    int GetTokenState() const { return TokenState; }
    std::size_t QueuedCount();
    // Start times of the watches, for supervision driven with synthetic times.
    std::int64_t GetWaitStart() const { return WaitStart; }
    std::int64_t GetLastReceive() const { return LastReceive; }
    std::int64_t GetReconnectStart() const { return ReconnectStart; }

    // io thread.
    void StartRead();
    // One supervision tick; true asks the caller to stop ticking.
    bool CheckTimeOut(long now, bool events);
    void SendPing(bool notify, bool withToken);
    void ResetLastPing();
    // Handles received bytes; non-zero when the stream must be closed.
    int OnRead(std::string_view bytes);
    // The frame for a packet. sequence is the packet's sequence number in
    // token mode: -1 takes the next one (and stores it), so a frame built
    // again for a retransmission keeps its number.
    std::string buildMessage(const TwspTXPacket& packet, int& sequence);
    // The same frame written over frame, whose storage is kept.
    void BuildFrame(const TwspTXPacket& packet, int& sequence, std::string& frame);

    // Written by the connection manager before a connection is used.
    std::string PeerAddress;
    std::int32_t PeerPort = 0;
    const std::int32_t ChannelId = -1;
    bool UseTLS = false;

private:
    struct Queued {
        TwspTXPacket packet;
        int sequence = -1;
        bool written = false;  // written at least once: awaiting or due for a resend
    };

    void NotifySend();
    void CheckAndSend();
    int SafeSendText(const std::string& frame);
    void Async_Read(const std::error_code& error, std::size_t bytes, std::uint64_t generation);
    int ManageAck(std::string_view frame);
    bool ManageSendAck(std::string_view frame, std::int32_t type, std::int32_t length);
    bool ManageMessage(std::string_view frame, std::int32_t type);
    void CloseAfterRead(int result);
    void DispatchSockHND(int elapsed, TwspCommHand outcome, const TwspHNDPacket& record);
    void DispatchDisconnect();
    void DispatchPingFailed();
    void do_disconnect(bool shutdown, bool second, bool quiet);
    void DeleteFirst();
    void ClearList();
    bool DisconnectPending();
    void BeginReconnectWait(std::int64_t now, FailedCause cause);
    bool TlsFailure(const std::error_code& error, int& code, std::string& text);
    void LogMsg(std::string_view where, std::string_view text, int level);

    bool CheckForConnecting(long now, bool events);
    bool CheckForAck(long now, bool events);
    bool CheckForPingReceived(long now, bool events);
    bool CheckForWaitReconnect(long now, bool events);
    // In token mode a watch that fires only starts the reconnection wait.
    bool DeferToReconnection(long now, FailedCause cause);
    // The close that follows a watch's report outside token mode.
    bool CloseAfterWatch(bool events);

    // Queues a packet before where, in a spare node when there is one.
    void Place(std::list<Queued>::iterator where, TwspTXPacket&& packet);

    std::list<Queued> SendList;
    // Nodes of retired packets, kept for the next ones so that a steady flow
    // of messages allocates no queue nodes (guarded with SendList).
    static constexpr std::size_t kSpareNodes = 16;
    std::list<Queued> SpareNodes;
    LibHTCriticalSection ListLock;  // guards SendList; never held while an event is raised
    asio::io_context* IoContext;
    std::string RxBuffer;
    // Kept from frame to frame: the payload streams and the outgoing frames
    // (io thread).
    OrvDeflater Deflater{9};
    OrvInflater Inflater;
    std::string TxFrame;
    std::string AckFrame;
    std::atomic<bool> SendPosted{false};  // a CheckAndSend is posted and has not started
    std::atomic<bool> Compress{true};
    std::atomic<std::int32_t> PingInterval{60};
    bool pingR_enable = false;
    std::atomic<bool> PingEnable{false};
    std::int64_t LastReceive;
    std::atomic<std::int64_t> LastSend;
    std::int32_t KickCount = 0;
    std::int32_t ReadErrorGrace = 4;
    std::int32_t ReconnectCountdown = 2;
    std::atomic<std::int64_t> WaitStart;
    std::atomic<std::uint64_t> AckTimeout{60000};
    std::uint32_t SendSeq = 0;
    std::uint32_t LastRecvSeq = wspFrame::kSequenceMask;
    std::int64_t ReconnectStart = 0;
    std::atomic<std::int64_t> ReconnectLimit{kReconnectLimitMs};
    std::atomic<bool> ToBeFree{false};
    std::atomic<bool> fSocketClosed{true};
    bool PingInFlight = false;
    bool DisconnectInFlight = false;
    TwspSocket* TCPSocket = nullptr;
    // The owner's lock over its sockets (set by the owner, may stay null):
    // taken while this channel closes its socket.
    std::mutex* SocketGuard = nullptr;
    bool OwnsSocket = true;
    // Bumped whenever a socket is attached: a read completion of an earlier
    // socket is ignored.
    std::uint64_t SocketGeneration = 0;
    std::array<char, kReadSize> ReadBuffer{};
    std::array<unsigned char, wspFrame::kTokenSize> Token{};
    std::atomic<std::int32_t> TokenState{0};
    std::atomic<bool> Resumable;
    std::atomic<bool> Closing{true};
    std::atomic<TClientStatus> ClientStat{CLOSED};
    FailedCause FailedIn = FailedConnecting;
};
