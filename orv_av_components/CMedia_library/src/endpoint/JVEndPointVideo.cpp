// The engine object's video: the one input picture that the video sender
// encodes (camera, host or MJPEG, or the background with the logo), the
// newest picture of each receiver channel for the render threads, and JPEG
// snapshots of both.
#include "JVEndPoint.h"

#include "ImageResize.h"
#include "JVImage.h"
#include "MJPEGDecoder.h"

#include <algorithm>

namespace {

constexpr const char* kInvalidInputFormat = "InitInputVideoBuffer : invalid input format.";
constexpr const char* kInputAllocationFailed = "InitInputVideoBuffer : memory allocation failed.";
// A channel silent for longer than this shows the background.
constexpr int64_t kSilentChannelMs = 1000;
// libswscale flags of every scaler here: fast bilinear.
constexpr ORV_SWSFlags kScaleFlags = 1;
// The logo's opacity step per drawn picture.
constexpr int kLogoStep = 2;

// The image-format ids a camera or the host may put.
bool acceptedInputFormat(unsigned format)
{
    // One id more than the screen input accepts: 15, for which layoutOf has no raw layout.
    switch (format) {
    case 0: case 1: case 3: case 4: case 5: case 6: case 8: case 10: case 11: case 12: case 13: case 15: case 16:
        return true;
    default:
        return false;
    }
}

// The flip in GetReceiverSnapshot moves whole four-byte pixels within a single plane, so other
// layouts are kept away from it.
bool isRGB32Mirrorable(unsigned format) { return format == ORV_IMG_BGRA || format == ORV_IMG_RGBA; }

} // namespace

// Replaces the image by a new one of the given geometry. The old block is freed first, so the old
// picture is lost even when the allocation fails, and the object is then empty.
bool CORV_JVEndPoint::PlanarImage::Alloc(unsigned w, unsigned h, unsigned f)
{
    Free();
    size = ORV_ImageAlloc(planes, strides, w, h, f);
    if (size == 0) {
        Free();
        return false;
    }
    width = w;
    height = h;
    format = f;
    return true;
}

// Can be called on an empty image, since ORV_ImageFree leaves null pointers behind. The geometry
// is reset too, so later comparisons with a wanted size do not match a freed image.
void CORV_JVEndPoint::PlanarImage::Free()
{
    ORV_ImageFree(planes);
    strides[0] = strides[1] = strides[2] = 0;
    width = height = size = 0;
    format = ORV_IMG_NONE;
}

// ---------------------------------------------------------------- input

bool CORV_JVEndPoint::initInputVideoBuffer(unsigned width, unsigned height, unsigned format, bool fullRange)
{
    // The source format is compared, not the image's own: for MJPEG the image is I420 and would
    // look changed with every picture. While nothing changes, the fullRange argument has no
    // effect.
    if (m_inputImage.planes[0] && m_inputImage.width == width && m_inputImage.height == height &&
        m_inputSourceFormat == format)
        return true;
    // Refused before anything is touched, so the earlier buffer and source format stay in use.
    if (!acceptedInputFormat(format)) {
        Messages().PutErrorMessage(kInvalidInputFormat);
        return false;
    }
    // Unset until the new buffer exists. If the allocation below fails, the next put does not
    // match and starts over.
    m_inputSourceFormat = ORV_IMG_NONE;
    // MJPEG is decoded into an I420 image of its size; a decoder left from
    // an earlier MJPEG source would take raw pictures for JPEG.
    const unsigned imageFormat = format == ORV_IMG_MJPEG ? unsigned{ORV_IMG_I420} : format;
    // The decoder doubles as the mark of an MJPEG source: PutInputVideoImage decodes when it
    // exists and copies when it does not.
    if (format == ORV_IMG_MJPEG)
        m_mjpegDecoder = std::make_unique<CORV_MJPEGDecoder>(width, height);
    else
        m_mjpegDecoder.reset();
    if (!m_inputImage.Alloc(width, height, imageFormat)) {
        Messages().PutErrorMessage(kInputAllocationFailed);
        return false;
    }
    m_inputSourceFormat = format;
    // Raw pictures state their range through the argument; for MJPEG the scaler's setting is left
    // as it is.
    if (format != ORV_IMG_MJPEG)
        m_inputScaler->srcFullRange = fullRange;
    return true;
}

