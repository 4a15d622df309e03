#pragma once
// One worker for up to 20 small receiver-light streams, one per conference
// channel: it keeps the newest complete frame of each for a consumer that
// polls.

#include "CNetwork.h"
#include "CVideoSender.h"
#include "ORV_Wait.h"

#include <array>
#include <atomic>
#include <memory>
#include <string>

class CORV_VideoReceiverLight : public CORV_MediaThread {
public:
    static constexpr unsigned int kMaxChannels = 20;

    CORV_VideoReceiverLight() = default;
    ~CORV_VideoReceiverLight() override;

    int Init(unsigned int codecId, unsigned int count, unsigned short* ports);
    bool Run() override;
    bool Stop() override;
    int MediaThread() override;

    // Copies channel k's newest frame when it is new and fits; its length, else 0.
    unsigned int GetPacket(unsigned int k, unsigned char* dst, unsigned int dstLength);
    bool QueryPacket(unsigned int k);
    // n = 0: adds every open channel's counts; n = 1 to 20: channel n - 1.
    void GetPacketLost(unsigned int n, unsigned int* total, unsigned int* lost);
    void SetTunnelLoopback(unsigned int k, bool on);
    void SetVideoTunnelLoopback(unsigned int n, bool on);
    void SetEnableReordering(bool on, int depth);
    int JoinMulticastGroup(const char* group);
    int LeaveMulticastGroup(const char* group);
    int SetMulticastLoop(int loop);
    unsigned int GetChannelCount() const { return channelCount_; }
    CORV_NetworkReceiver& Receiver(unsigned int k) { return channels_[k].receiver; }

    // Set by the owner before Init.
    unsigned int codecId = 13;
    std::string localAddress = "0.0.0.0";
    unsigned int bufferLength = 25344;
    std::shared_ptr<IORV_SocketStackFactory> factory;
    long long receiveTimeout = 50;

private:
    struct Channel {
        CORV_CriticalSection lock;
        // The newest complete frame and the one being received: a frame is
        // assembled apart, so a poll never copies a half-overwritten one.
        CORV_Packet frames[2];
        unsigned int newest = 0;
        CORV_NetworkReceiver receiver;
        bool open = false;
        bool newFrame = false;
    };

    unsigned int channelCount_ = kMaxChannels;
    std::array<Channel, kMaxChannels> channels_;
    std::atomic<bool> stopRequested_{false};
};
