// The engine object's screen side: the screen image that the capture or the
// host puts, prepared for the session's screen sender; the screen receiver
// that a viewer runs; and both ends of remote control.
#include "JVEndPoint.h"

#include "CTunnel.h"
#include "JVImage.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr unsigned kLandscapeWidth = 1920;
constexpr unsigned kLandscapeHeight = 1080;
constexpr unsigned kBlockUnit = 100;  // block-coded screen codecs
constexpr unsigned kFrameUnit = 16;   // video screen codecs
constexpr int kScalerFlags = 1;
constexpr size_t kAlign = 64;

// The test relies on the packed ids being consecutive. The capture overload of PutInputScreenImage
// counts four bytes a pixel for whatever passes here.
bool isPackedScreenFormat(unsigned f) { return f >= ORV_IMG_ABGR && f <= ORV_IMG_RGBA; }

// Each id accepted here has a layout in layoutOf, so an allocation in prepareScreenInput cannot
// fail for want of one.
bool isHostScreenFormat(unsigned f)
{
    switch (f) {
    case 0: case 1: case 3: case 4: case 5: case 6: case 8: case 10: case 11: case 12: case 13: case 16:
        return true;
    default:
        return false;
    }
}

// Integer division drops the remainder, so unit - 1 is added first: 1080 becomes 1100 for a unit
// of 100 and 1088 for a unit of 16. Multiples of the unit, and 0, stay as they are.
unsigned roundUpTo(unsigned n, unsigned unit) { return (n + unit - 1) / unit * unit; }

// The sender's I420 image of the coded size: 64-byte-aligned strides, one
// block freed with std::free, black (Y 16, U and V 128).
bool allocScreenOutput(uint8_t** planes, int* strides, unsigned width, unsigned height)
{
    // A coded width of 2000 gives a luma stride of 2048 and a chroma stride of 1024 (1000 rounded
    // up).
    const size_t yStride = (size_t{width} + 63) & ~size_t{63};
    const size_t cStride = (size_t{width} / 2 + 63) & ~size_t{63};
    const size_t ySize = yStride * height;
    const size_t cSize = cStride * height;
    // std::aligned_alloc wants a size that is a multiple of the alignment, hence the rounding of
    // the total.
    auto* block = static_cast<uint8_t*>(std::aligned_alloc(kAlign, (ySize + cSize + kAlign - 1) / kAlign * kAlign));
    if (!block)
        return false;
    std::memset(block, 16, ySize);
    std::memset(block + ySize, 128, cSize);
    planes[0] = block;
    planes[1] = block + ySize;
    // cSize holds both chroma planes, U in the first half and V in the second. The split is exact
    // because the coded height is a multiple of 100 or 16 and so even.
    planes[2] = planes[1] + cStride * height / 2;
    strides[0] = static_cast<int>(yStride);
    strides[1] = strides[2] = static_cast<int>(cStride);
    return true;
}

} // namespace

// --------------------------------------------------------------- screen input

CORV_JVEndPoint::ScreenImageBlock::~ScreenImageBlock() { ORV_ImageFree(planes); }

// Both PutInputScreenImage overloads call this with m_screenInputLock held. The buffer is made
// again only when size or format changes; otherwise the call just tells whether there is one. The
// geometry is stored even after a failed allocation, so the same geometry then returns false
// without another attempt.
bool CORV_JVEndPoint::prepareScreenInput(unsigned width, unsigned height, unsigned format, const char* detail,
                                         long long value)
{
    if (width != m_screenImageWidth || height != m_screenImageHeight || format != m_screenImageFormat) {
        // ORV_SenderImageAlloc clears the plane pointers without freeing them, so the old block
        // has to go first or it would leak.
        ORV_ImageFree(m_screenImage.planes);
        m_screenImageSize = ORV_SenderImageAlloc(m_screenImage.planes, m_screenImageStrides, width, height, format);
        m_screenImageWidth = width;
        m_screenImageHeight = height;
        m_screenImageFormat = format;
        // A picture still waiting went with the old block. Without this reset OnReadScreenImage
        // would send the blank new one.
        m_newScreenImage = false;
        // A negative value asks for the stride of the new buffer in the log line; the overload
        // taking planes passes -1 for that.
        const long long shown = value < 0 ? m_screenImageStrides[0] : value;
        Messages().PutLogMessage("Screen sample from monitor :" + std::to_string(width) + "x" + std::to_string(height) +
                                     detail + std::to_string(shown) + "\n",
                                 1);
    }
    return m_screenImage.planes[0] != nullptr;
}

