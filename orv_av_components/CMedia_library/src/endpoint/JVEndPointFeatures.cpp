// The engine object's side features: DataCast file sending and receiving.
// Each start builds a new worker from the feature's configuration keys, with
// the session tunnel's socket stacks when a tunnel runs, and reports a
// failure to the host as one error text.
#include "JVEndPoint.h"

#include "FileReceiver.h"
#include "FileSender.h"
#include "ORV_Configuration.h"

#include <functional>

namespace {

inline constexpr const char* kDataCastErrorPrefix = "[500] Exception : \n";

// Runs `step`; false after writing what it threw into `error`.
bool Protected(const std::function<void()>& step, std::string& error)
{
    try {
        step();
        return true;
    } catch (const ORV_BaseException& e) {
        error = ORV_FormatSessionError(e, kDataCastErrorPrefix);
    } catch (...) {
        error = std::string("[500] ") + kORV_UnknownSessionError;
    }
    return false;
}

} // namespace

void CORV_JVEndPoint::SetIDataCastSenderEvents(IORV_DataCastEvents2* events) { m_dataCastSenderEvents = events; }

void CORV_JVEndPoint::SetIDataCastReceiverEvents(IORV_DataCastEvents2* events)
{
    m_dataCastReceiverEvents = events;
}

void CORV_JVEndPoint::RunDataCastSender() { StartDataCastSender(); }

void CORV_JVEndPoint::RunDataCastReceiver() { StartDataCastReceiver(); }

bool CORV_JVEndPoint::StartDataCastSender()
{
    StopDataCastSender();
    const ORV_ConfigValues v = Configuration().GetValues();
    std::string error;
    const bool built = Protected(
        [&] {
            m_dataCastSender = std::make_unique<CORV_FileSender>(m_dataCastSenderEvents);
            m_dataCastSender->SetFileName(v.dc_file_path);
            m_dataCastSender->bitrate = v.dc_bitrate;
            m_dataCastSender->SetDestinationAddress(v.dc_dst_addr);
            m_dataCastSender->dataPort = v.dc_snd_port;
            m_dataCastSender->answerPort = v.dc_rcv_port;
            m_dataCastSender->socketStackFactory = socketStackFactory(GetTunnel());
        },
        error);
    if (built)
        Protected([&] { m_dataCastSender->Start(v.dc_user_id); }, error);
    if (error.empty())
        return true;
    // A sender that failed stays until the next start or stop.
    Messages().PutErrorMessage(error);
    return false;
}

bool CORV_JVEndPoint::StartDataCastReceiver()
{
    // The old receiver is stopped outside the lock: its thread may be in a
    // host callback that stops the receiver too.
    StopDataCastReceiver();
    CORV_AutoLock lock(&m_dataCastReceiverLock);
    std::string error;
    const ORV_ConfigValues v = Configuration().GetValues();
    const bool built = Protected(
        [&] {
            m_dataCastReceiver = std::make_unique<CORV_FileReceiver>(m_dataCastReceiverEvents);
            m_dataCastReceiver->SetDestinationPath(v.dc_file_path);
            m_dataCastReceiver->SetSourceAddress(v.dc_dst_addr);
            m_dataCastReceiver->answerPort = v.dc_snd_port;
            m_dataCastReceiver->dataPort = v.dc_rcv_port;
            m_dataCastReceiver->socketStackFactory = socketStackFactory(GetTunnel());
        },
        error);
    if (built)
        Protected([&] { m_dataCastReceiver->Start(v.dc_user_id); }, error);
    if (error.empty())
        return true;
    Messages().PutErrorMessage(error);
    return false;
}

void CORV_JVEndPoint::StopDataCastSender()
{
    if (m_dataCastSender && m_dataCastSender->IsOwnThread()) {
        m_dataCastSender->Stop();
        m_retiredWorkers.Retire<CORV_FileSender>(std::move(m_dataCastSender),
                                                 [](CORV_FileSender& s) { return s.IsOwnThread(); });
        return;
    }
    m_dataCastSender.reset();
    m_retiredWorkers.Collect();
}

void CORV_JVEndPoint::StopDataCastReceiver()
{
    std::unique_ptr<CORV_FileReceiver> going;
    {
        CORV_AutoLock lock(&m_dataCastReceiverLock);
        going = std::move(m_dataCastReceiver);
    }
    if (going && going->IsWorkerThread()) {
        going->Stop();
        m_retiredWorkers.Retire<CORV_FileReceiver>(std::move(going),
                                                   [](CORV_FileReceiver& r) { return r.IsWorkerThread(); });
        return;
    }
    going.reset();
    m_retiredWorkers.Collect();
}
