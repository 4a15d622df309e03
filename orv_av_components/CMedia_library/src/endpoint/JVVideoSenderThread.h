// The worker that runs the session's video sender: it sets the sender up
// through its host when created, runs one sender pass per loop and releases
// the sender when deleted.
#pragma once

#include "ORV_Wait.h"

// The session object as the video sender thread sees it.
class IORV_JVVideoSenderHost {
public:
    virtual bool InitJoviraVideoSender() = 0;
    virtual void DeInitJoviraVideoSender() = 0;
    virtual void JoviraVideoSenderThread() = 0;
    // Whether the movie is sent in place of the camera ("ms_enable_sender").
    virtual bool IsMovieSenderEnabled() = 0;
    virtual void VideoSenderLog(const char* text, int level) = 0;
    virtual void VideoSenderError(const char* text) = 0;

protected:
    ~IORV_JVVideoSenderHost() = default;
};

class CORV_JVVideoSenderThread : public CORV_MediaThread {
public:
    static constexpr unsigned kDefaultPeriod = 50;

    // The host must outlive the thread; it owns it.
    CORV_JVVideoSenderThread(IORV_JVVideoSenderHost* session, unsigned period);
    ~CORV_JVVideoSenderThread() override;

    int MediaThread() override;

private:
    IORV_JVVideoSenderHost* session_;
};