// Takes one tightly packed picture, copies it under the input lock and signals the screen event.
// The caller's memory is not referred to after the return.
void CORV_JVEndPoint::PutInputScreenImage(const unsigned char* data, int length, unsigned width, unsigned height,
                                          unsigned format)
{
    CORV_AutoLock lock(&m_screenInputLock);
    if (!isPackedScreenFormat(format))
        return;
    // The buffer is prepared before data is looked at, so a call without pixels still adopts a new
    // geometry.
    if (!prepareScreenInput(width, height, format, ", len :", length) || !data)
        return;
    // The capture's length bounds what is read of it.
    const uint64_t needed = uint64_t{width} * height * 4;
    // A 1920x1080 picture needs 8294400 bytes. The negative test must come first, since the cast
    // would turn a negative length into a huge one that passes.
    if (length < 0 || static_cast<uint64_t>(length) < needed)
        return;
    // One-element arrays are enough: for a packed format ORV_CopyImage reads only the first plane
    // and stride.
    const uint8_t* planes[1] = {data};
    const int strides[1] = {static_cast<int>(4 * width)};
    ORV_PackImage(planes, strides, width, height, format, m_screenImage.planes[0]);
    m_newScreenImage = true;
    m_screenEvent.Set();
}

void CORV_JVEndPoint::PutInputScreenImage(unsigned char** planes, int* strides, unsigned width, unsigned height,
                                          unsigned format, bool fullRange)
{
    CORV_AutoLock lock(&m_screenInputLock);
    if (!isHostScreenFormat(format))
        return;
    // Set on each put and not only with a new buffer, so a source that changes its range at the
    // same size is still converted correctly.
    m_screenScaler.srcFullRange = fullRange;
    if (!prepareScreenInput(width, height, format, ", stride :", -1) || !planes || !planes[0] || !strides)
        return;
    ORV_PackImage(planes, strides, width, height, format, m_screenImage.planes[0]);
    m_newScreenImage = true;
    m_screenEvent.Set();
}

// Gives the size at which a screen picture is sent. Larger pictures are fitted into 1920x1080, or
// 1080x1920 when upright; smaller ones are never enlarged.
void CORV_JVEndPoint::ScreenTargetSize(unsigned width, unsigned height, unsigned& tw, unsigned& th)
{
    tw = width;
    th = height;
    // The ratio below would divide by zero.
    if (height == 0)
        return;
    // A square picture has ratio 1 and counts as landscape.
    const bool landscape = static_cast<float>(width) / static_cast<float>(height) >= 1.0f;
    const unsigned maxW = landscape ? kLandscapeWidth : kLandscapeHeight;
    const unsigned maxH = landscape ? kLandscapeHeight : kLandscapeWidth;
    // 1280x720 leaves here unchanged, while 2560x1440 goes on to be fitted.
    if (width <= maxW && height <= maxH)
        return;
    ORV_RECT r;
    CORV_ImageResize::GetAspectRatioRect(static_cast<float>(width), static_cast<float>(height),
                                         static_cast<float>(maxW), static_cast<float>(maxH), r);
    // Only the extent of the fitted rectangle matters; its position is dropped because the
    // sender's image starts at its own origin.
    tw = static_cast<unsigned>(r.right - r.left);
    th = static_cast<unsigned>(r.bottom - r.top);
}

