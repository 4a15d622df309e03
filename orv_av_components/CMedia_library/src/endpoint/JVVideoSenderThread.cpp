/*
 * Ties the video sender's life to a worker thread: set up in the constructor, one pass per loop,
 * released in the destructor.
 */
#include "JVVideoSenderThread.h"

CORV_JVVideoSenderThread::CORV_JVVideoSenderThread(IORV_JVVideoSenderHost* session, unsigned period)
    : session_(session)
{
    if (period == 0) {
        session_->VideoSenderError("[095] Running Jovira video sender, period = 0.");
        period = kDefaultPeriod;
    }
    // Without a sender the thread is not started, yet the object can still be deleted.
    if (!session_->InitJoviraVideoSender())
        return;
    SetPeriod(period);
    SetName("jv-video-send");
    if (Run())
        session_->VideoSenderLog(session_->IsMovieSenderEnabled() ? "[095] Running Jovira video sender(MovieSender)."
                                                                  : "[095] Running Jovira video sender.",
                                 2);
}

CORV_JVVideoSenderThread::~CORV_JVVideoSenderThread()
{
    // Comes first, so that no pass uses the sender while it is released.
    Stop();
    session_->DeInitJoviraVideoSender();
    session_->VideoSenderLog("[096] Jovira video sender stopped.", 2);
}

int CORV_JVVideoSenderThread::MediaThread()
{
    session_->JoviraVideoSenderThread();
    return 0;
}
