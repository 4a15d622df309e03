/*
 * Opens an RTP session on the configured local address and port and sends coded audio packets
 * through it at once.
 */
#include "CAudioSender.h"

CORV_AudioSender::~CORV_AudioSender()
{
    DeInit();
}

int CORV_AudioSender::Init()
{
    const bool any = localAddress_.empty() || localAddress_ == "0.0.0.0";
    return CORV_Network::Init(localPort_, any ? nullptr : localAddress_.c_str(), true);
}

int CORV_AudioSender::DeInit()
{
    Destroy();
    return 0;
}

int CORV_AudioSender::SendPacket(const unsigned char* data, unsigned int length, long long timestamp,
    unsigned int payloadType)
{
    // An empty packet and disabled sending both return 0 without touching the network.
    if (length == 0 || !sendingEnabled_)
        return 0;
    return CORV_NetworkSender::SendPacket(data, length, timestamp, static_cast<unsigned char>(payloadType), false);
}
