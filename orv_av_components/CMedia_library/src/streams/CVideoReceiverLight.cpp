/*
 * Receives up to 20 streams on one worker thread and holds the latest complete frame of each until
 * a consumer polls for it. Init opens one receiver per port, Run clears the exit events and starts
 * the worker, and a MediaThread pass gives the channels their turn in index order. A finished
 * frame is published by swapping the roles of the channel's two buffers and setting newFrame.
 * GetPacket and QueryPacket read that state under the channel lock, which the worker holds while
 * it receives.
 */
#include "CVideoReceiverLight.h"
#include "ReceiverChannels.h"

#include <cstring>

namespace {
void PreparePacket(CORV_Packet& p, unsigned int capacity, unsigned char payloadType)
{
    if (!p.data || p.capacity < capacity)
        p.Allocate(capacity);
    p.length = 0;
    p.timestamp = 0;
    p.loss = 0;
    p.marker = false;
    p.payloadType = payloadType;
}
} // namespace

CORV_VideoReceiverLight::~CORV_VideoReceiverLight()
{
    Stop();
}

int CORV_VideoReceiverLight::Init(unsigned int codec, unsigned int count, unsigned short* ports)
{
    if (count > kMaxChannels || codec > 12 || (count > 0 && !ports))
        return ORV_NET_SETUP_ERROR;
    // One open channel is enough to make a repeated Init a successful no-op: the ports and codec
    // of the new call are not applied.
    for (const Channel& c : channels_) {
        if (c.open)
            return 0;
    }
    const unsigned char payloadType = ORV_GetVideoReceivePayloadType(codec);
    for (unsigned i = 0; i < count; ++i) {
        Channel& c = channels_[i];
        c.receiver.SetBufferSize(static_cast<int>(2 * bufferLength));
        c.receiver.SetBufferLen(bufferLength);
        // Must precede the receiver's Init, which passes the factory on to the session.
        c.receiver.SetTunnel(factory);
        if (const int rc = c.receiver.Init(ports[i], localAddress.c_str(), false); rc != 0)
            return rc;
        CORV_AutoLock guard(&c.lock);
        c.open = true;
        PreparePacket(c.frames[0], bufferLength, payloadType);
        PreparePacket(c.frames[1], bufferLength, payloadType);
    }
    channelCount_ = count;
    return 0;
}

bool CORV_VideoReceiverLight::Run()
{
    stopRequested_ = false;
    for (Channel& c : channels_) {
        if (c.open)
            c.receiver.SetExitEvent(false);
    }
    return CORV_MediaThread::Run();
}

bool CORV_VideoReceiverLight::Stop()
{
    // Set before the exit events, so that a worker coming out of a receive already finds the flag
    // and leaves the channel loop.
    stopRequested_ = true;
    for (Channel& c : channels_) {
        if (c.open)
            c.receiver.SetExitEvent(true);
    }
    return CORV_MediaThread::Stop();
}

int CORV_VideoReceiverLight::MediaThread()
{
    int result = 0;
    for (unsigned i = 0; i < channelCount_; ++i) {
        Channel& c = channels_[i];
        {
            CORV_AutoLock guard(&c.lock);
            if (c.open) {
                // The receiver keeps its fill position between calls, so an unfinished frame must
                // continue in the same buffer; the index changes on completion and not before.
                // With newest 0, frames[1] is filled, then newest becomes 1 and frames[0] is next.
                CORV_Packet& working = c.frames[1 - c.newest];
                result = c.receiver.Receive(working, receiveTimeout);
                if (result == ORV_NET_FRAME_COMPLETE) {
                    c.newest = 1 - c.newest;
                    c.newFrame = true;
                }
            }
        }
        if (stopRequested_)
            return CORV_MediaThread::kStopWorker;
    }
    return result;
}

unsigned int CORV_VideoReceiverLight::GetPacket(unsigned int k, unsigned char* dst, unsigned int dstLength)
{
    if (k >= kMaxChannels)
        return 0;
    Channel& c = channels_[k];
    CORV_AutoLock guard(&c.lock);
    const CORV_Packet& frame = c.frames[c.newest];
    // A buffer that is too small leaves newFrame set, so the caller can retry with a larger one
    // until a newer frame replaces this one.
    if (!c.open || !c.newFrame || dstLength < frame.length)
        return 0;
    if (dst && frame.data)
        std::memcpy(dst, frame.data, frame.length);
    c.newFrame = false;
    return frame.length;
}

bool CORV_VideoReceiverLight::QueryPacket(unsigned int k)
{
    if (k >= kMaxChannels)
        return false;
    Channel& c = channels_[k];
    CORV_AutoLock guard(&c.lock);
    return c.open && c.newFrame;
}

void CORV_VideoReceiverLight::GetPacketLost(unsigned int n, unsigned int* total, unsigned int* lost)
{
    if (!total || !lost)
        return;
    if (n > kMaxChannels) {
        *total = 0;
        *lost = 0;
        return;
    }
    if (n > 0) {
        if (channels_[n - 1].open)
            channels_[n - 1].receiver.GetPacketLost(total, lost);
        return;
    }
    // The sums go on top of what the caller passed in, so both variables need a starting value.
    // Reading a receiver's counts also clears them, so a later query for one channel covers just
    // the time since this one.
    for (Channel& c : channels_) {
        if (!c.open)
            continue;
        unsigned t = 0, l = 0;
        c.receiver.GetPacketLost(&t, &l);
        *total += t;
        *lost += l;
    }
}

void CORV_VideoReceiverLight::SetTunnelLoopback(unsigned int k, bool on)
{
    if (k < channelCount_ && channels_[k].open)
        channels_[k].receiver.SetTunnelLoopback(on);
}

void CORV_VideoReceiverLight::SetVideoTunnelLoopback(unsigned int n, bool on)
{
    if (n >= 1 && n <= kMaxChannels)
        SetTunnelLoopback(n - 1, on);
}

void CORV_VideoReceiverLight::SetEnableReordering(bool, int depth)
{
    // The receiver ignores depths outside 1 to 40; a negative depth becomes a huge unsigned value
    // and is ignored too.
    for (unsigned i = 0; i < channelCount_; ++i)
        channels_[i].receiver.SetReorderingBufferLen(static_cast<unsigned int>(depth));
}

int CORV_VideoReceiverLight::JoinMulticastGroup(const char* group)
{
    return ORV_ForEachOpenReceiver(channels_, [&](CORV_NetworkReceiver& r) { return r.JoinMulticastGroup(group); });
}

int CORV_VideoReceiverLight::LeaveMulticastGroup(const char* group)
{
    return ORV_ForEachOpenReceiver(channels_, [&](CORV_NetworkReceiver& r) { return r.LeaveMulticastGroup(group); });
}

int CORV_VideoReceiverLight::SetMulticastLoop(int loop)
{
    return ORV_ForEachOpenReceiver(channels_, [&](CORV_NetworkReceiver& r) { return r.SetMulticastLoop(loop); });
}
