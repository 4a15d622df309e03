/*
 * Opens a camera, hands each frame to a local preview and to an endpoint for sending, and keeps at
 * most one camera running for the process. CORV_VideoCapture::Start builds a VideoCaptureThread,
 * which picks a camera format and starts the session; frames then come to captureOutput on the
 * session's own thread. There the preview gets a scaled copy, while the endpoint gets the camera's
 * planes as they are. The running delegate is a static behind two locks, taken in the order
 * vc_lock, then delegate_lock. Stop must end the session before the buffers its frames use are
 * freed.
 */
#include "VideoCapture.h"

#include "ImageResize.h"
#include "JVConnection.h"
#include "JVImage.h"

#include <chrono>
#include <cstdio>
#include <iostream>

namespace {

struct ChromaEntry {
    uint32_t pixelType;
    unsigned imageFormat;
};

// The pixel types the camera accepts and their image-format ids.
constexpr ChromaEntry qtchroma_to_fourcc[] = {
    {kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange, ORV_IMG_NV12},
    {kCVPixelFormatType_420YpCbCr8Planar, ORV_IMG_I420},
    {kCVPixelFormatType_422YpCbCr8, ORV_IMG_UYVY},
    {kCVPixelFormatType_422YpCbCr8_yuvs, ORV_IMG_YUYV},
    {kCVPixelFormatType_32BGRA, ORV_IMG_BGRA},
    {kCVPixelFormatType_32ABGR, ORV_IMG_ABGR},
    {kCVPixelFormatType_32RGBA, ORV_IMG_RGBA},
    {kCVPixelFormatType_32ARGB, ORV_IMG_ARGB},
};

constexpr const char* kNoDevice = "No video capture device was found, please check your connectors and drivers.";
constexpr const char* kDeviceError = "Error in video device, please check your connectors and drivers.";
constexpr const char* kFramerateError = "Setting camera framerate error.";
constexpr int kFastBilinear = 1;

// The four-character code as text; the type numbered 32 has none.
std::string fourccText(uint32_t type)
{
    // Four spaces make 0x20202020, so a smaller number cannot be four printable characters and is
    // written in digits: 32 gives "32".
    if (type < 0x20202020u)
        return std::to_string(type);
    // The highest byte comes first: 0x42475241 gives "BGRA".
    return {char(type >> 24), char(type >> 16), char(type >> 8), char(type)};
}

// Counts from its construction, on the steady clock, so a change of the system time does not bend
// it. The times setupCaptureSession prints are therefore totals since its start, not the length of
// each step.
class Stopwatch {
public:
    long long ms() const
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_start)
            .count();
    }

private:
    std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
};

} // namespace

// A type missing from the table gives ORV_IMG_NONE, which setupCaptureSession takes as a format to
// pass over.
unsigned fourcc_from_qtchroma(uint32_t pixelType)
{
    for (const ChromaEntry& entry : qtchroma_to_fourcc) {
        if (entry.pixelType == pixelType)
            return entry.imageFormat;
    }
    return ORV_IMG_NONE;
}

// ---------------------------------------------------------------- delegate

VideoCaptureThread::VideoCaptureThread(std::shared_ptr<CORV_EndPointBase> endpoint, unsigned cameraIndex,
                                       IORV_VideoRender2* preview)
    : m_ep(std::move(endpoint)), m_iVideoRender(preview), m_cameraIndex(cameraIndex)
{
    // The endpoint must not be null here; CORV_VideoCapture::Start turns a null one away before it
    // gets this far.
    m_height = m_ep->GetPropertyAsInt("r_image_height");
    m_width = m_ep->GetPropertyAsInt("r_image_width");
    m_fps = m_ep->GetPropertyAsInt("r_image_fps");
    // A rate of 0 would divide by zero below. With the 20 put in its place the period is 50 ms; a
    // rate of 30 gives 33, rounded down.
    if (m_fps < 1)
        m_fps = 20;
    m_framePeriod = 1000 / m_fps;
}

VideoCaptureThread::~VideoCaptureThread()
{
    Stop();
}

void VideoCaptureThread::log(const std::string& text, int level)
{
    m_ep->Messages().PutLogMessage(text, level);
}

