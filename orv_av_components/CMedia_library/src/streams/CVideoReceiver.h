#pragma once
// One received RTP video stream: each complete frame goes to the subclass.

#include "CNetwork.h"
#include "CVideoSender.h"
#include "ORV_Wait.h"

#include <string>

class CORV_VideoReceiver : public CORV_MediaThread, public CORV_NetworkReceiver {
public:
    CORV_VideoReceiver() = default;
    ~CORV_VideoReceiver() override;

    int Init();
    bool Run() override;
    bool Stop() override;
    int MediaThread() override;
    // Each complete frame, on the receiver thread; 240 ends the thread.
    virtual int VideoThreadProc(CORV_Packet& packet) = 0;

    bool IsOpen() const { return open_; }

    // The least receive buffer of its socket: a receiver thread that a busy
    // machine holds up for a second loses none of a stream's packets (the
    // system may cap it lower).
    static constexpr unsigned kMinSocketBufferBytes = 2u << 20;

    // Set by the owner before Init.
    unsigned int codecId = 13;
    std::string localAddress = "0.0.0.0";
    unsigned int localPort = 0;
    long long receiveTimeout = 500;
    bool receiveMode = false; // false: Receive, one frame per call; true: ReceivePackets

private:
    CORV_Packet packet_;
    bool open_ = false;
};
