// The worker that runs the session's screen sender: created by the session,
// it sets the sharing sender up, runs one pass per loop and releases the
// sender when deleted.
#pragma once

#include "ORV_Wait.h"

class CORV_JVConnection;

class CORV_JVScreenSenderThread : public CORV_MediaThread {
public:
    static constexpr unsigned kDefaultPeriod = 50;

    // The session owns the thread and outlives it.
    CORV_JVScreenSenderThread(CORV_JVConnection* session, unsigned period);
    ~CORV_JVScreenSenderThread() override;

    int MediaThread() override;

private:
    CORV_JVConnection* m_session;
};
