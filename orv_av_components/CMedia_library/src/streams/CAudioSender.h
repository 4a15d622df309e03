#pragma once
// Encoded audio over RTP: one packet at a time, without FEC.

#include "CNetwork.h"
#include "ORV_Codecs.h"

#include <string>

class CORV_AudioSender : public CORV_NetworkSender {
public:
    CORV_AudioSender() = default;
    ~CORV_AudioSender() override;

    // Opens the session on the local port; 0 or an RTP error code.
    int Init();
    int DeInit();
    // The timestamp is the engine clock in milliseconds.
    int SendPacket(const unsigned char* data, unsigned int length, long long timestamp, unsigned int payloadType);

    void SetLocalPort(unsigned int port) { localPort_ = port; }
    unsigned int GetLocalPort() const { return localPort_; }
    void SetLocalAddress(const char* address) { localAddress_ = address ? address : ""; }
    const std::string& GetLocalAddress() const { return localAddress_; }
    void SetEnableSending(bool on) { sendingEnabled_ = on; }
    bool GetEnableSending() const { return sendingEnabled_; }

private:
    unsigned int localPort_ = 0;
    std::string localAddress_;
    bool sendingEnabled_ = true;
};