// Converts the waiting picture to I420 for the sender. The caller keeps planes and coded size
// between calls, and this method replaces the block when they no longer fit. It returns false when
// nothing new is waiting or a step fails.
bool CORV_JVEndPoint::OnReadScreenImage(uint8_t** planes, int* strides, unsigned& codedWidth, unsigned& codedHeight,
                                        unsigned& width, unsigned& height, unsigned& format)
{
    CORV_AutoLock lock(&m_screenInputLock);
    if (!m_screenImage.planes[0] || m_screenImageSize == 0 || !m_newScreenImage)
        return false;
    const ORV_ConfigValues v = Configuration().GetValues();
    // Codec ids below 3 need coded sides in steps of 100, the others in steps of 16: 1280x720 is
    // coded as 1300x800 or as 1280x720.
    const unsigned unit = v.ss_codec < 3 ? kBlockUnit : kFrameUnit;
    unsigned tw = 0, th = 0;
    ScreenTargetSize(m_screenImageWidth, m_screenImageHeight, tw, th);
    if (!m_screenScaler.Init(static_cast<int>(m_screenImageWidth), static_cast<int>(m_screenImageHeight),
                             static_cast<int>(m_screenImageFormat), static_cast<int>(tw), static_cast<int>(th),
                             ORV_IMG_I420, kScalerFlags))
        return false;
    m_screenScaler.verticalFlip = v.image_vflip;
    const unsigned cw = roundUpTo(tw, unit), ch = roundUpTo(th, unit);
    // The caller's block is reused as long as coded size and format match, which saves an
    // allocation and a fill per picture.
    if (!planes[0] || codedWidth != cw || codedHeight != ch || format != ORV_IMG_I420) {
        std::free(planes[0]);
        planes[0] = planes[1] = planes[2] = nullptr;
        // Cleared before the allocation, so that a failure leaves null planes with a zero size and
        // the next call allocates again.
        codedWidth = codedHeight = 0;
        if (!allocScreenOutput(planes, strides, cw, ch))
            return false;
    }
    codedWidth = cw;
    codedHeight = ch;
    // The caller gets two sizes: the coded one describes the buffer, this one the part of it that
    // the picture fills.
    width = tw;
    height = th;
    format = ORV_IMG_I420;
    m_screenScaler.Resize(m_screenImage.planes, m_screenImageStrides, planes, strides);
    // Cleared only after the conversion. The earlier failure returns leave the flag set, so the
    // next read tries the same picture again.
    m_newScreenImage = false;
    return true;
}

// ------------------------------------------------------------ screen viewing

bool CORV_JVEndPoint::RunScreenReceiver()
{
    {
        // The old receiver is destroyed before the new one is set up, as both may be configured
        // for the same local port.
        CORV_AutoLock lock(&m_screenReceiverLock);
        m_screenReceiver.reset();
    }
    CORV_AutoLock lock(&m_screenReceiverLock);
    const ORV_ConfigValues v = Configuration().GetValues();
    auto receiver = std::make_unique<CORV_ScreenSharing>(false);
    receiver->SetSourceAddress(v.r_source_address.c_str());
    // Bound where the session's other receivers are.
    receiver->SetLocalAddress(v.r_local_address.c_str());
    receiver->localPort = static_cast<unsigned>(v.ss_local_port);
    receiver->frameRate = ScreenFrameRate(v.sr_fps);
    receiver->verticalFlip = v.image_vflip;
    // With no format configured the receiver keeps its own default.
    if (v.sr_image_fourcc != ORV_IMG_NONE)
        receiver->outputImageFormat = static_cast<unsigned>(v.sr_image_fourcc);
    receiver->socketStackFactory = socketStackFactory(GetTunnel());
    // On failure the half-made receiver dies with this scope and m_screenReceiver stays empty, so
    // the getters below behave as if none had been started.
    if (receiver->Init() != 0) {
        Messages().PutErrorMessage("Screen receiver creation error.");
        return false;
    }
    receiver->Run();
    m_screenReceiver = std::move(receiver);
    return true;
}

