// Audio sender and audio receivers of the media session.
#include "JVConnection.h"

#include "AudioCodec.h"
#include "AudioDSP.h"
#include "CAudioSender.h"
#include "JVAudioThreads.h"

void CORV_JVConnection::RunJoviraAudioSender() {}
void CORV_JVConnection::StopJoviraAudioSender() {}
bool CORV_JVConnection::initJoviraAudioSender() { return false; }
void CORV_JVConnection::deinitJoviraAudioSender() {}
void CORV_JVConnection::joviraAudioSenderThread() {}
void CORV_JVConnection::RunJoviraAudioReceiver(unsigned) {}
void CORV_JVConnection::StopJoviraAudioReceiver(unsigned) {}
bool CORV_JVConnection::initJoviraAudioReceiver(unsigned) { return false; }
void CORV_JVConnection::deinitJoviraAudioReceiver(unsigned) {}
bool CORV_JVConnection::GetAudioSample(short**, unsigned, bool* got, int64_t*)
{
    for (unsigned c = 0; c < kChannels; ++c)
        got[c] = false;
    return false;
}
void CORV_JVConnection::GetAudioPacketLost(unsigned, unsigned* total, unsigned* lost) { zero(total, lost); }
void CORV_JVConnection::SetAudioTunnelLoopback(unsigned, bool) {}
int CORV_JVConnection::AudioLevel(const short*, unsigned) { return 0; }

CORV_JVAudioSenderThread::CORV_JVAudioSenderThread(CORV_JVConnection* session, unsigned period)
    : CORV_MediaThread(period), m_session(session)
{
}
CORV_JVAudioSenderThread::~CORV_JVAudioSenderThread() { Stop(); }
int CORV_JVAudioSenderThread::MediaThread()
{
    m_session->joviraAudioSenderThread();
    return 0;
}
CORV_JVAudioReceiverThread::CORV_JVAudioReceiverThread(std::shared_ptr<CORV_AudioDecoder> decoder, unsigned)
    : m_decoder(std::move(decoder))
{
}
CORV_JVAudioReceiverThread::~CORV_JVAudioReceiverThread() { Stop(); }
int CORV_JVAudioReceiverThread::AudioThreadProc(CORV_Packet&) { return 0; }
bool CORV_JVAudioReceiverThread::GetData(short*, unsigned, int64_t& timestamp)
{
    timestamp = 0;
    return false;
}