// The session stays local until it is configured, so an early return drops it. The result is
// whether the session runs in the end: a format or rate the device refuses is logged but does not
// fail the setup.
bool VideoCaptureThread::setupCaptureSession()
{
    Stopwatch clock;
    std::cout << "Video setupCaptureSession" << std::endl;
    auto session = std::make_unique<AVCaptureSession>();

    std::vector<AVCaptureDeviceRef> devices = AVCaptureDeviceDevicesWithMediaTypeVideo();
    // Also catches an empty list, since index 0 is not below a size of 0.
    if (m_cameraIndex >= devices.size()) {
        log(kNoDevice, 5);
        return false;
    }
    AVCaptureDeviceRef device = devices[m_cameraIndex];
    if (session->canAddInput(device))
        session->addInput(device);
    else
        log(kDeviceError, 5);

    std::cout << "Camera formats : " << clock.ms() << std::endl;
    const AVCaptureDeviceFormat* chosen = nullptr;
    const AVFrameRateRange* range = nullptr;
    for (const AVCaptureDeviceFormat& format : device->formats()) {
        if (fourcc_from_qtchroma(format.mediaSubType) == ORV_IMG_NONE)
            continue;
        std::cout << fourccText(format.mediaSubType) << " - " << format.width << " x " << format.height << std::endl;
        // The first format large enough both ways wins, not the closest: asked for 640 x 480, a
        // 1280 x 720 listed earlier is taken. If none is large enough, chosen stays null and the
        // device keeps the format it has.
        if (format.width >= m_width && format.height >= m_height) {
            chosen = &format;
            for (const AVFrameRateRange& r : format.videoSupportedFrameRateRanges) {
                if (r.maxFrameRate > 0) {
                    range = &r;
                    break;
                }
            }
            break;
        }
    }

    std::cout << "lockForConfiguration : " << clock.ms() << "ms" << std::endl;
    if (device->lockForConfiguration()) {
        bool applied = true;
        if (chosen) {
            // The shortest duration of the range is its fastest rate; m_fps counts only when the
            // format lists no usable range, 20 giving 1/20 s. Setting the least and the greatest
            // duration alike pins the rate.
            CMTime duration = range ? range->minFrameDuration : CMTimeMake(1, m_fps);
            applied = device->setActiveFormat(*chosen) && device->setActiveVideoMinFrameDuration(duration)
                && device->setActiveVideoMaxFrameDuration(duration);
        }
        if (!applied) {
            log(kFramerateError, 1);
            chosen = nullptr;
        }
        device->unlockForConfiguration();
    }
    std::cout << "unlockForConfiguration : " << clock.ms() << "ms" << std::endl;

    // The delivery thread is the session's own ("VideoDataOutputQueue").
    session->setSampleBufferDelegate([this](const CVPixelBuffer& frame) { captureOutput(frame); });
    std::cout << "AVCaptureSession addOutput:captureOutput : " << clock.ms() << "ms" << std::endl;

    m_cameraName = device->localizedName();
    m_device = device;
    m_session = std::move(session);
    // Frames may arrive on the delivery thread from here on, before Start has published this
    // object. The delegate holds a bare pointer to it, so the object must outlive the running
    // session; the destructor sees to that through Stop.
    m_session->startRunning();
    return m_session->isRunning();
}

// The session goes first: captureOutput uses the scaler and the preview planes without a lock, so
// they may be freed only once frames have ended. A second call, as from the destructor, finds
// nothing left to release.
void VideoCaptureThread::Stop()
{
    if (m_session)
        m_session->stopRunning();
    m_session.reset();
    m_device.reset();
    m_resizer.reset();
    freePreview();
}

// The first plane tells whether there is an image to free. Clearing the pointers afterwards keeps
// a repeated call from freeing it twice.
void VideoCaptureThread::freePreview()
{
    if (m_preview[0])
        ORV_ImageFree(m_preview);
    for (int i = 0; i < 3; ++i) {
        m_preview[i] = nullptr;
        m_previewStride[i] = 0;
    }
    m_previewSize = 0;
}

// The pixel type sets how many planes must be there: a biplanar frame with one plane is refused,
// as is a null plane or a type not listed. On false, planes may be partly filled and must not be
// used.
bool VideoCaptureThread::extractPlanes(const CVPixelBuffer& frame, Planes& planes)
{
    int count = 0;
    switch (frame.pixelType) {
    case kCVPixelFormatType_420YpCbCr8Planar:
        count = 3;
        break;
    case kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange:
    case kCVPixelFormatType_420YpCbCr8BiPlanarFullRange:
        count = 2;
        break;
    case kCVPixelFormatType_422YpCbCr8:
    case kCVPixelFormatType_32BGRA:
    case kCVPixelFormatType_422YpCbCr8_yuvs:
        count = 1;
        break;
    default:
        return false;
    }
    if (frame.planeCount < count)
        return false;
    for (int i = 0; i < count; ++i) {
        if (!frame.planes[i])
            return false;
        // The engine's image calls take mutable planes; none writes a source.
        planes.data[i] = const_cast<unsigned char*>(frame.planes[i]);
        planes.stride[i] = int(frame.bytesPerRow[i]);
    }
    return true;
}

