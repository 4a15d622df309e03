#pragma once
// Encoded audio from RTP on up to four local ports (audio channels 0 to 3):
// the complete packets of the decoded channel go to the subclass, the other
// open channels are kept drained.

#include "CAudioSender.h"
#include "CNetwork.h"
#include "ORV_Wait.h"

#include <array>
#include <memory>
#include <string>

class CORV_AudioReceiver : public CORV_MediaThread {
public:
    static constexpr unsigned int kChannels = 4;
    static constexpr long long kDefaultTimeoutMs = 500;
    static constexpr long long kReorderingTimeoutMs = 100;

    CORV_AudioReceiver();
    ~CORV_AudioReceiver() override;

    void SetBasePort(unsigned int port) { basePort_ = port; }
    unsigned int GetBasePort() const { return basePort_; }
    void SetLocalAddress(const char* address) { localAddress_ = address ? address : ""; }
    std::string GetLocalAddress() const { return localAddress_; }
    int SetAudioCodec(unsigned int id);
    unsigned int GetAudioCodec() const { return codecId_; }
    void SetPacketSize(unsigned int bytes) { packetSize_ = bytes; }
    unsigned int GetPacketSize() const { return packetSize_; }
    void SetAudioChannel(unsigned int k);
    unsigned int GetAudioChannel() const { return decodedChannel_; }
    void SetTunnel(unsigned int k, std::shared_ptr<IORV_SocketStackFactory> factory);
    void SetTunnelLoopback(bool on) { channels_[0].receiver.SetTunnelLoopback(on); }
    void SetEnableReordering(unsigned int k, bool on, int depth);
    long long GetReceiveTimeout() const { return receiveTimeout_; }
    int JoinMulticastGroup(const char* group);
    int LeaveMulticastGroup(const char* group);
    int SetMulticastLoop(int loop);
    void GetPacketLost(unsigned int k, unsigned int* total, unsigned int* lost);
    std::string GetErrorString(int code) const { return GetRTPErrorString(code); }
    bool IsOpen(unsigned int k) const { return k < kChannels && channels_[k].open; }
    // The receiver of audio channel k (k < 4), for its local port and loss counts.
    CORV_NetworkReceiver& Receiver(unsigned int k) { return channels_[k].receiver; }

    int Init(unsigned int k);
    bool Run() override;
    bool Stop() override;
    int MediaThread() override;

    // Each complete packet of the decoded channel, on the receiver thread;
    // 240 ends the thread.
    virtual int AudioThreadProc(CORV_Packet& packet) = 0;

private:
    struct Channel {
        CORV_NetworkReceiver receiver;
        CORV_Packet packet;
        bool open = false;
    };

    std::string localAddress_ = "0.0.0.0";
    unsigned int basePort_ = 0;
    unsigned int packetSize_ = 0;
    unsigned int decodedChannel_ = 0;
    long long receiveTimeout_ = kDefaultTimeoutMs;
    unsigned int codecId_ = 7;
    std::array<Channel, kChannels> channels_;
};