// Stores one picture for the sender and signals the video event. With usable planes it decodes or
// copies them; without them it draws the background and the logo, which is how a picture is sent
// when there is no camera.
void CORV_JVEndPoint::PutInputVideoImage(unsigned char** planes, int* strides, unsigned width, unsigned height,
                                         unsigned format)
{
    CORV_AutoLock lock(&m_videoInputLock);
    // Done even when no planes were given, because the background needs a buffer of the right size
    // as well.
    if (!initInputVideoBuffer(width, height, format, false))
        return;
    const ORV_ConfigValues& v = m_inputSettings.Get(Configuration());
    // While ms_enable_sender is set, OnReadVideoImage reads the movie image, so input pictures are
    // dropped here. They would otherwise set m_newImage for a movie picture that has not changed.
    if (!m_inputImage.planes[0] || v.ms_enable_sender)
        return;
    const bool given = planes && planes[0] && strides;
    bool fresh;
    // For MJPEG strides[0] carries the number of JPEG bytes, not a row width. Decode returns 0 on
    // success.
    if (given && m_mjpegDecoder) {
        fresh = strides[0] > 0 && m_mjpegDecoder->Decode(planes[0], static_cast<unsigned>(strides[0]),
                                                         m_inputImage.planes, m_inputImage.strides) == 0;
    } else if (given) {
        // Source and buffer may pad their rows differently; ORV_CopyImage takes the shorter stride
        // of the two for each row.
        ORV_CopyImage(planes, strides, m_inputImage.planes, m_inputImage.strides, static_cast<int>(height),
                      m_inputImage.format);
        fresh = true;
    } else {
        const int w = static_cast<int>(m_inputImage.width), h = static_cast<int>(m_inputImage.height);
        // The background covers the whole picture, so it has to be drawn before the logo.
        CORV_ImageResize::DrawBackground(m_inputImage.planes, m_inputImage.strides, w, h, m_inputImage.format,
                                         static_cast<unsigned>(v.r_bg_color));
        m_inputScaler->DrawLogo(m_inputImage.planes, m_inputImage.strides, w, h, m_inputImage.format, w, h,
                                kLogoStep);
        fresh = true;
    }
    // A JPEG that failed to decode changes neither the flag nor the time and does not wake the
    // sender.
    if (!fresh)
        return;
    // The time is taken on arrival, and OnReadVideoImage hands it out as the timestamp, so a delay
    // before encoding does not shift it. The event comes last, when flag and time are in place.
    m_newImage = true;
    m_imageTime = CORV_Time::GetTimestamp();
    m_videoEvent.Set();
}

// Fills the sender's image from the movie or from the input, at the size the sender asks for. It
// returns false when no new picture is waiting, so one picture is not handed out twice.
bool CORV_JVEndPoint::OnReadVideoImage(uint8_t** planes, int* strides, unsigned width, unsigned height,
                                       int& keyFrame, int64_t& timestamp)
{
    if (!planes || !strides || width == 0 || height == 0)
        return false;
    const ORV_ConfigValues& v = m_inputSettings.Get(Configuration());
    // The layout of the sender's image is the one it was set up with, even
    // when "s_image_fourcc" changed since.
    unsigned format = VideoSenderImageFormat();
    // Without a format from the sender, the configured one is used.
    if (format == ORV_IMG_NONE)
        format = static_cast<unsigned>(v.s_image_fourcc);
    const bool read = v.ms_enable_sender ? readMovieImage(planes, strides, width, height, format, v)
                                         : readInputImage(planes, strides, width, height, format);
    if (!read)
        return false;
    // Reached only after a successful read; a failed one leaves the picture waiting for the next
    // call.
    m_newImage = false;
    timestamp = m_imageTime;
    // The first picture after a change of source is requested as a key frame, as it has nothing in
    // common with the one before. The flag survives failed reads, and keyFrame is left alone
    // otherwise.
    if (m_sourceChanged) {
        keyFrame = 1;
        m_sourceChanged = false;
    }
    return true;
}