// A frame refused here is neither shown nor sent, and does not renew last_camera_image either.
void VideoCaptureThread::captureOutput(const CVPixelBuffer& frame)
{
    Planes planes;
    if (frame.width <= 0 || frame.height <= 0 || !extractPlanes(frame, planes))
        return;
    previewSampleBuffer(planes, frame.width, frame.height, frame.pixelType);
    captureSampleBuffer(planes, frame.width, frame.height, frame.pixelType);
}

// The scaler and its target image are built on the first frame and kept while size and formats
// stay the same. The target format is read for each frame, so a changed property takes effect on
// the next one.
void VideoCaptureThread::previewSampleBuffer(const Planes& planes, int width, int height, uint32_t pixelType)
{
    unsigned format = fourcc_from_qtchroma(pixelType);
    unsigned target = unsigned(m_ep->GetPropertyAsInt("r_image_fourcc"));
    // A frame of another size or format, or another target, needs a scaler
    // of its own: the old one would read past the frame.
    if (m_resizer
        && (m_resizerWidth != width || m_resizerHeight != height || m_resizerFormat != format
            || m_previewFormat != target)) {
        m_resizer.reset();
        freePreview();
    }
    if (!m_resizer) {
        auto resizer = std::make_unique<CORV_ImageResize>(ORV_RESIZE_CROP);
        if (!resizer->Init(width, height, int(format), m_width, m_height, int(target), kFastBilinear))
            return;
        m_previewSize = ORV_SenderImageAlloc(m_preview, m_previewStride, unsigned(m_width), unsigned(m_height), target);
        if (m_previewSize == 0) {
            freePreview();
            return;
        }
        // Stored only after both steps worked, so a scaler in place means the preview image is
        // there too. After a failure the next frame tries again.
        m_resizer = std::move(resizer);
        m_resizerWidth = width;
        m_resizerHeight = height;
        m_resizerFormat = format;
        m_previewFormat = target;
    }
    if (!m_iVideoRender)
        return;
    int strides[3] = {planes.stride[0], planes.stride[1], planes.stride[2]};
    m_resizer->Resize(planes.data, strides, m_preview, m_previewStride);
    // Only 32-bit targets are mirrored, and only in the preview's copy: the frame sent on keeps
    // the camera's orientation.
    if (m_previewHorizontalFlip && (target == ORV_IMG_RGBA || target == ORV_IMG_BGRA))
        CORV_ImageResize::HorizontalFlipRGB32(m_preview[0], m_previewStride[0], m_width, m_height);
    // Loaded once, so the function tested is the one called even if another thread changes it in
    // between.
    if (ORV_VideoRenderFunction render = m_iVideoRender->OnRender.load())
        render(0, m_preview, m_previewStride, m_width, m_height, int(target));
}

// Muting stops the sending but not the timestamp, which thus tells that the camera delivers, not
// that anything is sent. The bitrate property is read again for each frame sent, so a change needs
// no restart.
void VideoCaptureThread::captureSampleBuffer(const Planes& planes, int width, int height, uint32_t pixelType)
{
    if (m_ep && m_enabled) {
        if (auto* session = dynamic_cast<CORV_JVConnection*>(m_ep.get()))
            session->SetVideoSenderBitrate(unsigned(m_ep->GetPropertyAsInt("s_bitrate")));
        unsigned char* data[3] = {planes.data[0], planes.data[1], planes.data[2]};
        int strides[3] = {planes.stride[0], planes.stride[1], planes.stride[2]};
        m_ep->PutInputVideoImage(data, strides, unsigned(width), unsigned(height), fourcc_from_qtchroma(pixelType));
    }
    CORV_VideoCapture::last_camera_image = CORV_Time::GetTimestamp();
}

// ------------------------------------------------------------------ camera

