// The engine object's session player: a recording replayed into a tunnel of
// its own, whose receivers decode and render it as if the meeting were live.
// The player and the live conference share the session's tunnel slot.

#include "JVEndPoint.h"

#include "CTunnel.h"
#include "ORV_Configuration.h"

void CORV_JVEndPoint::SetISessionReaderEvents(IORV_SessionReaderEvents2* events)
{
    CORV_AutoLock lock(&m_sessionPlayerLock);
    m_sessionReaderHostEvents = events;
}

std::unique_ptr<CORV_SessionReader> CORV_JVEndPoint::takeSessionPlayer()
{
    CORV_AutoLock lock(&m_sessionPlayerLock);
    m_sessionPlayerActive = false;
    return std::move(m_sessionPlayer);
}

void CORV_JVEndPoint::dropSessionPlayer(std::unique_ptr<CORV_SessionReader> player)
{
    if (player && player->IsWorkerThread()) {
        // From the player's own callback: its pass ends after this call.
        player->Stop();
        m_retiredWorkers.Retire<CORV_SessionReader>(std::move(player),
                                                    [](CORV_SessionReader& p) { return p.IsWorkerThread(); });
    } else {
        player.reset();
        m_retiredWorkers.Collect();
    }
}

bool CORV_JVEndPoint::RunSessionReader()
{
    // The old player is stopped outside the lock: its thread may be inside a
    // host callback that calls back into the player commands.
    dropSessionPlayer(takeSessionPlayer());

    std::shared_ptr<CORV_Tunnel> tunnel;
    IORV_SessionReaderEvents2* events;
    {
        CORV_AutoLock lock(&m_sessionPlayerLock);
        StopTunnel();
        tunnel = std::make_shared<CORV_Tunnel>();
        {
            CORV_AutoLock session(&m_sessionLock);
            CORV_AutoLock slot(&m_tunnelLock);
            m_tunnel = tunnel;
        }
        // Receivers started from now on take their socket stacks from it.
        Configuration().SetProperties("enable_tunnel=1");
        events = m_sessionReaderHostEvents;
    }
    const ORV_ConfigValues v = Configuration().GetValues();
    auto player = std::make_unique<CORV_SessionReader>(tunnel);
    player->SetSessionEvents(events);
    // Outside the lock: the external header reaches the host from here.
    bool started = player->SetFile(v.sp_file_path.c_str());
    std::string error;
    {
        CORV_AutoLock lock(&m_sessionPlayerLock);
        if (started) {
            player->SetLoop(v.sp_enable_loop);
            started = player->Run();
        }
        if (!started)
            error = player->GetLastError();
        m_sessionPlayerActive = started;
        // A failed player stays until the next start or stop.
        m_sessionPlayer = std::move(player);
    }
    if (!started)
        Messages().PutErrorMessage(error);
    return started;
}

void CORV_JVEndPoint::StopSessionReader()
{
    dropSessionPlayer(takeSessionPlayer());
    CORV_AutoLock player(&m_sessionPlayerLock);
    StopTunnel();
}

void CORV_JVEndPoint::PauseSessionReader()
{
    CORV_AutoLock lock(&m_sessionPlayerLock);
    if (m_sessionPlayer)
        m_sessionPlayer->Pause();
}

bool CORV_JVEndPoint::SeekSessionReader(long long ms)
{
    CORV_AutoLock lock(&m_sessionPlayerLock);
    return m_sessionPlayer && m_sessionPlayer->Seek(ms);
}

void CORV_JVEndPoint::SetSessionReaderLoop(bool loop)
{
    CORV_AutoLock lock(&m_sessionPlayerLock);
    if (m_sessionPlayer)
        m_sessionPlayer->SetLoop(loop);
}

long long CORV_JVEndPoint::GetSessionReaderPlayTime()
{
    CORV_AutoLock lock(&m_sessionPlayerLock);
    return m_sessionPlayer ? m_sessionPlayer->GetPlayTime() : 0;
}

int CORV_JVEndPoint::GetSessionReaderTimeLength()
{
    IORV_SessionReaderEvents2* events;
    {
        CORV_AutoLock lock(&m_sessionPlayerLock);
        if (m_sessionPlayer)
            return static_cast<int>(m_sessionPlayer->GetTimeLength());
        events = m_sessionReaderHostEvents;
    }
    // A player that only reads the file's header (its external header goes
    // to the host like a playing one's).
    CORV_SessionReader reader(nullptr);
    reader.SetSessionEvents(events);
    return reader.SetFile(Configuration().GetValues().sp_file_path.c_str())
               ? static_cast<int>(reader.GetTimeLength())
               : 0;
}

bool CORV_JVEndPoint::SessionPlayerRunning() { return m_sessionPlayerActive.load(); }