bool CORV_JVEndPoint::readInputImage(uint8_t** planes, int* strides, unsigned width, unsigned height,
                                     unsigned format)
{
    const PlanarImage& in = m_inputImage;
    if (!in.planes[0] || !m_newImage)
        return false;
    // Same size and same format need only a copy. A difference in either goes through the scaler,
    // which also converts the format.
    if (in.width == width && in.height == height && in.format == format) {
        ORV_CopyImage(in.planes, in.strides, planes, strides, static_cast<int>(height), format);
        return true;
    }
    if (!m_inputScaler->Init(static_cast<int>(in.width), static_cast<int>(in.height), static_cast<int>(in.format),
                             static_cast<int>(width), static_cast<int>(height), static_cast<int>(format),
                             kScaleFlags))
        return false;
    m_inputScaler->Resize(in.planes, const_cast<int*>(in.strides), planes, strides);
    return true;
}

// Counterpart of readInputImage for a played movie, under the movie's own lock because the picture
// belongs to m_movieImage.
bool CORV_JVEndPoint::readMovieImage(uint8_t** planes, int* strides, unsigned width, unsigned height,
                                     unsigned format, const ORV_ConfigValues& v)
{
    CORV_AutoLock lock(&m_movieVideoLock);
    const PlanarImage& movie = m_movieImage;
    if (!movie.planes[0] || !m_newImage)
        return false;
    // The movie picture is taken to have the configured sender size and the sender's format, so
    // only the size can differ from what is asked and the scaler gets one format for both sides.
    const auto sw = static_cast<unsigned>(v.s_image_width), sh = static_cast<unsigned>(v.s_image_height);
    if (width == sw && height == sh) {
        ORV_CopyImage(movie.planes, movie.strides, planes, strides, static_cast<int>(height), format);
        return true;
    }
    if (!m_movieScaler->Init(static_cast<int>(sw), static_cast<int>(sh), static_cast<int>(format),
                             static_cast<int>(width), static_cast<int>(height), static_cast<int>(format),
                             kScaleFlags))
        return false;
    m_movieScaler->Resize(movie.planes, const_cast<int*>(movie.strides), planes, strides);
    return true;
}

// Encodes the newest input picture as JPEG, whether or not it was sent. The result is 0 when there
// is no buffer or no picture. The input lock keeps the picture from being replaced during
// encoding.
int CORV_JVEndPoint::GetSenderSnapshot(unsigned char* buffer, int length)
{
    if (!buffer || length <= 0)
        return 0;
    CORV_AutoLock lock(&m_videoInputLock);
    const PlanarImage& in = m_inputImage;
    if (!in.planes[0])
        return 0;
    const ORV_ConfigValues& v = m_inputSettings.Get(Configuration());
    // A new encoder for every call, since size and format of the input may have changed after the
    // last one.
    m_senderSnapshot = std::make_unique<CORV_Snapshot>(static_cast<int>(in.width), static_cast<int>(in.height),
                                                       static_cast<int>(in.format));
    return m_senderSnapshot->Encode(const_cast<uint8_t**>(in.planes), const_cast<int*>(in.strides), buffer,
                                    static_cast<unsigned>(length), v.sshot_width, v.sshot_height);
}

// ---------------------------------------------------------------- output

bool CORV_JVEndPoint::initOutputVideoBufferLocked(unsigned channel, const ORV_ConfigValues& v)
{
    // The caller must hold m_videoOutputLock. On failure the channel image is left empty.
    PlanarImage& image = m_channelImages[channel];
    if (!image.Alloc(static_cast<unsigned>(v.r_image_width), static_cast<unsigned>(v.r_image_height),
                     static_cast<unsigned>(v.r_image_fourcc)))
        return false;
    // One value serves all channels: GetOutputVideoBufferSize reports the image allocated last,
    // including the padding of its rows.
    m_outputImageSize = image.size;
    // Until the first picture is decoded, a receiver snapshot of this channel shows the
    // background.
    CORV_ImageResize::DrawBackground(image.planes, image.strides, static_cast<int>(image.width),
                                     static_cast<int>(image.height), image.format,
                                     static_cast<unsigned>(v.r_bg_color));
    return true;
}

