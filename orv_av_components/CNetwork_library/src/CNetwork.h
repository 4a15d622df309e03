#pragma once
// Media frames over RTP: the frame sender (at once or paced by a worker), and
// the receiver that puts packets back in order, counts and repairs losses and
// joins the packets of one frame.
//
// A frame travels as consecutive packets of one payload type carrying the
// frame's timestamp, with bit 0 cleared on the first packet and set on the
// others, and the marker on the last one.

#include "CNetworkBuffer.h"
#include "CNetworkSocket.h"
#include "ORV_Wait.h"
#include "rtpsession.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

class IORV_SocketStackFactory;

// Text of an RTP result code ("No error" for 0 and above).
std::string GetRTPErrorString(int code);

// Results of the receive operations.
enum : int {
    ORV_NET_FRAME_COMPLETE = 241,
    ORV_NET_SETUP_ERROR = 243,
    ORV_NET_WRONG_PAYLOAD = 244,
    ORV_NET_PACKET_ERROR = 245,
    ORV_NET_NO_FRAME_START = 246,
    ORV_NET_NOTHING = -14,
};

class CORV_Network {
public:
    CORV_Network();
    virtual ~CORV_Network();
    CORV_Network(const CORV_Network&) = delete;
    CORV_Network& operator=(const CORV_Network&) = delete;

    int Init(unsigned int port, const char* localAddress, bool sender);
    int Destroy();
    void SetTunnel(std::shared_ptr<IORV_SocketStackFactory> factory) { factory_ = std::move(factory); }
    void SetBufferSize(int bytes) { session_->SetBufferSize(bytes); }
    void SetExitEvent(bool set) { session_->SetExitEvent(set); }
    std::string GetErrorString(int code) const { return GetRTPErrorString(code); }
    std::string GetLastError() const { return lastError_.empty() ? "No error" : lastError_; }
    bool IsInitialised() const { return initialised_; }
    unsigned int GetLocalPort() const { return session_->GetLocalPort(); }
    RTPSession& Session() { return *session_; }

protected:
    std::string lastError_;
    std::shared_ptr<IORV_SocketStackFactory> factory_;
    std::shared_ptr<RTPSession> session_;
    bool initialised_ = false;
};

class CORV_NetworkSender : public CORV_Network {
public:
    static constexpr int kDefaultPayloadSize = 1088;
    // Payload of a packet that FEC protects: its parity packet, 12 bytes
    // longer than the pair's first packet, must stay within 1100 bytes.
    static constexpr int kMaxProtectedPayload = 1100 - 12 - 12;

    CORV_NetworkSender();
    ~CORV_NetworkSender() override;

    void addDestination(const char* address, unsigned int port) { session_->AddDestination(address, static_cast<int>(port)); }
    void DeleteDestination(const char*, unsigned int) {}
    void ClearDestinations() {}
    int SetMulticastTTL(unsigned int ttl) { return session_->SetMulticastTTL(static_cast<unsigned char>(ttl)); }
    int SetPacketTOS(unsigned int tos) { return session_->SetToS(static_cast<int>(tos)); }
    // May be called while a sending thread runs: it takes effect from the next frame.
    void SetEnableFEC(unsigned int mode) { fecMode_.store(mode, std::memory_order_relaxed); }
    int SetPacketMaxSize(int bytes);
    int GetPacketMaxSize() const { return payloadSize_ + 12; }
    void SetNetworkFlood(double bitsPerFrame, unsigned int port);

    int SendPacket(const unsigned char* frame, unsigned int length, long long timestamp, unsigned char payloadType,
        bool fec);
    void networkFlood(const unsigned char* data, unsigned int sentBytes);

protected:
    // How a frame is cut: chunk size and count, FEC on or off and its mode.
    struct FramePlan {
        unsigned int chunk = 0;
        unsigned int count = 0;
        bool fec = false;
        unsigned int fecMode = 0;
    };
    FramePlan PlanFrame(unsigned int length, bool fec) const;
    // Sends chunk i of a frame; the session's result.
    int SendChunk(const unsigned char* frame, unsigned int length, const FramePlan& plan, unsigned int i,
        uint32_t timestamp, unsigned char payloadType);

    int payloadSize_ = kDefaultPayloadSize;
    int floodBytes_ = 0;
    unsigned int floodPort_ = 0;
    int floodDeficit_ = 0;
    std::string floodAddress_;
    std::atomic<unsigned int> fecMode_{0};
    CORV_NetworkSocket floodSocket_;
};

class alignas(64) CORV_NetworkSenderThread : public CORV_NetworkSender, public CORV_MediaThread {
public:
    explicit CORV_NetworkSenderThread(unsigned int queueLength);
    ~CORV_NetworkSenderThread() override;

