// Video sender and video receivers of the media session.
#include "JVConnection.h"

#include "CNetworkSocket.h"
#include "JVImage.h"
#include "JVVideoThreads.h"
#include "MJPEGDecoder.h"
#include "VideoDecoder.h"
#include "VideoEncoder.h"

namespace {

// Highest codec index passed on to a receiver thread: index 12 still is, while 13 leaves the
// thread's codecId as its constructor set it.
constexpr unsigned kLastCodec = 12;
// Used when "r_image_fps" is zero or negative.
constexpr unsigned kDefaultFps = 20;
// Shared by the two places that can refuse the picture format, the header calculation and the
// decoder, so the host sees one text for both.
constexpr const char* kInvalidFormat = "Video decoder creation error. Invalid output image format.";

// The engine object's camera input, as the sender pipeline reads it.
class SessionVideoSource : public IORV_JVVideoSource {
public:
    // Keeps a reference, so the session must outlive the adapter; JoviraVideoSenderThread makes
    // one on its stack for a single pass.
    explicit SessionVideoSource(CORV_JVConnection& session) : session_(session) {}
    bool OnReadVideoImage(uint8_t** planes, int* strides, unsigned width, unsigned height, int& keyFrame,
                          int64_t& timestamp) override
    {
        // A virtual call: for an endpoint object it lands in the CORV_JVEndPoint override, which
        // documents that the video input lock is held around it.
        return session_.OnReadVideoImage(planes, strides, width, height, keyFrame, timestamp);
    }
    // Looked up at each call, not taken from the settings copied at Init, so switching
    // "s_send_video" takes effect while the sender runs.
    bool IsVideoSendEnabled() override { return session_.Configuration().GetPropertyAsInt("s_send_video") != 0; }

private:
    CORV_JVConnection& session_;
};

} // namespace

// ------------------------------------------------------------------- sender

void CORV_JVConnection::RunJoviraVideoSender()
{
    CORV_AutoLock lock(&m_videoSenderLock);
    const ORV_ConfigValues v = Configuration().GetValues();
    // Only a warning: the pipeline and the thread are still made, and the source adapter answers
    // the same setting later.
    if (!v.s_send_video)
        Messages().PutLogMessage("WARNING : Video sender creation with sender_enable_video = false", 1);
    // This local object serves only to turn frame rate and bitrate into the thread's interval. A
    // thread that already exists keeps its old interval, so a new frame rate needs a stop first.
    CORV_JVVideoPacing pacing;
    pacing.Configure(static_cast<uint32_t>(v.s_image_fps), v.video_bitrate);
    // Made before the thread, because InitJoviraVideoSender, DeInitJoviraVideoSender and
    // JoviraVideoSenderThread use the pointer without a test.
    if (!m_videoPipeline)
        m_videoPipeline = std::make_unique<CORV_JVVideoSenderPipeline>();
    if (!m_videoSenderThread)
        m_videoSenderThread = std::make_unique<CORV_JVVideoSenderThread>(this, pacing.FrameInterval());
}

void CORV_JVConnection::StopJoviraVideoSender()
{
    CORV_AutoLock lock(&m_videoSenderLock);
    // Stop is called with m_videoSenderLock held, so code it waits for must not take that lock;
    // the init, deinit and pass methods below don't. The pipeline object is kept, which lets
    // LogVideoSenderCounts read its figures after the stop.
    if (m_videoSenderThread) {
        if (!m_videoSenderThread->Stop())
            Messages().PutErrorMessage("Jovira video sender thread was not correctly killed.");
        m_videoSenderThread.reset();
    }
    // Drops a picture signal left over from this run, so that it cannot wake the next one.
    m_videoEvent.Reset();
}