// Creates the channel image only if there is none. An image of an outdated size is left for
// GetOutputVideoImage to replace.
void CORV_JVEndPoint::initOutputVideoBuffer(unsigned channel)
{
    if (channel >= kChannels)
        return;
    CORV_AutoLock lock(&m_videoOutputLock);
    if (!m_channelImages[channel].planes[0])
        initOutputVideoBufferLocked(channel, m_outputSettings.Get(Configuration()));
}

int CORV_JVEndPoint::GetOutputVideoBufferSize()
{
    CORV_AutoLock lock(&m_videoOutputLock);
    return static_cast<int>(m_outputImageSize);
}

// Under the output lock: the receiver's next image, when one was decoded,
// into the channel image.
bool CORV_JVEndPoint::refreshChannelImage(unsigned channel, int64_t& timestamp)
{
    PlanarImage& image = m_channelImages[channel];
    // 0 means that the format or size has no packed layout, so there is nothing to ask the
    // receiver for.
    const unsigned packed = ORV_PackedImageSize(image.width, image.height, image.format);
    if (packed == 0)
        return false;
    // A channel image whose rows need no padding has the ring's layout: the
    // image is taken straight into it, one copy fewer.
    uint8_t* direct[3];
    int directStrides[3];
    // I420 at 640x360 has strides 640 and 320, both multiples of 64, so all planes and strides
    // agree and the short way is taken. At 720 pixels the channel's stride is 768 and the picture
    // takes the detour below.
    if (image.planes[0] &&
        ORV_PackedImagePlanes(image.planes[0], image.width, image.height, image.format, direct, directStrides) &&
        std::equal(direct, direct + 3, image.planes) && std::equal(directStrides, directStrides + 3, image.strides))
        return GetVideoImage(channel, image.planes[0], packed, timestamp);
    if (!m_receivedImage.Reserve(packed))
        return false;
    // Without a new picture the channel image is left untouched and keeps the last one.
    if (!GetVideoImage(channel, m_receivedImage.data(), packed, timestamp))
        return false;
    uint8_t* received[3];
    int receivedStrides[3];
    if (!ORV_PackedImagePlanes(m_receivedImage.data(), image.width, image.height, image.format, received,
                               receivedStrides))
        return false;
    ORV_CopyImage(received, receivedStrides, image.planes, image.strides, static_cast<int>(image.height),
                  image.format);
    return true;
}

// The caller's image must have the channel's format; the scaler is used here for size only.
void CORV_JVEndPoint::deliverChannelImage(PlanarImage& image, unsigned char** planes, int* strides, unsigned width,
                                          unsigned height)
{
    if (width == image.width && height == image.height) {
        ORV_CopyImage(image.planes, image.strides, planes, strides, static_cast<int>(height), image.format);
        return;
    }
    const int format = static_cast<int>(image.format);
    if (m_outputScaler->Init(static_cast<int>(image.width), static_cast<int>(image.height), format,
                             static_cast<int>(width), static_cast<int>(height), format, kScaleFlags))
        m_outputScaler->Resize(image.planes, image.strides, planes, strides);
}

