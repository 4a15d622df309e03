#pragma once
// Encoded video frames over RTP: at once (CORV_VideoSender) or paced by a
// sender thread (CORV_VideoSenderThread). Key frames of several packets are
// protected by FEC when a mode is set.

#include "CNetwork.h"
#include "ORV_Codecs.h"

#include <string>

class IORV_VideoSender {
public:
    static constexpr unsigned int kNoCodec = 13;

    virtual ~IORV_VideoSender() = default;
    virtual int Init() = 0;

    // Ids above 12 are ignored.
    void SetVideoCodec(unsigned int id);
    unsigned int GetVideoCodec() const { return codecId_; }
    unsigned char GetPayloadType() const { return payloadType_; }
    void SetLocalPort(unsigned int port) { localPort_ = port; }
    unsigned int GetLocalPort() const { return localPort_; }
    void SetLocalAddress(const char* address) { localAddress_ = address ? address : ""; }
    const std::string& GetLocalAddress() const { return localAddress_; }

protected:
    // The address given to the session: none for any interface.
    const char* BindAddress() const;

    unsigned int codecId_ = kNoCodec;
    unsigned char payloadType_ = 113;
    unsigned int localPort_ = 0;
    std::string localAddress_;
};

class CORV_VideoSender : public IORV_VideoSender, public CORV_NetworkSender {
public:
    ~CORV_VideoSender() override;
    int Init() override;
    int SendPacket(const unsigned char* data, unsigned int length, long long timestamp, bool keyFrame);
};

class CORV_VideoSenderThread : public IORV_VideoSender, public CORV_NetworkSenderThread {
public:
    explicit CORV_VideoSenderThread(unsigned int queueLength) : CORV_NetworkSenderThread(queueLength) {}
    ~CORV_VideoSenderThread() override;
    int Init() override;
    // Queues the frame; its length, or 0 when the thread stopped while waiting.
    int SendPacket(const unsigned char* data, unsigned int length, long long timestamp, bool keyFrame);
};