// Builds the pipeline's settings from one configuration snapshot, so the values belong together
// even if the host changes some meanwhile. RunJoviraVideoSender must have made the pipeline. On
// failure the pipeline's own error text goes to the host and the result is false.
bool CORV_JVConnection::InitJoviraVideoSender()
{
    const ORV_ConfigValues v = Configuration().GetValues();
    const std::shared_ptr<CORV_Tunnel> tunnel = GetTunnel();
    ORV_JVVideoSenderSettings s;
    s.width = static_cast<unsigned>(v.s_image_width);
    s.height = static_cast<unsigned>(v.s_image_height);
    s.format = static_cast<unsigned>(v.s_image_fourcc);
    s.imageFps = static_cast<uint32_t>(v.s_image_fps);
    s.bitrate = static_cast<uint32_t>(v.s_bitrate);
    s.videoBitrate = v.video_bitrate;
    s.keyFrameInterval = static_cast<unsigned>(v.s_k_interval);
    s.quality = static_cast<unsigned>(v.video_quality);
    s.hardware = v.video_encoder_hardware;
    s.codec = static_cast<unsigned>(v.video_codec_idx);
    // Any nonzero "s_throughput" turns pacing on; its size is not used here.
    s.paced = v.s_throughput != 0;
    s.localAddress = v.s_local_address;
    s.localPort = static_cast<unsigned>(v.s_local_port);
    s.destAddress = v.s_dest_address;
    s.destPort = v.s_dest_port;
    s.factory = socketStackFactory(tunnel);
    s.tunnel = tunnel != nullptr;
    s.multicastTTL = static_cast<unsigned>(v.sender_multicast_ttl);
    s.fec = static_cast<unsigned>(v.enable_fec);
    s.tos = static_cast<unsigned>(v.sender_tos);
    if (v.enable_tunnel && !tunnel)
        Messages().PutErrorMessage("Audio Receivers : Tunnel enabled but not initialized.");
    std::string error;
    if (m_videoPipeline->Init(s, error)) {
        // Signals raised before the pipeline was ready are forgotten, so the first pass starts
        // from a picture announced after this point.
        m_videoEvent.Reset();
        return true;
    }
    Messages().PutErrorMessage(error);
    return false;
}

void CORV_JVConnection::DeInitJoviraVideoSender()
{
    // Undoes Init but keeps the object, so a later Init can reuse it.
    m_videoPipeline->DeInit();
}

void CORV_JVConnection::JoviraVideoSenderThread()
{
    try {
        SessionVideoSource source(*this);
        // The pipeline gets the input lock itself, not a locked state, so it can hold the lock
        // just around the picture pull and leave the camera side free during the rest of the pass.
        m_videoPipeline->Pass(source, m_videoEvent, m_videoInputLock);
    } catch (...) {
        // Caught here so that a failing pass is reported to the host instead of unwinding into the
        // calling thread.
        reportException(std::current_exception());
    }
}

void CORV_JVConnection::SetVideoSenderBitrate(unsigned kbps)
{
    CORV_AutoLock lock(&m_videoSenderLock);
    // Without a pipeline the value is dropped, not stored; Init takes its bitrates from the
    // configuration.
    if (m_videoPipeline)
        m_videoPipeline->SetBitrate(kbps);
}

unsigned CORV_JVConnection::VideoSenderImageFormat() const
{
    // ORV_IMG_NONE until Init has succeeded, so callers must be ready for it. The braces turn the
    // enumerator into unsigned, giving both branches the same type.
    return m_videoPipeline && m_videoPipeline->IsInitialised() ? m_videoPipeline->Settings().format
                                                               : unsigned{ORV_IMG_NONE};
}

void CORV_JVConnection::LogVideoSenderCounts(int level)
{
    CORV_AutoLock lock(&m_videoSenderLock);
    if (!m_videoPipeline)
        return;
    const CORV_JVVideoSenderPipeline& p = *m_videoPipeline;
    Messages().PutLogMessage("Video sender pictures read=" + std::to_string(p.PicturesRead()) +
                                 " sent=" + std::to_string(p.PicturesSent()) +
                                 " late=" + std::to_string(p.PicturesLate()) +
                                 " most_late_ms=" + std::to_string(p.MostLateMs()),
                             level);
}

bool CORV_JVConnection::IsMovieSenderEnabled()
{
    // A negative value counts as off here, unlike "s_send_video", where any nonzero value counts
    // as on.
    return Configuration().GetPropertyAsInt("ms_enable_sender") > 0;
}

void CORV_JVConnection::VideoSenderLog(const char* text, int level)
{
    Messages().PutLogMessage(text, level);
}

void CORV_JVConnection::VideoSenderError(const char* text)
{
    Messages().PutErrorMessage(text);
}

// ---------------------------------------------------------------- receivers

void CORV_JVConnection::RunJoviraVideoReceiver(unsigned channel)
{
    try {
        // Declared inside the try block, so unwinding has released the lock before reportException
        // runs.
        CORV_AutoLock lock(&m_videoReceiversLock);
        if (initJoviraVideoReceiver(channel))
            Messages().PutLogMessage("[097] Running JoviraVideoReceiver[" + std::to_string(channel) + "]\n", 1);
    } catch (...) {
        reportException(std::current_exception());
    }
}

