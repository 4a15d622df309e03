#include "CVideoSender.h"

namespace {
// By codec id 0 to 12: the payload type sent, and the one received.
constexpr unsigned char kSend[] = {113, 113, 113, 116, 117, 118, 119, 120, 121, 113, 123, 123, 124};
constexpr unsigned char kReceive[] = {113, 113, 113, 116, 117, 118, 119, 120, 121, 0, 123, 123, 124};
} // namespace

unsigned char ORV_VideoSendPayloadType(unsigned int codecId)
{
    return codecId < std::size(kSend) ? kSend[codecId] : 113;
}

unsigned char ORV_VideoReceivePayloadType(unsigned int codecId)
{
    return codecId < std::size(kReceive) ? kReceive[codecId] : 0;
}

void IORV_VideoSender::SetVideoCodec(unsigned int id)
{
    if (id >= std::size(kSend))
        return;
    codecId_ = id;
    payloadType_ = kSend[id];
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
