/*
 * Receives coded audio on up to four RTP channels with a single worker thread. Init opens a
 * channel and makes it the decoded one. Each pass of MediaThread waits for a packet on that
 * channel, gives a complete one to the subclass through AudioThreadProc, then empties what waits
 * on the other open channels. The codec and packet size have to be set before Init.
 */
#include "CAudioReceiver.h"
#include "ReceiverChannels.h"

namespace {
constexpr int kStop = CORV_MediaThread::kStopWorker;
constexpr unsigned int kMaxCodecId = 6;

// Resets the description of the packet but keeps its buffer and capacity.
void ClearPacket(CORV_Packet& p)
{
    p.length = 0;
    p.timestamp = 0;
    p.loss = 0;
    p.payloadType = 0;
    p.marker = false;
}
} // namespace

CORV_AudioReceiver::CORV_AudioReceiver() = default;

CORV_AudioReceiver::~CORV_AudioReceiver()
{
    // Subclasses have to stop the thread in their own destructor, because AudioThreadProc can no
    // longer reach them here.
    Stop();
}

int CORV_AudioReceiver::SetAudioCodec(unsigned int id)
{
    if (id > kMaxCodecId)
        return -2;
    codecId_ = id;
    return 0;
}

void CORV_AudioReceiver::SetAudioChannel(unsigned int k)
{
    if (k < kChannels && channels_[k].open)
        decodedChannel_ = k;
}

void CORV_AudioReceiver::SetTunnel(unsigned int k, std::shared_ptr<IORV_SocketStackFactory> factory)
{
    if (k < kChannels)
        channels_[k].receiver.SetTunnel(std::move(factory));
}

void CORV_AudioReceiver::SetEnableReordering(unsigned int k, bool on, int depth)
{
    if (k >= kChannels)
        return;
    // One timeout serves whichever channel is decoded, so reordering on any channel shortens it
    // from 500 to 100 ms.
    if (on)
        receiveTimeout_ = kReorderingTimeoutMs;
    channels_[k].receiver.SetReorderingBufferLen(static_cast<unsigned int>(depth));
}

int CORV_AudioReceiver::JoinMulticastGroup(const char* group)
{
    return ORV_ForEachOpenReceiver(channels_, [&](CORV_NetworkReceiver& r) { return r.JoinMulticastGroup(group); });
}

int CORV_AudioReceiver::LeaveMulticastGroup(const char* group)
{
    return ORV_ForEachOpenReceiver(channels_, [&](CORV_NetworkReceiver& r) { return r.LeaveMulticastGroup(group); });
}

int CORV_AudioReceiver::SetMulticastLoop(int loop)
{
    return ORV_ForEachOpenReceiver(channels_, [&](CORV_NetworkReceiver& r) { return r.SetMulticastLoop(loop); });
}

void CORV_AudioReceiver::GetPacketLost(unsigned int k, unsigned int* total, unsigned int* lost)
{
    if (k < kChannels)
        channels_[k].receiver.GetPacketLost(total, lost);
}

int CORV_AudioReceiver::Init(unsigned int k)
{
    // codecId_ starts at 7, above the limit, so Init fails until SetAudioCodec has accepted an id.
    if (k >= kChannels || packetSize_ == 0 || codecId_ > kMaxCodecId)
        return ORV_NET_SETUP_ERROR;
    Channel& c = channels_[k];
    if (c.open)
        return 0;
    c.receiver.SetBufferSize(static_cast<int>(10 * packetSize_));
    c.receiver.SetBufferLen(packetSize_);
    // Channels lie two ports apart: with base 5000, channel 3 gets 5006. A base of 0 passes port 0
    // for every channel.
    const unsigned port = basePort_ ? basePort_ + 2 * k : 0;
    if (const int rc = c.receiver.Init(port, localAddress_.c_str(), false); rc != 0)
        return rc;
    c.open = true;
    if (c.packet.capacity < packetSize_ + 64 || !c.packet.data)
        c.packet.Allocate(packetSize_ + 64);
    ClearPacket(c.packet);
    // The channel opened last is the one decoded until SetAudioChannel picks another.
    decodedChannel_ = k;
    return 0;
}

bool CORV_AudioReceiver::Run()
{
    // Clears the exit event that Stop raised in the open receivers, before the worker uses them
    // again.
    for (Channel& c : channels_) {
        if (c.open)
            c.receiver.SetExitEvent(false);
    }
    return CORV_MediaThread::Run();
}

bool CORV_AudioReceiver::Stop()
{
    for (Channel& c : channels_) {
        if (c.open)
            c.receiver.SetExitEvent(true);
    }
    return CORV_MediaThread::Stop();
}

int CORV_AudioReceiver::MediaThread()
{
    if (decodedChannel_ >= kChannels)
        return kStop;
    Channel& decoded = channels_[decodedChannel_];
    if (!decoded.open) {
        CORV_Time::Sleep(200);
        return 0;
    }
    CORV_Packet& packet = decoded.packet;
    if (codecId_ >= 4) {
        packet.payloadType = static_cast<unsigned char>(ORV_GetAudioPayloadType(codecId_));
        packet.length = 0;
    } else {
        if (!packet.data || packet.capacity < packetSize_)
            packet.Allocate(packetSize_);
        packet.length = packetSize_;
        packet.payloadType = static_cast<unsigned char>(ORV_GetAudioPayloadType(codecId_));
    }
    // Any result but a complete frame is returned as it is; otherwise the subclass decides, and
    // its 240 ends the thread after the other channels have been drained.
    int result = decoded.receiver.Receive(packet, receiveTimeout_);
    if (result == ORV_NET_FRAME_COMPLETE)
        result = AudioThreadProc(packet);

    // No audio packet carries payload type 0: whatever waits on the other
    // channels is read and dropped.
    for (unsigned k = 0; k < kChannels; ++k) {
        Channel& c = channels_[k];
        if (!c.open || k == decodedChannel_)
            continue;
        c.packet.length = 0;
        c.packet.payloadType = 0;
        // A timeout of 0 keeps the idle channels from delaying the decoded one.
        c.receiver.Receive(c.packet, 0);
    }
    return result;
}
