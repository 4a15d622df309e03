// The engine object's side features: DataCast file sending and receiving,
// and the movie sent in place of camera and microphone.
// Each start builds a new worker from the feature's configuration keys, with
// the session tunnel's socket stacks when a tunnel runs, and reports a
// failure to the host as one error text.
#include "JVEndPoint.h"

#include "FileReceiver.h"
#include "FileSender.h"
#include "MovieSenderThread.h"
#include "ORV_Configuration.h"

#include <algorithm>
#include <cstring>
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

// A DataCast start: building and configuring the worker, then starting it,
// each protected; a failure of the first skips the second. The error text
// goes to the host, and the worker stays until the next start or stop.
bool StartWorker(const std::function<void()>& build, const std::function<void()>& start, CORV_Message& messages)
{
    std::string error;
    if (Protected(build, error) && Protected(start, error))
        return true;
    messages.PutErrorMessage(error);
    return false;
}

} // namespace

void CORV_JVEndPoint::SetIDataCastSenderEvents(IORV_DataCastEvents2* events) { m_dataCastSenderEvents = events; }

void CORV_JVEndPoint::SetIDataCastReceiverEvents(IORV_DataCastEvents2* events)
{
    m_dataCastReceiverEvents = events;
}

bool CORV_JVEndPoint::RunDataCastSender()
{
    StopDataCastSender();
    const ORV_ConfigValues v = Configuration().GetValues();
    return StartWorker(
        [&] {
            m_dataCastSender = std::make_unique<CORV_FileSender>(m_dataCastSenderEvents);
            m_dataCastSender->SetFileName(v.dc_file_path);
            m_dataCastSender->bitrate = v.dc_bitrate;
            m_dataCastSender->SetDestinationAddress(v.dc_dst_addr);
            m_dataCastSender->dataPort = v.dc_snd_port;
            m_dataCastSender->answerPort = v.dc_rcv_port;
            m_dataCastSender->socketStackFactory = socketStackFactory(GetTunnel());
        },
        [&] { m_dataCastSender->Start(v.dc_user_id); }, Messages());
}