    void SetBitrate(unsigned int bitsPerSecond) { bitrate_ = bitsPerSecond; }
    void SetFps(unsigned int fps) { frameInterval_ = fps ? 1000 / fps : 50; }
    unsigned int GetFrameInterval() const { return frameInterval_; }
    unsigned int GetPacketInterval() const { return packetInterval_; }
    // Before Run: room for frames of up to `bytes` in the queue and the
    // thread's own frame, so that queuing and sending never allocate.
    void ReserveFrames(unsigned int bytes);
    bool Run() override;
    bool Stop() override;
    int SendPacket(const unsigned char* frame, unsigned int length, long long timestamp, unsigned char payloadType,
        bool fec);
    int MediaThread() override;

private:
    int SendQueuedFrame();

    CORV_Packet working_{65536};
    unsigned int bitrate_ = 0;
    unsigned int packetInterval_ = 0;
    unsigned int frameInterval_ = 50;
    std::shared_ptr<CORV_NetworkBuffer> queue_;
    CORV_Event dataEvent_{false};
    CORV_Event stopEvent_{true};
};

class CORV_NetworkReceiver : public CORV_Network {
public:
    static constexpr unsigned int kDefaultReorderingLength = 40;
    static constexpr unsigned int kDefaultBufferLength = 1112;
    // Packets this far behind the expected number are late or duplicates.
    static constexpr uint32_t kLateWindow = 40;
    static constexpr long long kReorderWaitMs = 100;
    // Largest frame that ReceivePackets grows its packet to; no real frame
    // comes near it, a stream without markers does.
    static constexpr unsigned int kMaxFrameBytes = 16u << 20;

    CORV_NetworkReceiver();
    ~CORV_NetworkReceiver() override;

    int Receive(CORV_Packet& packet, long long timeoutMs);
    int ReceivePackets(CORV_Packet& packet, long long timeoutMs);

    int JoinMulticastGroup(const char* group) { return initialised_ ? session_->JoinMulticastGroup(group) : -1; }
    int LeaveMulticastGroup(const char* group) { return initialised_ ? session_->LeaveMulticastGroup(group) : -1; }
    int SetMulticastLoop(int loop) { return initialised_ ? session_->SetMulticastLoop(loop) : -1; }
    void SetBufferLen(unsigned int bytes);
    unsigned int GetBufferLen() const { return bufferLength_; }
    void SetReorderingBufferLen(unsigned int n);
    unsigned int GetReorderingBufferLen() const { return reorderingLength_; }
    void GetPacketLost(unsigned int* expected, unsigned int* lost);
    void SetTunnelLoopback(bool on) { session_->SetTunnelLoopback(on); }
    void ClearReorderigBuffer();
    // Ceiling of the frames that ReceivePackets assembles (default kMaxFrameBytes).
    void SetMaxFrameLength(unsigned int bytes) { maxFrameBytes_ = bytes; }

    void PutReorderedPacket(const RTPHeaderData& header);
    // The next packet in order, if one may be taken now; give it back with
    // Recycle once done. Without takeAged, a packet that is due only because
    // it waited 100 ms stays (the receive looks at the socket first).
    bool GetReorderedPacket(std::unique_ptr<ORV_RTPData>& out, bool takeAged = true);
    void Recycle(std::unique_ptr<ORV_RTPData> data);
    size_t BufferedCount() const { return reorder_.size(); }

private:
    bool HeadWaitedOut() const;
    // The next packet to handle: a reordered one that is due (kNextTaken,
    // in `data`), or the header of one just read from the socket
    // (kNextArrived, in `header`, its payload in the receive buffer) for the
    // caller to admit; otherwise ORV_NET_NOTHING or ORV_NET_WRONG_PAYLOAD.
    static constexpr int kNextTaken = 0;
    static constexpr int kNextArrived = 1;
    int NextPacket(std::unique_ptr<ORV_RTPData>& data, RTPHeaderData& header, unsigned char payloadType,
                   long long timeoutMs);
    std::unique_ptr<ORV_RTPData> TakeElement();
    std::unique_ptr<ORV_RTPData> MakeElement(const RTPHeaderData& header);
    void CountGap(uint32_t c);
    bool Append(CORV_Packet& packet, const ORV_RTPData& data, bool grow);

    std::vector<std::unique_ptr<ORV_RTPData>> reorder_; // ascending extended numbers
    std::vector<std::unique_ptr<ORV_RTPData>> pool_;    // reusable elements
    unsigned int reorderingLength_ = kDefaultReorderingLength;
    bool restart_ = true;
    uint32_t currentSSRC_ = 0;
    bool resync_ = true;
    bool waitForStart_ = true;
    uint32_t expected_ = 0;
    orv::rtp::AlignedBytes buffer_;
    unsigned int bufferLength_ = 0;
    unsigned int frameLength_ = 0;
    unsigned int maxFrameBytes_ = kMaxFrameBytes;
    bool frameAfterLoss_ = false;
    // Read and cleared by the owner while a receive may run.
    std::atomic<unsigned int> received_{0};
    std::atomic<unsigned int> lost_{0};
    CORV_CriticalSection lock_;
};
