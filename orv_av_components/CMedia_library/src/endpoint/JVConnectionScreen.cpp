// The session's screen sender: its thread, set-up and pass, and the setters
// the screen capture calls on every frame.
#include "JVConnection.h"

#include "CTunnel.h"

#include <cstdlib>

// Integer division drops the fraction, so a rate of 30 gives 33 ms. ScreenFrameRate must never
// return 0, because its result is the divisor.
unsigned CORV_JVConnection::ScreenFrameInterval(int fps) { return 1000u / ScreenFrameRate(fps); }

CORV_JVScreenSenderThread::CORV_JVScreenSenderThread(CORV_JVConnection* session, unsigned period)
    : m_session(session)
{
    if (period == 0) {
        m_session->Messages().PutErrorMessage("Running Jovira screen sender, period = 0.");
        period = kDefaultPeriod;
    }
    // When set-up fails the thread is not started, and RunJoviraScreenSender reports this through
    // IsRunning.
    if (!m_session->initJoviraScreenSender())
        return;
    SetPeriod(period);
    if (Run())
        m_session->Messages().PutLogMessage("Running Jovira screen sender.", 2);
}

CORV_JVScreenSenderThread::~CORV_JVScreenSenderThread()
{
    // The loop has to end before deinitJoviraScreenSender frees the planes and the sharing object
    // that a pass uses.
    Stop();
    m_session->deinitJoviraScreenSender();
    m_session->Messages().PutLogMessage("Jovira screen sender stopped.", 2);
}

int CORV_JVScreenSenderThread::MediaThread()
{
    m_session->joviraScreenSenderThread();
    return 0;
}

bool CORV_JVConnection::RunJoviraScreenSender()
{
    CORV_AutoLock lock(&m_screenLock);
    // Stored before the thread is created, because its passes read the value as their wait limit.
    // If the thread already exists, its next wait uses the new interval.
    m_screenFrameInterval = ScreenFrameInterval(Configuration().GetValues().ss_fps);
    if (!m_screenSenderThread)
        m_screenSenderThread = std::make_unique<CORV_JVScreenSenderThread>(this, m_screenFrameInterval.load());
    return m_screenSenderThread->IsRunning();
}

void CORV_JVConnection::StopJoviraScreenSender()
{
    // The setters at the end take the same lock, so m_screenSharing cannot be freed while one of
    // them is using it.
    CORV_AutoLock lock(&m_screenLock);
    if (m_screenSenderThread) {
        if (!m_screenSenderThread->Stop())
            Messages().PutErrorMessage("Jovira screen sender thread was not correctly killed.");
        m_screenSenderThread.reset();
    }
    m_screenEvent.Reset();
}

bool CORV_JVConnection::initJoviraScreenSender()
{
    // An existing object is accepted as it is, without applying the current configuration to it.
    if (m_screenSharing)
        return true;
    const ORV_ConfigValues v = Configuration().GetValues();
    auto sharing = std::make_unique<CORV_ScreenSharing>(true);
    sharing->SetVideoCodec(static_cast<unsigned>(v.ss_codec));
    sharing->SetDestinationAddress(v.s_dest_address.c_str());
    sharing->destinationPort = static_cast<unsigned>(v.ss_dest_port);
    sharing->SetBitrate(static_cast<unsigned>(v.ss_bitrate));
    sharing->frameRate = ScreenFrameRate(v.ss_fps);
    sharing->verticalFlip = v.image_vflip;
    sharing->paced = v.ss_enable_t_sender;
    sharing->queueLength = static_cast<unsigned>(v.ss_t_sender_buffer_size);
    sharing->socketStackFactory = socketStackFactory(GetTunnel());
    const bool ok = sharing->Init() == 0;
    // Stored even if Init failed; the thread's destructor releases it through
    // deinitJoviraScreenSender.
    m_screenSharing = std::move(sharing);
    return ok;
}

void CORV_JVConnection::deinitJoviraScreenSender()
{
    m_screenSharing.reset();
    // Only plane 0 is freed, so it must be null or the start of a malloc block. Planes 1 and 2 are
    // merely cleared and must not own memory of their own.
    std::free(m_screenPlanes[0]);
    for (int p = 0; p < 3; ++p) {
        m_screenPlanes[p] = nullptr;
        m_screenStrides[p] = 0;
    }
    m_screenCodedWidth = m_screenCodedHeight = m_screenWidth = m_screenHeight = m_screenFormat = 0;
}

void CORV_JVConnection::joviraScreenSenderThread()
{
    try {
        // A wait that ends without a signal sends nothing, so the pace follows the capture and the
        // interval only bounds the wait.
        if (!m_screenEvent.Wait(m_screenFrameInterval.load()))
            return;
        // Planes, strides and sizes are members, so they carry over from one pass to the next
        // until deinitJoviraScreenSender clears them.
        if (!OnReadScreenImage(m_screenPlanes, m_screenStrides, m_screenCodedWidth, m_screenCodedHeight,
                               m_screenWidth, m_screenHeight, m_screenFormat))
            return;
        if (!m_screenSharing)
            return;
        // Read for every frame, so a quality change takes effect on the next image without a
        // restart.
        m_screenSharing->quality = static_cast<unsigned>(Configuration().GetValues().ss_quality);
        const unsigned n = m_screenSharing->ScreenEncodeImage(m_screenPlanes, m_screenStrides, m_screenCodedWidth,
                                                              m_screenCodedHeight, m_screenFormat, m_trueColorMode);
        // A refused frame sends nothing (its length would be the whole buffer).
        if (n > 0 && n != CORV_ImageManager::kRefused)
            m_screenSharing->SendScreenImage(m_screenWidth, m_screenHeight, n);
    } catch (...) {
        reportException(std::current_exception());
    }
}

void CORV_JVConnection::SetScreenMousePosition(unsigned short x, unsigned short y)
{
    CORV_AutoLock lock(&m_screenLock);
    if (m_screenSharing)
        m_screenSharing->SetMousePosition(x, y);
}

void CORV_JVConnection::SetScreenSenderBitrate(unsigned)
{
    CORV_AutoLock lock(&m_screenLock);
    // The argument is ignored and the bitrate comes from the configuration, so ss_bitrate must be
    // updated before this call.
    if (m_screenSharing)
        m_screenSharing->SetBitrate(static_cast<unsigned>(Configuration().GetValues().ss_bitrate));
}