bool CORV_JVEndPoint::RunDataCastReceiver()
{
    // The old receiver is stopped outside the lock: its thread may be in a
    // host callback that stops the receiver too.
    StopDataCastReceiver();
    CORV_AutoLock lock(&m_dataCastReceiverLock);
    const ORV_ConfigValues v = Configuration().GetValues();
    return StartWorker(
        [&] {
            m_dataCastReceiver = std::make_unique<CORV_FileReceiver>(m_dataCastReceiverEvents);
            m_dataCastReceiver->SetDestinationPath(v.dc_file_path);
            m_dataCastReceiver->SetSourceAddress(v.dc_dst_addr);
            m_dataCastReceiver->answerPort = v.dc_snd_port;
            m_dataCastReceiver->dataPort = v.dc_rcv_port;
            m_dataCastReceiver->socketStackFactory = socketStackFactory(GetTunnel());
        },
        [&] {
            // Missing tunnel stacks fail without an exception.
            if (!m_dataCastReceiver->Start(v.dc_user_id))
                ORV_THROW(exc_FileReceiver, "Tunnel has not been initialized.");
        },
        Messages());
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

// ------------------------------------------------------------------ movie

namespace {

inline constexpr const char* kUnsupportedFormat = "MovieSender: unsupported s_image_fourcc.";

// Image formats the movie reader delivers.
bool MovieFormat(int format)
{
    switch (format) {
    case 0:
    case 1:
    case 3:
    case 4:
    case 8:
    case 14: return true;
    default: return false;
    }
}

// Room the thread's packet buffer keeps for a block of samples, whatever
// the picture size.
constexpr unsigned kMovieAudioRoom = 64 * 1024;

} // namespace

CORV_JVEndPoint::MovieWorker::~MovieWorker()
{
    thread.reset(); // stops the thread, which reads the reader
    reader.reset();
}

void CORV_JVEndPoint::SetIMovieReaderEvents(IMovieReaderEvents2* events) { m_movieHostEvents = events; }

bool CORV_JVEndPoint::MovieSenderRunning()
{
    CORV_AutoLock lock(&m_movieLock);
    return m_movie && m_movie->thread;
}

bool CORV_JVEndPoint::RunMovieSender()
{
    StopMovieSender();
    const ORV_ConfigValues v = Configuration().GetValues();
    // A format the reader cannot deliver would fail at every picture, and
    // with looping reopen the file for ever.
    if (!MovieFormat(v.s_image_fourcc) || v.s_image_width <= 0 || v.s_image_height <= 0) {
        Messages().PutErrorMessage(kUnsupportedFormat);
        return false;
    }
    CORV_AutoLock lock(&m_movieLock);
    const unsigned width = unsigned(v.s_image_width), height = unsigned(v.s_image_height);
    const unsigned imageSize = allocMovieImage(width, height, unsigned(v.s_image_fourcc), v.r_bg_color);
    const ORV_AudioCodecFrame frame = AudioCodecFrame(v.audio_codec_idx);
    const int channels = std::max(1, v.conference_audio_channels);

    m_movie = std::make_unique<MovieWorker>();
    m_movie->reader = std::make_unique<CORV_MovieReader>(&m_movieEvents);
    m_movie->reader->setVideoTargetFormat(v.s_image_fourcc);
    m_movie->reader->SetTargetSize(int(width), int(height));
    m_movie->reader->SetAudioTargetRate(int(frame.rate));
    m_movie->reader->setAudioTargetChannels(channels);
    if (m_movie->reader->SetFile(v.ms_file_path.c_str()) != 0) {
        // The reader stays until the next stop.
        Messages().PutErrorMessage(m_movie->reader->GetLastError());
        return false;
    }
    {
        // Two codec frames and one block of the reader: a block waits at the
        // head of the sender's queue until it fits, and always fits once the
        // audio sender took its frames.
        CORV_AutoLock audio(&m_movieAudioLock);
        const unsigned block = unsigned(std::max(m_movie->reader->TargetSamplesPerFrame(), 0)) * unsigned(channels);
        m_movieAudioCapacity = 2 * frame.samples * unsigned(channels) + block;
        m_movieAudio = {};
        m_movieAudioFill = 0;
        if (m_movieAudioCapacity && m_movieAudio.Reserve(size_t{2} * m_movieAudioCapacity))
            std::memset(m_movieAudio.data(), 0, size_t{2} * m_movieAudioCapacity);
        else
            m_movieAudioCapacity = 0;
    }
    RunJoviraVideoSender();
    Configuration().SetProperties("ms_enable_sender=1");
    m_movie->thread = std::make_unique<CORV_MovieSenderThread>(m_movie->reader.get(), &m_movieEvents,
                                                               std::max(imageSize, kMovieAudioRoom), true);
    return m_movie->thread->Run();
}

void CORV_JVEndPoint::StopMovieSender()
{
    std::unique_ptr<MovieWorker> going;
    {
        CORV_AutoLock lock(&m_movieLock);
        Configuration().SetProperties("ms_enable_sender=0");
        going = std::move(m_movie);
    }
    if (going && going->thread) {
        const CORV_MovieSenderThread& t = *going->thread;
        Messages().PutLogMessage("MovieSender pictures sent=" + std::to_string(t.SentPictures()) +
                                     " late=" + std::to_string(t.LatePictures()) +
                                     " most_late_ms=" + std::to_string(t.MostLateMs()) +
                                     " skipped=" + std::to_string(t.SkippedPackets()),
                                 5);
        LogVideoSenderCounts(5);
    }
    if (going && going->thread && going->thread->IsWorkerThread()) {
        // From the movie's own callback: the thread ends after this pass.
        going->thread->Stop();
        m_retiredWorkers.Retire<MovieWorker>(std::move(going),
                                             [](MovieWorker& w) { return w.thread && w.thread->IsWorkerThread(); });
    } else {
        going.reset();
        m_retiredWorkers.Collect();
    }
    CORV_AutoLock lock(&m_movieLock);
    freeMovieImage();
    CORV_AutoLock audio(&m_movieAudioLock);
    m_movieAudio = {};
    m_movieAudioFill = 0;
    m_movieAudioCapacity = 0;
}

void CORV_JVEndPoint::OnVideoData(unsigned char* data, unsigned length)
{
    if (putMoviePicture(data, length))
        m_videoEvent.Set();
}

bool CORV_JVEndPoint::OnAudioData(unsigned char* data, unsigned length)
{
    {
        CORV_AutoLock lock(&m_movieAudioLock);
        const uint64_t capacityBytes = uint64_t{2} * m_movieAudioCapacity;
        if (!m_movieAudio.data() || !data || length > capacityBytes)
            return true; // never fits: dropped
        if ((uint64_t{m_movieAudioCapacity} - m_movieAudioFill) * 2 < length)
            return false;
        std::memcpy(m_movieAudio.data() + size_t{2} * m_movieAudioFill, data, length);
        m_movieAudioFill += length / 2;
    }
    m_audioEvent.Set();
    return true;
}

void CORV_JVEndPoint::OnEnd()
{
    const ORV_EndFunction end = m_movieHostEvents ? m_movieHostEvents->OnEnd.load() : nullptr;
    if (end)
        end();
    else
        Messages().PutLogMessage("MovieReader OnEnd event.", 2);
    Configuration().SetProperties("ms_enable_sender=0");
}

void CORV_JVEndPoint::OnError(const char* text)
{
    Messages().PutErrorMessage(text ? text : "");
    Configuration().SetProperties("ms_enable_sender=0");
}

bool CORV_JVEndPoint::GetMovieSenderLoop() { return Configuration().GetValues().ms_enable_loop; }
