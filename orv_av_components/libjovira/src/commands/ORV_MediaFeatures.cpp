// The side features: DataCast file sending and receiving, the movie sent in
// place of camera and microphone, and the session player. Each start hands
// the engine object the host's callback record first, so that the worker it
// builds reports to the host; a start that fails reports itself there and
// does not end the property string.
#include "ORV_MediaCommands.h"

#include "ORV_MediaCommandHelpers.h"

using namespace orv_media_commands;

namespace {

// "jv_start_session_player" values.
constexpr int kPlayerStop = 0;
constexpr int kPlayerStart = 1;
constexpr int kPlayerPause = 2;

// The shared form of the three worker starts: stop what runs, and on 1 hand
// over the host's record and start a new worker.
using E = CORV_EndPointBase;
template <class Record>
int StartWorker(E& ep, const std::string& value, void (E::*stop)(), void (E::*setEvents)(Record*),
                Record& record, bool (E::*run)())
{
    (ep.*stop)();
    if (ORV_ReadInt(value) == 1) {
        (ep.*setEvents)(&record);
        (ep.*run)();
    }
    return 0;
}

} // namespace

int CORV_MediaCommands::startDataCastSender(unsigned, std::string& value)
{
    return StartWorker(*m_engine.EndPoint(), value, &E::StopDataCastSender,
                       &E::SetIDataCastSenderEvents, m_engine.dataCastSenderEvents,
                       &E::RunDataCastSender);
}

int CORV_MediaCommands::startDataCastReceiver(unsigned, std::string& value)
{
    return StartWorker(*m_engine.EndPoint(), value, &E::StopDataCastReceiver,
                       &E::SetIDataCastReceiverEvents, m_engine.dataCastReceiverEvents,
                       &E::RunDataCastReceiver);
}

int CORV_MediaCommands::startMovieSender(unsigned, std::string& value)
{
    return StartWorker(*m_engine.EndPoint(), value, &E::StopMovieSender,
                       &E::SetIMovieReaderEvents, m_engine.movieSenderEvents, &E::RunMovieSender);
}

int CORV_MediaCommands::startSessionPlayer(unsigned, std::string& value)
{
    const auto ep = m_engine.EndPoint();
    switch (ORV_ReadInt(value)) {
    case kPlayerStop:
        ep->StopSessionReader();
        m_engine.WithSettings([](S& s) { s.sessionPlayerRunning = false; });
        break;
    case kPlayerStart: {
        ep->StopSessionReader();
        m_engine.WithSettings([](S& s) { s.sessionPlayerRunning = false; });
        ep->SetISessionReaderEvents(&m_engine.sessionReaderEvents);
        // Only a playing recording keeps the devices and senders aside.
        const bool playing = ep->RunSessionReader();
        m_engine.WithSettings([playing](S& s) { s.sessionPlayerRunning = playing; });
        break;
    }
    case kPlayerPause: ep->PauseSessionReader(); break;
    default: break;
    }
    return 0;
}

int CORV_MediaCommands::seekSessionPlayer(unsigned, std::string& value)
{
    m_engine.EndPoint()->SeekSessionReader(ORV_ReadInt(value));
    return 0;
}

int CORV_MediaCommands::sessionPlayerLoop(unsigned, std::string& value)
{
    const bool loop = ORV_ReadInt(value) == 1;
    const auto ep = m_engine.EndPoint();
    // The key is also the player's setting: a later start reads it.
    ep->SetProperties(loop ? "sp_enable_loop=1" : "sp_enable_loop=0");
    ep->SetSessionReaderLoop(loop);
    return 0;
}

int CORV_MediaCommands::readSessionPlayerTime(unsigned id, const std::string&, char* buffer,
                                              unsigned length)
{
    CORV_EndPointBase& ep = *m_engine.EndPoint();
    const long long ms =
        id == 39 ? ep.GetSessionReaderTimeLength() : ep.GetSessionReaderPlayTime();
    return CORV_JoviraEngine::WriteAnswer(std::to_string(ms), buffer, length);
}