void CORV_JVConnection::StopJoviraVideoReceiver(unsigned channel)
{
    try {
        CORV_AutoLock lock(&m_videoReceiversLock);
        deinitJoviraVideoReceiver(channel);
    } catch (...) {
        reportException(std::current_exception());
    }
}

// Sets up and starts one channel; the caller holds m_videoReceiversLock. Decoder and thread are
// built as locals and stored after the thread's Init succeeded, so a failure in between leaves the
// channel's slots empty and the start can be repeated.
bool CORV_JVConnection::initJoviraVideoReceiver(unsigned channel)
{
    if (channel >= kChannels)
        return false;
    // Starting a running channel succeeds without touching it, so changed settings need a stop
    // first.
    if (m_videoReceivers[channel] && m_videoReceivers[channel]->IsRunning())
        return true;
    const ORV_ConfigValues v = Configuration().GetValues();
    ORV_BITMAPINFOHEADER format;
    int stride = 0;
    if (!ORV_ReceiverImageFormat(static_cast<unsigned>(v.r_image_width), static_cast<unsigned>(v.r_image_height),
                                 static_cast<unsigned>(v.r_image_fourcc), format, stride)) {
        Messages().PutErrorMessage(kInvalidFormat);
        return false;
    }
    // The first channel that gets this far makes the snapshot object from its receiver size;
    // channels started later share it.
    if (!m_snapshot)
        m_snapshot = std::make_unique<CORV_Snapshot>(v.r_image_width, v.r_image_height, v.r_image_fourcc);
    // Reached with a filled slot when a thread exists but no longer runs, for example after Run
    // failed below. Replacing the pair silently would skip the stop and its log, so the caller has
    // to stop the channel first.
    if (m_videoDecoders[channel] || m_videoReceivers[channel]) {
        Messages().PutErrorMessage("Video receivers creation error. DeInit must be called first.");
        return false;
    }
    auto decoder = std::make_shared<CORV_VideoDecoder>();
    if (decoder->SetOutputImageFormat(format) != 0) {
        Messages().PutErrorMessage(kInvalidFormat);
        return false;
    }
    decoder->SetFrameRate(v.r_image_fps > 0 ? static_cast<unsigned>(v.r_image_fps) : kDefaultFps);
    decoder->keyFrameSync = v.r_sync_kframe;
    decoder->SetPPLevel(static_cast<unsigned>(v.r_pplevel));
    decoder->EnableHardwareDecoders(v.video_decoder_hardware);
    // The code -1 is told apart as an unsupported codec; other nonzero codes get the general text.
    if (const int rc = decoder->DecoderInit(static_cast<unsigned>(v.video_codec_idx)); rc != 0) {
        Messages().PutErrorMessage(rc == -1 ? "Video decoder creation error. Unsupported decoder."
                                            : "Video decoder creation error.");
        return false;
    }
    const std::shared_ptr<CORV_Tunnel> tunnel = GetTunnel();
    // The video buffer length is at least 1, also for a zero or negative setting.
    auto thread = std::make_unique<CORV_JVVideoReceiverThread>(
        decoder, v.r_video_buffer_len > 0 ? static_cast<unsigned>(v.r_video_buffer_len) : 1);
    const unsigned codec = static_cast<unsigned>(v.video_codec_idx);
    if (codec <= kLastCodec)
        thread->codecId = codec;
    // 0.15 per pixel, multiplied before dividing to keep precision: 640 x 480 gives 307200 * 3 /
    // 20 = 46080.
    thread->SetBufferLen(format.width * format.height * 3 / 20);
    thread->localPort = v.r_local_port[channel];
    if (!v.r_local_address.empty())
        thread->localAddress = v.r_local_address;
    thread->receiveMode = true;
    thread->receiveTimeout = 100;
    thread->SetTunnel(socketStackFactory(tunnel));
    if (v.enable_tunnel && !tunnel)
        Messages().PutErrorMessage("Viedo Receivers : Tunnel enabled but not initialized.");
    thread->SetReorderingBufferLen(static_cast<unsigned>(v.r_reordering_buffer_len));
    if (const int rc = thread->Init(); rc != 0) {
        // This text counts channels from 1, the run and stop messages from 0: channel 0 appears
        // here as 1 and there as [0].
        Messages().PutErrorMessage("[048] Video receiver creation error : " + thread->GetErrorString(rc) +
                                   " on channel_idx " + std::to_string(channel + 1));
        return false;
    }
    // A tunnel replaces the direct socket path, so the group is joined only without one, after
    // Init succeeded and before Run starts reading.
    if (!tunnel && CORV_NetworkSocket::IsMulticastAddress(v.r_source_address.c_str())) {
        thread->SetMulticastLoop(v.multicast_loop ? 1 : 0);
        thread->JoinMulticastGroup(v.r_source_address.c_str());
    }
    m_videoDecoders[channel] = std::move(decoder);
    m_videoReceivers[channel] = std::move(thread);
    // A failed Run leaves the pair in its slots, so StopJoviraVideoReceiver must come before the
    // next attempt.
    if (m_videoReceivers[channel]->Run())
        return true;
    Messages().PutErrorMessage("Running JoviraVideoReceiver[" + std::to_string(channel) + "]\n");
    return false;
}

