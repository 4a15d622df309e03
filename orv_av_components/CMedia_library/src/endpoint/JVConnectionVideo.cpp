// Video sender and video receivers of the media session.
#include "JVConnection.h"

#include "JVVideoThreads.h"
#include "MJPEGDecoder.h"
#include "VideoDecoder.h"
#include "VideoEncoder.h"

CORV_JVVideoSenderThread::CORV_JVVideoSenderThread(CORV_JVConnection* session, unsigned period)
    : CORV_MediaThread(period), m_session(session)
{
}

CORV_JVVideoSenderThread::~CORV_JVVideoSenderThread() { Stop(); }

int CORV_JVVideoSenderThread::MediaThread()
{
    m_session->JoviraVideoSenderThread();
    return 0;
}

CORV_JVVideoReceiverThread::CORV_JVVideoReceiverThread(std::shared_ptr<CORV_VideoDecoder> decoder,
                                                       unsigned images)
    : m_images(images ? images : 1), m_decoder(std::move(decoder))
{
}

CORV_JVVideoReceiverThread::~CORV_JVVideoReceiverThread() { Stop(); }

int CORV_JVVideoReceiverThread::VideoThreadProc(CORV_Packet&) { return 0; }

bool CORV_JVVideoReceiverThread::GetData(uint8_t*, unsigned, int64_t& timestamp)
{
    timestamp = 0;
    return false;
}

void CORV_JVConnection::RunJoviraVideoSender() {}
void CORV_JVConnection::StopJoviraVideoSender() {}
bool CORV_JVConnection::InitJoviraVideoSender() { return false; }
void CORV_JVConnection::DeInitJoviraVideoSender() {}
void CORV_JVConnection::JoviraVideoSenderThread() {}
void CORV_JVConnection::SetVideoSenderBitrate(unsigned) {}
void CORV_JVConnection::RunJoviraVideoReceiver(unsigned) {}
void CORV_JVConnection::StopJoviraVideoReceiver(unsigned) {}
bool CORV_JVConnection::initJoviraVideoReceiver(unsigned) { return false; }
void CORV_JVConnection::deinitJoviraVideoReceiver(unsigned) {}
bool CORV_JVConnection::IsVideoBufferFull(unsigned) { return false; }
void CORV_JVConnection::GetVideoImage(uint8_t**, unsigned, bool* got, int64_t& timestamp)
{
    for (unsigned c = 0; c < kChannels; ++c)
        got[c] = false;
    timestamp = 0;
}
bool CORV_JVConnection::GetVideoImage(unsigned, uint8_t*, unsigned, int64_t& timestamp)
{
    timestamp = 0;
    return false;
}
void CORV_JVConnection::GetVideoPacketLost(unsigned, unsigned* total, unsigned* lost) { zero(total, lost); }
void CORV_JVConnection::SetVideoTunnelLoopback(unsigned, bool) {}