std::unique_ptr<VideoCaptureThread> CORV_VideoCapture::pVideoCaptureThread;
// vc_lock keeps Start and Stop apart for their whole length; delegate_lock guards the pointer and
// is held only briefly. Both are static, like the delegate, so all objects of the class share one
// camera.
CORV_CriticalSection CORV_VideoCapture::vc_lock;
CORV_CriticalSection CORV_VideoCapture::delegate_lock;
std::atomic<long long> CORV_VideoCapture::last_camera_image{0};

CORV_VideoCapture::CORV_VideoCapture(std::shared_ptr<CORV_EndPointBase> endpoint, IORV_VideoRender2* preview)
    : m_endpoint(std::move(endpoint)), m_preview(preview)
{
}

CORV_VideoCapture::~CORV_VideoCapture()
{
    Stop();
}

// With a camera already running this returns true and leaves it as it is, whatever index is asked
// for.
bool CORV_VideoCapture::Start(unsigned cameraIndex)
{
    CORV_AutoLock guard(&vc_lock);
    if (IsRunning())
        return true;
    if (!m_endpoint)
        return false;
    m_height = unsigned(m_endpoint->GetPropertyAsInt("r_image_height"));
    m_width = unsigned(m_endpoint->GetPropertyAsInt("r_image_width"));
    m_fps = unsigned(m_endpoint->GetPropertyAsInt("r_image_fps"));
    auto delegate = std::make_unique<VideoCaptureThread>(m_endpoint, cameraIndex, m_preview);
    // Set before the session starts, so that the first frame is already mirrored as asked.
    delegate->SetPreviewHFlip(previewMirror);
    if (!delegate->setupCaptureSession())
        return false; // the delegate and whatever it opened go here
    // Taken only now, so IsRunning, SetMute and the like do not wait while the camera opens.
    CORV_AutoLock pointer(&delegate_lock);
    m_cameraName = delegate->getCameraName();
    pVideoCaptureThread = std::move(delegate);
    return true;
}

void CORV_VideoCapture::Stop()
{
    CORV_AutoLock guard(&vc_lock);
    std::unique_ptr<VideoCaptureThread> delegate;
    {
        CORV_AutoLock pointer(&delegate_lock);
        // Moving the pointer out leaves null, so IsRunning turns false at once. The session is
        // then stopped without delegate_lock, which leaves the short calls free, while vc_lock
        // still holds back a new Start until the device is released.
        delegate = std::move(pVideoCaptureThread);
    }
    if (delegate)
        delegate->Stop();
}

// Reaches only a running camera; unlike the mirror setting, it is not kept here for a later Start.
void CORV_VideoCapture::SetMute(bool mute)
{
    CORV_AutoLock guard(&delegate_lock);
    if (pVideoCaptureThread)
        pVideoCaptureThread->SetEnable(!mute);
}

bool CORV_VideoCapture::IsRunning()
{
    CORV_AutoLock guard(&delegate_lock);
    return pVideoCaptureThread != nullptr;
}

// Kept for the next Start as well as passed to a running camera.
void CORV_VideoCapture::SetMirror(bool mirror)
{
    CORV_AutoLock guard(&delegate_lock);
    previewMirror = mirror;
    if (pVideoCaptureThread)
        pVideoCaptureThread->SetPreviewHFlip(mirror);
}

std::string CORV_VideoCapture::GetDeviceName()
{
    CORV_AutoLock guard(&delegate_lock);
    return m_cameraName;
}

// The caller must provide ten strings, all of which are cleared first. With 12 devices, 12 are
// printed but 10 are stored and returned. A name's position is the index Start takes, as long as
// the device list stays the same.
int CORV_VideoCapture::GetVideoDeviceList(std::string* names)
{
    for (int i = 0; i < 10; ++i)
        names[i].clear();
    std::vector<AVCaptureDeviceRef> devices = AVCaptureDeviceDevicesWithMediaTypeVideo();
    // The device list goes to the system log: standard error here.
    std::fprintf(stderr, "Video devices:\n");
    int count = 0;
    for (size_t i = 0; i < devices.size(); ++i) {
        std::string name = devices[i]->localizedName();
        std::fprintf(stderr, "%d - %s\n", int(i), name.c_str());
        if (count < 10)
            names[count++] = name;
    }
    return count;
}

// Gives 0 until the first frame; Stop does not reset it, so it then keeps the time of the last
// one.
long long CORV_VideoCapture::GetLastImageTS()
{
    return last_camera_image;
}
