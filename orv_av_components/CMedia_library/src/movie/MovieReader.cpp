/*
 * Opens a local movie or audio file with FFmpeg and hands out its content one piece at a time, as
 * scaled pictures or resampled sound in the caller's buffer. SetFile must succeed before
 * GetNextPacket delivers anything: it opens the container and sets up one decoder per medium, and
 * a file with just one usable medium is still accepted. GetNextPacket then reads packets in file
 * order and passes each to the video or audio path, which decodes, converts and timestamps it in
 * milliseconds. deinit returns the object to its closed state, and SetFile runs it first, so one
 * object can open file after file.
 */
#include "MovieReader.h"

#include "AudioResample.h"
#include "ImageResize.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
}

#include <array>
#include <cstring>
#include <string_view>

namespace {

// Demuxers that open further files or URLs named inside the movie file.
constexpr std::array<std::string_view, 4> kRefusedDemuxers = {"hls", "applehttp", "concat", "dash"};

// FFmpeg may give a demuxer several comma-separated names, so each name is compared whole rather
// than the string as one. With "mov,mp4" the first pass cuts at index 3 and tests "mov", the
// second tests "mp4", finds no further comma and ends the loop. An absent format or name counts as
// not refused.
bool IsRefused(const AVInputFormat* format)
{
    if (!format || !format->name)
        return false;
    std::string_view names(format->name);
    while (!names.empty()) {
        const size_t comma = names.find(',');
        const std::string_view name = names.substr(0, comma);
        for (std::string_view refused : kRefusedDemuxers)
            if (name == refused)
                return true;
        if (comma == std::string_view::npos)
            break;
        names.remove_prefix(comma + 1);
    }
    return false;
}

// Milliseconds of a stream time stamp; -1 when the frame has none.
long long FrameTimeMs(const AVFrame* frame, const AVStream* stream)
{
    if (frame->best_effort_timestamp == AV_NOPTS_VALUE || frame->best_effort_timestamp < 0)
        return -1;
    // The time base is seconds per tick, so 512 ticks at 1/1024 give 0.5 s, returned as 500.
    // Fractions of a millisecond are cut off.
    return static_cast<long long>(double(frame->best_effort_timestamp) * av_q2d(stream->time_base) * 1000.0);
}

} // namespace

CORV_MovieReader::CORV_MovieReader(IMovieReaderEvents* events)
    : m_events(events), m_videoScaler(std::make_unique<CORV_ImageResize>(ORV_RESIZE_LETTERBOX)),
      m_audioResampler(std::make_unique<CORV_AudioResample>())
{
}

CORV_MovieReader::~CORV_MovieReader() { deinit(); }

// Bytes needed for one picture in a target format. Zero means an empty size or an unknown format,
// and readVideo relies on that to refuse both before it decodes.
unsigned CORV_MovieReader::PictureSize(int width, int height, int format)
{
    if (width <= 0 || height <= 0)
        return 0;
    const unsigned w = unsigned(width), h = unsigned(height);
    switch (format) {
    case 0:
    case 1:
    case 3: return 2 * w * h;
    case 8:
    case 14: return 3 * w * h;
    // One full plane plus two half-size planes with both sides rounded up: 5x3 gives 15 + 2 * 3 *
    // 2 = 27 bytes. readVideo must lay out its planes by the same rounding.
    case 4: return w * h + 2 * ((w + 1) / 2) * ((h + 1) / 2);
    default: return 0;
    }
}

// Can be called in any state, even twice or after a half-finished open, because the FFmpeg free
// calls accept null pointers and reset the members to null. m_lastError is left as it was.
void CORV_MovieReader::deinit()
{
    CORV_AVCodecMutexAutoLock lock(&m_codecLock);
    avcodec_free_context(&m_videoDecoder);
    avcodec_free_context(&m_audioDecoder);
    av_frame_free(&m_videoFrame);
    av_frame_free(&m_audioFrame);
    av_packet_free(&m_packet);
    // The container goes before m_io, which it reads through. With the custom I/O flag set,
    // closing the container leaves m_io open, so it needs its own close.
    avformat_close_input(&m_format);
    avio_closep(&m_io);
    m_videoScaler->deInit();
    m_audioResampler->deInit();
    m_noVideo = m_noAudio = true;
    m_videoStream = m_audioStream = -1;
    m_fileName.clear();
    m_videoTime = m_audioTime = 0;
}

