// Screen sharing and remote control: the screen sender, the screen receiver
// and its render thread, the remote-control channel, and the reads of the
// capture's window and monitor lists.
#include "ORV_MediaCommands.h"

#include "ORV_MediaCommandHelpers.h"

using namespace orv_media_commands;

namespace {

// Application modes of the screen capture.
constexpr unsigned kFullScreen = 0;
// Used only when a window name is stored; otherwise the values 1 and 3 share the full screen.
constexpr unsigned kWindow = 1;
constexpr unsigned kMonitor = 2;
// "jv_start_screen_sender": the host feeds the shared pictures.
constexpr int kHostFed = 4;

} // namespace

// Hands out a shared reference taken under the lock, so the thread object outlives the caller's
// use even if setScreenRender replaces it meanwhile.
std::shared_ptr<CORV_ScreenRenderThread> CORV_MediaCommands::ScreenRender()
{
    std::lock_guard lock(m_slotLock);
    return m_screenRender;
}

// Installs a new render thread, or none for nullptr, and lets go of the old one.
void CORV_MediaCommands::setScreenRender(std::shared_ptr<CORV_ScreenRenderThread> thread)
{
    {
        std::lock_guard lock(m_slotLock);
        m_screenRender.swap(thread);
    }
    // After the swap this holds the old thread. Releasing it outside the lock keeps its
    // destructor, if this was the last reference, from blocking callers of ScreenRender.
    thread.reset();
}

// Returns -1 when no screen receiver is set up, 1 when a picture was delivered and 0 when the
// render thread had none to give.
int CORV_MediaCommands::GetOutputScreenImage(unsigned char* buffer, unsigned* length,
                                             unsigned* width, unsigned* height, unsigned* mouseX,
                                             unsigned* mouseY)
{
    const auto thread = ScreenRender();
    if (!thread)
        return -1;
    return thread->GetOutputScreenImage(buffer, length, width, height, mouseX, mouseY) ? 1 : 0;
}

// The mode goes into the end point's properties even without a capture; an existing capture gets
// it at once.
int CORV_MediaCommands::screenSenderMode(unsigned, std::string& value)
{
    m_engine.EndPoint()->SetProperties(("ss_color_mode=" + value).c_str());
    if (const auto capture = m_engine.ScreenCapture())
        capture->SetColorMode(ORV_ReadInt(value));
    return 0;
}

// Every call first stops remote control, sender and capture, so a start is also a restart. 0 only
// stops, 4 sends what the host feeds, 1 and 3 share the named window, 2 a monitor, and other
// values the full screen.
int CORV_MediaCommands::startScreenSender(unsigned, std::string& value)
{
    const auto ep = m_engine.EndPoint();
    ep->StopRemoteControlReceiver();
    ep->StopJoviraScreenSender();
    const auto capture = m_engine.ScreenCapture();
    if (!capture)
        return 0;
    capture->Stop();
    const int n = ORV_ReadInt(value);
    // A stop also forgets the chosen window and monitor, so a later 1 shares the full screen
    // unless a window is named again.
    if (n == 0) {
        m_engine.WithSettings([](S& s) {
            s.screenWindowName.clear();
            s.screenMonitorName.clear();
        });
        return 0;
    }
    // A tunnel that cannot start fails the item (its reason is queued).
    if (!ep->Init())
        return -1;
    // The capture stays stopped in this mode; only the sender runs.
    if (n == kHostFed) {
        ep->RunJoviraScreenSender();
        return 0;
    }
    unsigned mode = kFullScreen;
    if (n == 1 || n == 3) {
        const std::string window = m_engine.WithSettings([](S& s) { return s.screenWindowName; });
        if (!window.empty()) {
            capture->SetWindowName(window);
            mode = kWindow;
        }
    } else if (n == 2) {
        std::string monitor = m_engine.WithSettings([](S& s) { return s.screenMonitorName; });
        // With no monitor chosen the first one is taken, and its name is stored so that a restart
        // uses the same monitor.
        if (monitor.empty()) {
            monitor = capture->GetMonitorName(0);
            m_engine.WithSettings([&monitor](S& s) { s.screenMonitorName = monitor; });
        }
        capture->SetMonitorName(monitor);
        mode = kMonitor;
    }
    capture->SetAppMode(mode);
    // The capture has to run before the sender starts; if it fails, no sender is started and the
    // item answers -2.
    if (!capture->Run())
        return -2;
    ep->RunJoviraScreenSender();
    return 0;
}

