// Receiver light: the small preview pictures of the conference channels.
#include "JVConnection.h"

#include "JVVideoThreads.h"

std::shared_ptr<IORV_SocketStackFactory> CORV_JVConnection::tunnelStacks()
{
    // The tunnel is held in a local shared pointer while the factory is made. Without a tunnel the
    // result is null, and socketStackFactory is not called.
    const std::shared_ptr<CORV_Tunnel> tunnel = GetTunnel();
    return tunnel ? socketStackFactory(tunnel) : nullptr;
}

bool CORV_JVConnection::RunJoviraVideoReceiverLight(unsigned channel)
{
    // Configuration and tunnel are fetched anew on each start, so this call hands over the values
    // current at that moment.
    return m_receiverLight.RunChannel(channel, Configuration().GetValues(), tunnelStacks());
}

void CORV_JVConnection::StopJoviraVideoReceiverLight(unsigned channel)
{
    m_receiverLight.StopChannel(channel);
}

bool CORV_JVConnection::RunJoviraVideoReceiverLight()
{
    // Starts the shared form, as opposed to the per-channel overload above; both use the same
    // m_receiverLight object.
    return m_receiverLight.RunShared(Configuration().GetValues(), tunnelStacks());
}

void CORV_JVConnection::StopJoviraVideoReceiverLight()
{
    m_receiverLight.Stop();
}

bool CORV_JVConnection::GetOutputRLVideoImage(unsigned channel, unsigned char** planes, int* strides, unsigned size)
{
    return m_receiverLight.GetOutputImage(channel, planes, strides, size);
}

bool CORV_JVConnection::QueryOutputRLVideoImage(unsigned channel)
{
    return m_receiverLight.QueryOutputImage(channel);
}

void CORV_JVConnection::GetReceiverLightPacketLost(unsigned channel, unsigned* total, unsigned* lost)
{
    m_receiverLight.GetPacketLost(channel, total, lost);
}

void CORV_JVConnection::SetReceiverLightVideoTunnelLoopback(unsigned channel, bool loopback)
{
    m_receiverLight.SetTunnelLoopback(channel, loopback);
}

bool CORV_JVConnection::GetReceiverLightSnapshot(unsigned, uint8_t*, int)
{
    // Snapshots are not provided here: the buffer is left unwritten, and callers have to handle
    // false.
    return false;
}