void CORV_JVEndPoint::StopScreenReceiver()
{
    CORV_AutoLock lock(&m_screenReceiverLock);
    m_screenReceiver.reset();
}

// Without a receiver x and y keep the caller's values, so the caller should set them beforehand.
void CORV_JVEndPoint::GetScreenMousePosition(unsigned short& x, unsigned short& y)
{
    CORV_AutoLock lock(&m_screenReceiverLock);
    if (m_screenReceiver)
        m_screenReceiver->GetMousePosition(x, y);
}

// The lock is held through the copy, so StopScreenReceiver cannot destroy the receiver in the
// middle of it.
bool CORV_JVEndPoint::GetScreenImage(unsigned char** planes, int* strides, unsigned& width, unsigned& height,
                                     unsigned& format)
{
    CORV_AutoLock lock(&m_screenReceiverLock);
    return m_screenReceiver && m_screenReceiver->GetScreenImage(planes, strides, width, height, format);
}

// ------------------------------------------------------------ remote control

std::unique_ptr<CORV_RemoteControl> CORV_JVEndPoint::makeRemoteControl(bool sending)
{
    const ORV_ConfigValues v = Configuration().GetValues();
    auto channel = std::make_unique<CORV_RemoteControl>(sending);
    channel->SetDestinationAddress(v.ss_rc_dest_addr.c_str());
    channel->SetLocalAddress(v.ss_rc_local_addr.c_str());
    channel->SetPort(v.ss_rc_base_port);
    channel->SetSocketStackFactory(socketStackFactory(GetTunnel()));
    CORV_AutoLock lock(&m_remoteControlLock);
    channel->SetSink(m_remoteControlSink);
    return channel;
}

bool CORV_JVEndPoint::RunRemoteControlSender()
{
    // Made before the lock is taken, because makeRemoteControl takes m_remoteControlLock itself to
    // read the sink.
    auto sender = makeRemoteControl(true);
    CORV_AutoLock lock(&m_remoteControlLock);
    m_remoteControlSender.reset();
    const bool ok = sender->Run();
    // Kept even when Run failed; it stays until the next start or stop.
    m_remoteControlSender = std::move(sender);
    return ok;
}

void CORV_JVEndPoint::StopRemoteControlSender()
{
    CORV_AutoLock lock(&m_remoteControlLock);
    m_remoteControlSender.reset();
}

// Failure is reported only as an error message here, where the sender's start returns it.
void CORV_JVEndPoint::RunRemoteControlReceiver()
{
    m_remoteControlReceiver.reset();
    auto receiver = makeRemoteControl(false);
    if (!receiver->Run())
        Messages().PutErrorMessage("Remote control receiver creation error.");
    m_remoteControlReceiver = std::move(receiver);
}

void CORV_JVEndPoint::StopRemoteControlReceiver() { m_remoteControlReceiver.reset(); }

// A channel is given the sink when makeRemoteControl builds it, so the sink has to be set before a
// channel is started; one already running is not told of the change.
void CORV_JVEndPoint::SetRemoteControlSink(std::shared_ptr<IORV_ScreenSharing> sink)
{
    CORV_AutoLock lock(&m_remoteControlLock);
    m_remoteControlSink = std::move(sink);
}

// Returns false when no sender exists. Holding the lock keeps the sender alive for the length of
// the call.
bool CORV_JVEndPoint::SendRemoteControlEvent(const ORV_RemoteControlStatus* record)
{
    CORV_AutoLock lock(&m_remoteControlLock);
    return m_remoteControlSender && m_remoteControlSender->SendRemoteControlEvent(record);
}

// Each stop only resets an owner that may already be empty, so this can be called whatever is
// running, and more than once.
void CORV_JVEndPoint::stopScreenFeatures()
{
    StopRemoteControlSender();
    StopRemoteControlReceiver();
    StopScreenReceiver();
}