// Opens the file in three steps: raw I/O, probing, then the demuxer. Probing separately means the
// format can be refused before its demuxer has parsed anything. On an error m_io may remain open,
// and SetFile closes it.
int CORV_MovieReader::openContainer(const std::string& path)
{
    // The path is a local file whatever it looks like, and nothing the file
    // names is opened but local files.
    const std::string url = "file:" + path;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    int result = avio_open2(&m_io, url.c_str(), AVIO_FLAG_READ, nullptr, &options);
    // FFmpeg leaves the options it did not use in the dictionary, so it is freed whether or not
    // the open worked.
    av_dict_free(&options);
    if (result < 0)
        return result;
    const AVInputFormat* format = nullptr;
    result = av_probe_input_buffer2(m_io, &format, url.c_str(), nullptr, 0, 0);
    if (result < 0)
        return result;
    if (IsRefused(format))
        return AVERROR(EPERM);
    m_format = avformat_alloc_context();
    if (!m_format)
        return AVERROR(ENOMEM);
    m_format->pb = m_io;
    m_format->flags |= AVFMT_FLAG_CUSTOM_IO;
    // The whitelist is given again because the first one applied to m_io alone; this one governs
    // whatever the demuxer itself opens.
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    // Passing the probed format makes FFmpeg use the demuxer that was just checked. On failure
    // this call frees the context and sets m_format to null.
    result = avformat_open_input(&m_format, url.c_str(), format, &options);
    av_dict_free(&options);
    return result;
}

int CORV_MovieReader::SetFile(const char* path)
{
    deinit();
    const std::string file = path ? path : "";
    {
        // The lock covers just this block, since init takes the same lock for itself.
        CORV_AVCodecMutexAutoLock lock(&m_codecLock);
        if (const int result = openContainer(file); result < 0) {
            m_lastError = "Failed opening input file : " + file + ", error : " + std::to_string(result);
            avformat_close_input(&m_format);
            avio_closep(&m_io);
            return kFailed;
        }
        m_packet = av_packet_alloc();
        if (!m_packet)
            return kFailed;
        if (avformat_find_stream_info(m_format, nullptr) < 0)
            av_log(nullptr, AV_LOG_WARNING, "Failed to find stream info\n");
    }
    const size_t dot = file.rfind('.');
    // FFmpeg presents cover art in an mp3 as a video stream, so video is not even tried for this
    // extension.
    const bool audioOnly = dot != std::string::npos && file.substr(dot + 1) == "mp3";
    // A medium that fails here is switched off rather than failing the file. Its decoder may
    // already be stored in the member, in which case deinit frees it.
    m_noAudio = init(Stream::Audio) < 0;
    m_noVideo = audioOnly || init(Stream::Video) < 0;
    if (m_noAudio && m_noVideo) {
        m_lastError += " : Failed to initialize audio and video.";
        return kFailed;
    }
    // FFmpeg counts the duration in microseconds: 2500000 becomes 2500 ms. An unknown duration is
    // negative and becomes 0.
    m_duration = m_format->duration > 0 ? m_format->duration / 1000 : 0;
    m_fileName = file;
    return 0;
}

bool CORV_MovieReader::Rewind()
{
    // The copy is needed because SetFile calls deinit, which clears m_fileName, before it reads
    // its path argument.
    const std::string file = m_fileName;
    return SetFile(file.c_str()) == 0;
}