// Returns true only when a newly decoded picture was written. On false the caller's image may hold
// the background or simply what it held before, so a renderer should pass the same image each
// time.
bool CORV_JVEndPoint::GetOutputVideoImage(unsigned channel, unsigned char** planes, int* strides, unsigned width,
                                          unsigned height, long long& timestamp)
{
    if (!planes || !planes[0] || !strides)
        return false;
    CORV_AutoLock lock(&m_videoOutputLock);
    const ORV_ConfigValues& v = m_outputSettings.Get(Configuration());
    const auto format = static_cast<unsigned>(v.r_image_fourcc);
    const auto colour = static_cast<unsigned>(v.r_bg_color);
    const int w = static_cast<int>(width), h = static_cast<int>(height);
    auto background = [&] { CORV_ImageResize::DrawBackground(planes, strides, w, h, format, colour); };
    auto logo = [&] { m_outputScaler->DrawLogo(planes, strides, w, h, format, w, h, kLogoStep); };

    // Channels beyond the configured conference get the background and always the logo;
    // r_draw_logo is consulted only for real channels. The timestamp is not written.
    if (channel >= kChannels || static_cast<int>(channel) >= v.conference_channels) {
        background();
        logo();
        return false;
    }
    // A channel image made before the receiver size or format changed is
    // made again: the caller's image follows the configuration.
    PlanarImage& image = m_channelImages[channel];
    // With a changed configuration the old picture is dropped and the channel starts again from
    // the background.
    const bool current = image.planes[0] && image.width == static_cast<unsigned>(v.r_image_width) &&
                         image.height == static_cast<unsigned>(v.r_image_height) && image.format == format;
    if (!current && !initOutputVideoBufferLocked(channel, v)) {
        background();
        logo();
        return false;
    }
    int64_t received = 0;
    const bool fresh = refreshChannelImage(channel, received);
    timestamp = received;
    const int64_t now = CORV_Time::GetTimestamp();
    if (fresh) {
        deliverChannelImage(image, planes, strides, width, height);
        // This is the local clock, not the picture's timestamp. A channel last fed at 5000 still
        // keeps its picture at 6000, as the difference must exceed 1000, and turns to the
        // background at 6001.
        m_lastImageTimes[channel] = now;
    } else if (now - m_lastImageTimes[channel] > kSilentChannelMs) {
        background();
    }
    if (v.r_draw_logo)
        logo();
    return fresh;
}

// Encodes the channel image, which GetOutputVideoImage refreshes; a snapshot therefore shows the
// picture last fetched for rendering, not one still waiting in the receiver.
int CORV_JVEndPoint::GetReceiverSnapshot(unsigned channel, unsigned char* buffer, int length, bool mirror)
{
    if (channel >= kChannels || !buffer || length <= 0)
        return 0;
    // The output lock is taken before the receivers lock. Code that needs both must keep this
    // order or it can deadlock.
    CORV_AutoLock lock(&m_videoOutputLock);
    {
        // The session makes its snapshot encoder with its first video
        // receiver: no receiver, no receiver snapshot.
        CORV_AutoLock receivers(&m_videoReceiversLock);
        if (!m_snapshot)
            return 0;
    }
    PlanarImage& image = m_channelImages[channel];
    if (!image.planes[0])
        return 0;
    const ORV_ConfigValues& v = m_outputSettings.Get(Configuration());
    // Encoded by an encoder of the channel image's own size and format, which
    // the session's may no longer be after a change of the receiver size.
    CORV_Snapshot snapshot(static_cast<int>(image.width), static_cast<int>(image.height),
                           static_cast<int>(image.format));
    // For the other formats a wish to mirror is ignored and the picture is encoded as it is.
    if (!mirror || !isRGB32Mirrorable(image.format))
        return snapshot.Encode(image.planes, image.strides, buffer, static_cast<unsigned>(length), v.sshot_width,
                               v.sshot_height);
    // Flipped into a copy, because the channel image goes on being shown. image.size includes the
    // row padding, so the copy can keep the same stride.
    orv::rtp::AlignedBytes mirrored;
    if (!mirrored.Reserve(image.size))
        return 0;
    CORV_ImageResize::HorizontalFlipRGB32(image.planes[0], mirrored.data(), image.strides[0],
                                          static_cast<int>(image.width), static_cast<int>(image.height));
    uint8_t* planes[3] = {mirrored.data(), nullptr, nullptr};
    int strides[3] = {image.strides[0], 0, 0};
    return snapshot.Encode(planes, strides, buffer, static_cast<unsigned>(length), v.sshot_width, v.sshot_height);
}

// ------------------------------------------------------------- tear-down

void CORV_JVEndPoint::freeVideoBuffers()
{
    // The lock is taken anew for each channel and released before the input lock is taken, so
    // render threads can get in between and the two locks are never held together here.
    for (unsigned c = 0; c < kChannels; ++c) {
        CORV_AutoLock lock(&m_videoOutputLock);
        m_channelImages[c].Free();
    }
    CORV_AutoLock lock(&m_videoInputLock);
    m_inputImage.Free();
    m_inputSourceFormat = ORV_IMG_NONE;
}