// Takes down remote control, render thread and receiver in that order, then rebuilds on 1. If the
// tunnel fails to start, everything stays stopped and -1 is returned.
int CORV_MediaCommands::startScreenReceiver(unsigned, std::string& value)
{
    const auto ep = m_engine.EndPoint();
    ep->StopRemoteControlSender();
    setScreenRender(nullptr);
    ep->StopScreenReceiver();
    if (ORV_ReadInt(value) != 1)
        return 0;
    if (!ep->Init())
        return -1;
    // The render thread is in place before the receiver starts.
    setScreenRender(adopt(new CORV_ScreenRenderThread(ep, &m_engine.screenReceiver)));
    // A receiver that cannot start reports it on the message queue.
    ep->RunScreenReceiver();
    return 0;
}

// The role follows from what runs. A side that views a shared screen sends control events, a side
// that shares its own receives them, and viewing wins if both run. A start with neither running
// gives -1.
int CORV_MediaCommands::startRemoteControl(unsigned, std::string& value)
{
    const auto ep = m_engine.EndPoint();
    const auto render = ScreenRender();
    const auto capture = m_engine.ScreenCapture();
    const bool viewing = render && render->IsRunning();
    const bool sharing = capture && capture->IsRunning();
    if (ORV_ReadInt(value) != 1) {
        m_engine.QueueLog(render ? "Stopping RemoteControl Sender" : "Stopping RemoteControl Receiver",
                          2);
        if (viewing) {
            m_engine.QueueLog("Stopping RemoteControlSender", 2);
            ep->StopRemoteControlSender();
        } else if (sharing) {
            ep->StopRemoteControlReceiver();
        }
        return 0;
    }
    if (viewing) {
        m_engine.QueueLog("Running RemoteControlSender", 2);
        if (!ep->RunRemoteControlSender())
            return -2;
        m_engine.QueueLog("Starting RemoteControl Sender", 2);
        return 0;
    }
    if (!sharing)
        return -1;
    // Callback and sink are set before the receiver runs, so that its first event already finds
    // its way to the host.
    capture->SetRemoteControlCallback(m_engine.screenSenderRemoteControl.load());
    ep->SetRemoteControlSink(capture->Sharing());
    ep->RunRemoteControlReceiver();
    m_engine.QueueLog("Starting RemoteControl Receiver", 2);
    return 0;
}

// Id 64 reads a window name, any other id a monitor name, both straight from the capture; without
// a capture the answer is -2.
int CORV_MediaCommands::readScreenName(unsigned id, const std::string& value, char* buffer,
                                       unsigned length)
{
    int index = 0;
    if (!ReadInteger(value, index)) {
        m_engine.SendOnErrorEvent(id == 64 ? "JV_P_SS_WIN_NAME" : "JV_P_SS_MONITOR_NAME", -1);
        return -1;
    }
    const auto capture = m_engine.ScreenCapture();
    if (!capture)
        return -2;
    return CORV_JoviraEngine::WriteAnswer(
        id == 64 ? capture->GetWindowName(index) : capture->GetMonitorName(index), buffer, length);
}

// Counting also drops the name chosen earlier. After a window count, starting with 1 shares the
// full screen until a window is named; after a monitor count, 2 falls back to the first monitor.
int CORV_MediaCommands::readScreenCount(unsigned id, const std::string&, char* buffer,
                                        unsigned length)
{
    const auto capture = m_engine.ScreenCapture();
    if (!capture)
        return -2;
    int count = 0;
    if (id == 65) {
        m_engine.WithSettings([](S& s) { s.screenWindowName.clear(); });
        count = capture->GetWindowsListSize();
    } else {
        m_engine.WithSettings([](S& s) { s.screenMonitorName.clear(); });
        count = capture->GetMonitorListSize();
    }
    return CORV_JoviraEngine::WriteAnswer(std::to_string(count), buffer, length);
}