// Caller holds m_videoReceiversLock. An empty channel passes through without effect, which lets
// StopJoviraReceivers call this for channels that were never started.
void CORV_JVConnection::deinitJoviraVideoReceiver(unsigned channel)
{
    if (channel >= kChannels)
        return;
    if (m_videoReceivers[channel]) {
        // Stopped before the counters are read, so the logged figures are final.
        if (m_videoReceivers[channel]->Stop())
            Messages().PutLogMessage("[098] Stopping JoviraVideoReceiver[" + std::to_string(channel) + "]\n", 1);
        // What it decoded, and how much of it later than the stream's own
        // pace, for who judges the pictures' timing.
        const CORV_JVVideoReceiverThread& r = *m_videoReceivers[channel];
        Messages().PutLogMessage("JoviraVideoReceiver[" + std::to_string(channel) + "] pictures decoded=" +
                                     std::to_string(r.PicturesDecoded()) + " late=" +
                                     std::to_string(r.PicturesLate()) + " most_late_ms=" +
                                     std::to_string(r.MostLateMs()),
                                 5);
        m_videoReceivers[channel].reset();
    }
    // Released after the thread that was given this decoder.
    m_videoDecoders[channel].reset();
}

bool CORV_JVConnection::IsVideoBufferFull(unsigned channel)
{
    CORV_AutoLock lock(&m_videoReceiversLock);
    return channel < kChannels && m_videoReceivers[channel] && m_videoReceivers[channel]->IsBufferFull();
}

// Polls the channels under one lock. The arrays images and got need kChannels entries; a null
// image skips its channel, with got false. One timestamp variable serves the whole call, so a
// caller that needs a particular channel's time uses the other overload.
void CORV_JVConnection::GetVideoImage(uint8_t** images, unsigned size, bool* got, int64_t& timestamp)
{
    CORV_AutoLock lock(&m_videoReceiversLock);
    for (unsigned c = 0; c < kChannels; ++c) {
        got[c] = false;
        if (m_videoReceivers[c] && images[c])
            got[c] = m_videoReceivers[c]->GetData(images[c], size, timestamp);
    }
}

bool CORV_JVConnection::GetVideoImage(unsigned channel, uint8_t* image, unsigned size, int64_t& timestamp)
{
    CORV_AutoLock lock(&m_videoReceiversLock);
    // Without a receiver the image and the timestamp stay as the caller left them.
    if (channel >= kChannels || !m_videoReceivers[channel])
        return false;
    return m_videoReceivers[channel]->GetData(image, size, timestamp);
}

// Sums the packet counters: a valid channel selects that one receiver, while any number from
// kChannels up selects all of them. Both results are 0 when no receiver matches.
void CORV_JVConnection::GetVideoPacketLost(unsigned channel, unsigned* total, unsigned* lost)
{
    CORV_AutoLock lock(&m_videoReceiversLock);
    *total = 0;
    *lost = 0;
    for (unsigned c = 0; c < kChannels; ++c) {
        if (!m_videoReceivers[c] || (channel < kChannels && channel != c))
            continue;
        unsigned t = 0, l = 0;
        m_videoReceivers[c]->GetPacketLost(&t, &l);
        *total += t;
        *lost += l;
    }
}

void CORV_JVConnection::SetVideoTunnelLoopback(unsigned channel, bool loopback)
{
    CORV_AutoLock lock(&m_videoReceiversLock);
    // Not remembered for a receiver started later, so this belongs after the start.
    if (channel < kChannels && m_videoReceivers[channel])
        m_videoReceivers[channel]->SetTunnelLoopback(loopback);
}
