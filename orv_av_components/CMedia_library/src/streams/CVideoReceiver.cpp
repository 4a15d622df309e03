/*
 * Receives one RTP video stream on a worker thread and hands each complete frame to the subclass
 * through VideoThreadProc. Init needs a buffer length set beforehand; it opens the socket and
 * prepares the one packet that every pass reuses.
 */
#include "CVideoReceiver.h"

#include <algorithm>

CORV_VideoReceiver::~CORV_VideoReceiver()
{
    Stop();
}

int CORV_VideoReceiver::Init()
{
    if (IsInitialised())
        return 0;
    const unsigned length = GetBufferLen();
    if (length == 0)
        return ORV_NET_SETUP_ERROR;
    // The system's socket buffer gets at least 2 MiB, while packet_ is sized by the frame buffer
    // length alone.
    SetBufferSize(static_cast<int>(std::max(length, kMinSocketBufferBytes)));
    if (const int rc = CORV_Network::Init(localPort, localAddress.c_str(), false); rc != 0)
        return rc;
    if (!packet_.data || packet_.capacity < length)
        packet_.Allocate(length);
    packet_.length = 0;
    packet_.timestamp = 0;
    packet_.loss = 0;
    packet_.marker = false;
    packet_.payloadType = ORV_GetVideoReceivePayloadType(codecId);
    // Without a receivable payload type the thread idles.
    open_ = packet_.payloadType != 0;
    return 0;
}

bool CORV_VideoReceiver::Run()
{
    SetExitEvent(false);
    return CORV_MediaThread::Run();
}

bool CORV_VideoReceiver::Stop()
{
    SetExitEvent(true);
    return CORV_MediaThread::Stop();
}

int CORV_VideoReceiver::MediaThread()
{
    if (!open_) {
        CORV_Time::Sleep(200);
        return 0;
    }
    const int rc = receiveMode ? ReceivePackets(packet_, receiveTimeout) : Receive(packet_, receiveTimeout);
    // Time-outs and errors become 0, so only the subclass can end the thread from here.
    return rc == ORV_NET_FRAME_COMPLETE ? VideoThreadProc(packet_) : 0;
}
