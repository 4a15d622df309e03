// The media session object: construction, life cycle, the tunnel start with
// the connection-type probe, the status text, properties, the recorder and
// the external packets.
#include "JVConnection.h"

#include "AudioCodec.h"
#include "AudioDSP.h"
#include "CAudioSender.h"
#include "CTunnel.h"
#include "CVideoReceiverLight.h"
#include "CVideoSender.h"
#include "JVAudioThreads.h"
#include "JVVideoThreads.h"
#include "MJPEGDecoder.h"
#include "VideoDecoder.h"
#include "VideoEncoder.h"

CORV_JVConnection::CORV_JVConnection() = default;

CORV_JVConnection::~CORV_JVConnection() { DeInit(); }

void CORV_JVConnection::SetITunnelEvents(IORV_TunnelEvents2* events) { m_tunnelEvents = events; }
bool CORV_JVConnection::Init() { return true; }
std::string CORV_JVConnection::GetTunnelConnectionMode() { return "unknown"; }
bool CORV_JVConnection::GetProxySettings() { return false; }
void CORV_JVConnection::DeInit() {}
void CORV_JVConnection::GetStatus(std::stringstream&) {}
int CORV_JVConnection::SetProperties(const char* text) { return CORV_EndPointBase::SetProperties(text); }
int CORV_JVConnection::SetSessionFileName(const char*) { return -2; }
bool CORV_JVConnection::StartSessionRecorder() { return false; }
bool CORV_JVConnection::StopSessionRecorder() { return false; }
int CORV_JVConnection::SendExternalPacket(const unsigned char*, int, int) { return -2; }
int CORV_JVConnection::SaveExternalPacket(const unsigned char*, int, int) { return -2; }
std::shared_ptr<CORV_Tunnel> CORV_JVConnection::GetTunnel()
{
    CORV_AutoLock lock(&m_tunnelLock);
    return m_tunnel;
}
void CORV_JVConnection::reportException(const std::exception_ptr&) {}
void CORV_JVConnection::reportException(const ORV_BaseException&) {}
std::shared_ptr<IORV_SocketStackFactory> CORV_JVConnection::socketStackFactory(const std::shared_ptr<CORV_Tunnel>&)
{
    return nullptr;
}