// Finds the best stream of one medium and opens its decoder. Until avcodec_open2 succeeds the
// decoder is local and freed on each error path; afterwards the member owns it, so later errors
// can simply return.
int CORV_MovieReader::init(Stream type)
{
    const AVMediaType media = type == Stream::Audio ? AVMEDIA_TYPE_AUDIO : AVMEDIA_TYPE_VIDEO;
    CORV_AVCodecMutexAutoLock lock(&m_codecLock);
    const int index = av_find_best_stream(m_format, media, -1, -1, nullptr, 0);
    if (index < 0) {
        if (index == AVERROR_STREAM_NOT_FOUND)
            m_lastError = "Failed to initialize media stream. Stream not found.";
        else if (index == AVERROR_DECODER_NOT_FOUND)
            m_lastError = "Failed to initialize media stream. Decoder not found.";
        else
            m_lastError = "Failed to initialize media stream.";
        return index;
    }
    const AVStream* stream = m_format->streams[index];
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec) {
        m_lastError = std::string("Failed to find codec or not supported : ") +
                      avcodec_get_name(stream->codecpar->codec_id);
        return kFailed;
    }
    AVCodecContext* decoder = avcodec_alloc_context3(codec);
    if (!decoder || avcodec_parameters_to_context(decoder, stream->codecpar) < 0) {
        avcodec_free_context(&decoder);
        return kFailed;
    }
    if (const int result = avcodec_open2(decoder, codec, nullptr); result < 0) {
        m_lastError = std::string("Failed to open codec or not supported : ") + codec->name;
        avcodec_free_context(&decoder);
        return result;
    }
    if (type == Stream::Audio) {
        m_audioStream = index;
        m_audioDecoder = decoder;
        m_sourceSampleFormat = decoder->sample_fmt;
        m_sourceRate = decoder->sample_rate;
        m_sourceChannels = decoder->ch_layout.nb_channels;
        m_sourceFrameSize = decoder->frame_size;
        // Scales the codec's frame length to the target rate: 1024 samples at 44100 Hz become 185
        // at 8000 Hz. Codecs without a fixed frame length report 0 and get 80 ms instead, which is
        // 1280 samples at 16000 Hz.
        if (m_sourceFrameSize > 0 && m_sourceRate > 0)
            m_targetSamplesPerFrame =
                int(float(m_sourceFrameSize) * (float(m_audioTargetRate) / float(m_sourceRate)));
        else
            m_targetSamplesPerFrame = m_audioTargetRate / 1000 * 80;
        m_audioFrame = av_frame_alloc();
        if (!m_audioFrame) {
            m_lastError = "Failed to alloc audioFrame.";
            return kFailed;
        }
        return 0;
    }
    m_videoStream = index;
    m_videoDecoder = decoder;
    m_sourceWidth = stream->codecpar->width;
    m_sourceHeight = stream->codecpar->height;
    const AVRational real = stream->r_frame_rate;
    const AVRational average = stream->avg_frame_rate;
    // The first rate with a valid denominator wins, cut to whole frames, so 30000/1001 is stored
    // as 29. The value can be 0, which readVideo checks before dividing by it.
    if (real.den > 0 && real.num >= 0)
        m_sourceFrameRate = int(av_q2d(real));
    else if (average.den > 0 && average.num >= 0)
        m_sourceFrameRate = int(av_q2d(average));
    else
        m_sourceFrameRate = decoder->time_base.num > 0 ? decoder->time_base.den / decoder->time_base.num : 0;
    m_sourceFormat = unsigned(CORV_ImageResize::AVToORVfourcc(decoder->pix_fmt));
    if (m_sourceFormat == 20) {
        m_lastError = "Input video format not supported.";
        return kFailed;
    }
    m_videoFrame = av_frame_alloc();
    if (!m_videoFrame) {
        m_lastError = "Failed to alloc video frame.";
        return kFailed;
    }
    return 0;
}

// On entry length is the capacity of data, on delivery the bytes written. Packets of other streams
// are skipped, and so are video packets that yield no picture yet, while an audio packet without
// output returns kNothingYet to the caller. The packet is released before each result is returned,
// so the next call moves on to the following one.
int CORV_MovieReader::GetNextPacket(unsigned char* data, unsigned& length, long long& timestamp, bool& isVideo)
{
    if (!m_format || !m_packet || !data)
        return kFailed;
    while (true) {
        const int read = av_read_frame(m_format, m_packet);
        if (read < 0) {
            // Nothing has been written to timestamp in this call, so the end time is whatever
            // value the caller passed in.
            m_endTime = timestamp;
            return read == AVERROR_EOF ? kEndOfFile : read;
        }
        const int stream = m_packet->stream_index;
        if (stream == m_videoStream && !m_noVideo) {
            const int result = readVideo(data, length, timestamp);
            av_packet_unref(m_packet);
            if (result == kNothingYet)
                continue;
            if (result == kDelivered) {
                isVideo = true;
                length = PictureSize(m_targetWidth, m_targetHeight, m_videoTargetFormat);
            }
            return result;
        }
        if (stream == m_audioStream && !m_noAudio) {
            // length is passed twice: by value as the capacity and by reference for the result, so
            // writing the result cannot alter the limit.
            const int result = readAudio(data, length, length, timestamp);
            av_packet_unref(m_packet);
            if (result == kDelivered)
                isVideo = false;
            return result;
        }
        av_packet_unref(m_packet);
    }
}

