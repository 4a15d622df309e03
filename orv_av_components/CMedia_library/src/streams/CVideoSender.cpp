/*
 * Adds the codec's payload type and the local bind address to the two RTP frame senders;
 * SetVideoCodec sets the type that later SendPacket calls put on their packets.
 */
#include "CVideoSender.h"

void IORV_VideoSender::SetVideoCodec(unsigned int id)
{
    // An unknown id leaves codec and payload type as they were, so the two keep matching.
    if (id >= ORV_VC_COUNT)
        return;
    codecId_ = id;
    payloadType_ = ORV_GetVideoPayloadType(id);
}

const char* IORV_VideoSender::BindAddress() const
{
    return localAddress_.empty() || localAddress_ == "0.0.0.0" ? nullptr : localAddress_.c_str();
}

CORV_VideoSender::~CORV_VideoSender()
{
    Destroy();
}

int CORV_VideoSender::Init()
{
    return CORV_Network::Init(localPort_, BindAddress(), true);
}

int CORV_VideoSender::SendPacket(const unsigned char* data, unsigned int length, long long timestamp, bool keyFrame)
{
    return CORV_NetworkSender::SendPacket(data, length, timestamp, payloadType_, keyFrame);
}

CORV_VideoSenderThread::~CORV_VideoSenderThread()
{
    // The worker must stop before the session it sends through is destroyed.
    Stop();
    Destroy();
}

int CORV_VideoSenderThread::Init()
{
    return CORV_Network::Init(localPort_, BindAddress(), true);
}

int CORV_VideoSenderThread::SendPacket(const unsigned char* data, unsigned int length, long long timestamp,
    bool keyFrame)
{
    return CORV_NetworkSenderThread::SendPacket(data, length, timestamp, payloadType_, keyFrame);
}