int CORV_MovieReader::readVideo(unsigned char* data, unsigned capacity, long long& timestamp)
{
    const unsigned size = PictureSize(m_targetWidth, m_targetHeight, m_videoTargetFormat);
    if (size == 0 || size > capacity)
        return kFailed;
    if (avcodec_send_packet(m_videoDecoder, m_packet) < 0)
        return kDecodeFailed;
    const int received = avcodec_receive_frame(m_videoDecoder, m_videoFrame);
    // The decoder may need more packets before it can output a picture, for instance when frames
    // are reordered.
    if (received == AVERROR(EAGAIN) || received == AVERROR_EOF)
        return kNothingYet;
    if (received < 0)
        return kDecodeFailed;
    // The picture's own size and format: the stream's may not match it.
    const int format = CORV_ImageResize::AVToORVfourcc(m_videoFrame->format);
    if (!m_videoScaler->Init(m_videoFrame->width, m_videoFrame->height, format, m_targetWidth, m_targetHeight,
                             m_videoTargetFormat, 1))
        return kDecodeFailed;
    const long long time = FrameTimeMs(m_videoFrame, m_format->streams[m_videoStream]);
    // A picture without a time follows the previous one by a frame period, 40 ms at 25 frames per
    // second, or by 1 ms when the rate is unknown.
    m_videoTime = time >= 0 ? time : m_videoTime + (m_sourceFrameRate > 0 ? 1000 / m_sourceFrameRate : 1);

    const int w = m_targetWidth, h = m_targetHeight;
    unsigned char* planes[3] = {data, nullptr, nullptr};
    int strides[3] = {0, 0, 0};
    switch (m_videoTargetFormat) {
    case 0:
    case 1:
    case 3: strides[0] = 2 * w; break;
    case 8:
    case 14: strides[0] = 3 * w; break;
    case 4: {
        // Rounded-up chroma planes, so odd sizes stay inside the picture.
        const int cw = (w + 1) / 2, ch = (h + 1) / 2;
        strides[0] = w;
        strides[1] = strides[2] = cw;
        // The planes lie back to back: at 5x3 the first fills bytes 0 to 14, and the others start
        // at 15 and 21 and end at 27, matching PictureSize.
        planes[1] = data + w * h;
        planes[2] = planes[1] + cw * ch;
        break;
    }
    default: return kFailed;
    }
    m_videoScaler->Resize(m_videoFrame->data, m_videoFrame->linesize, planes, strides);
    timestamp = m_videoTime;
    return kDelivered;
}

// Decodes one packet, which may hold several frames, and joins their resampled output in data.
// length and timestamp are set only on delivery, so after an error the bytes already written do
// not count.
int CORV_MovieReader::readAudio(unsigned char* data, unsigned capacity, unsigned& length, long long& timestamp)
{
    const int channels = m_audioTargetChannels > 0 ? m_audioTargetChannels : 1;
    const unsigned sampleBytes = 2u * unsigned(channels);
    unsigned written = 0;
    long long firstTime = -1;
    bool again = true;
    while (again) {
        const int sent = avcodec_send_packet(m_audioDecoder, m_packet);
        if (sent < 0 && sent != AVERROR(EAGAIN))
            return kDecodeFailed;
        // EAGAIN means the decoder is full and did not take the packet. The inner loop then drains
        // its frames, and the outer loop sends the same packet again.
        again = sent == AVERROR(EAGAIN);
        while (true) {
            const int received = avcodec_receive_frame(m_audioDecoder, m_audioFrame);
            if (received == AVERROR(EAGAIN) || received == AVERROR_EOF)
                break;
            if (received < 0)
                return kDecodeFailed;
            const unsigned samples = unsigned(std::max(m_audioFrame->nb_samples, 0));
            const bool ready = m_audioResampler->Init(m_audioFrame->ch_layout.nb_channels, m_audioFrame->sample_rate,
                                                      m_audioFrame->format, channels, m_audioTargetRate,
                                                      m_audioTargetSampleFormat);
            const unsigned bytes = ready ? unsigned(m_audioResampler->GetOutputBufferSize(samples)) : 0;
            // The resampler's output size is checked before converting, so a frame that might not
            // fit ends the call instead of being cut short.
            if (!ready || written + bytes > capacity) {
                m_lastError = "Cannot create sample rate converter for audio conversion.";
                return kDecodeFailed;
            }
            // The first frame that carries a time dates the whole joined block.
            if (firstTime < 0)
                firstTime = FrameTimeMs(m_audioFrame, m_format->streams[m_audioStream]);
            m_audioResampler->Resample(const_cast<const unsigned char**>(m_audioFrame->extended_data), int(samples));
            // Counts whole samples across all channels: with 3096 bytes left and two channels,
            // 3096 / 4 leaves room for 774.
            const unsigned room = (capacity - written) / sampleBytes;
            const unsigned take = std::min(unsigned(m_audioResampler->GetSamplesAvailable()), room);
            if (take)
                written += unsigned(m_audioResampler->GetSamples(data + written, capacity - written, take)) *
                           sampleBytes;
        }
        if (again) {
            // The decoder takes the same packet again, without its times.
            m_packet->pts = m_packet->dts = AV_NOPTS_VALUE;
        }
    }
    if (written == 0)
        return kNothingYet;
    const unsigned perMs = unsigned(std::max(m_audioTargetRate / 1000, 1));
    // 2560 bytes of mono at 16000 Hz are 1280 samples, and at 16 per millisecond that lasts 80 ms.
    // The lower limit of 1 on perMs prevents a division by zero for rates under 1000 Hz.
    m_audioFrameDuration = written / sampleBytes / perMs;
    m_audioTime = firstTime >= 0 ? firstTime : m_audioTime + m_audioFrameDuration;
    length = written;
    timestamp = m_audioTime;
    return kDelivered;
}
