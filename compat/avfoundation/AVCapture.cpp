/*
 * Maps pixel types to V4L2 formats and plane sizes, guards a device's configuration, gathers the
 * device list and runs the session's delivery thread. A caller takes the configuration lock, sets
 * format and durations, then gives the device to a session; the session's thread polls readFrame,
 * and the device calls back with a frame that goes on to the delegate. Configuration is shared
 * between caller and delivery thread under m_configuration. Input and delegate are set before
 * startRunning, and stopRunning joins the thread before the session's members go away.
 */
#include "AVCapture.h"

#include <linux/videodev2.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

struct PixelTypeEntry {
    uint32_t pixelType;
    uint32_t v4l2Format;
};

// Pixel types and the V4L2 formats with the same bytes in memory. The 32-bit
// types are named by their byte order: V4L2's ABGR32 is stored B, G, R, A.
constexpr PixelTypeEntry kPixelTypes[] = {
    {kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange, V4L2_PIX_FMT_NV12},
    {kCVPixelFormatType_420YpCbCr8BiPlanarFullRange, V4L2_PIX_FMT_NV12},
    {kCVPixelFormatType_420YpCbCr8Planar, V4L2_PIX_FMT_YUV420},
    {kCVPixelFormatType_422YpCbCr8, V4L2_PIX_FMT_UYVY},
    {kCVPixelFormatType_422YpCbCr8_yuvs, V4L2_PIX_FMT_YUYV},
    {kCVPixelFormatType_32BGRA, V4L2_PIX_FMT_ABGR32},
    {kCVPixelFormatType_32ABGR, V4L2_PIX_FMT_BGRA32},
    {kCVPixelFormatType_32RGBA, V4L2_PIX_FMT_RGBA32},
    {kCVPixelFormatType_32ARGB, V4L2_PIX_FMT_ARGB32},
};

} // namespace

uint32_t OrvV4L2FormatOfPixelType(uint32_t pixelType)
{
    for (const PixelTypeEntry& e : kPixelTypes) {
        if (e.pixelType == pixelType)
            return e.v4l2Format;
    }
    return 0;
}

uint32_t OrvPixelTypeOfV4L2Format(uint32_t v4l2Format)
{
    // The first entry wins: NV12 reads as video range.
    for (const PixelTypeEntry& e : kPixelTypes) {
        if (e.v4l2Format == v4l2Format)
            return e.pixelType;
    }
    return 0;
}

OrvPlaneLayout OrvPlaneLayoutOf(uint32_t pixelType, int width, int height)
{
    OrvPlaneLayout layout;
    if (width <= 0 || height <= 0)
        return layout;
    size_t w = size_t(width), h = size_t(height);
    // Chroma sizes round up so that an odd edge keeps its chroma sample: 5 x 3 gives cw 3 and ch
    // 2, so NV12 gets 3 rows of 5 bytes and 2 rows of 6.
    size_t cw = (w + 1) / 2, ch = (h + 1) / 2;
    switch (pixelType) {
    case kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange:
    case kCVPixelFormatType_420YpCbCr8BiPlanarFullRange:
        layout = {2, {w, 2 * cw, 0}, {h, ch, 0}};
        break;
    case kCVPixelFormatType_420YpCbCr8Planar:
        layout = {3, {w, cw, cw}, {h, ch, ch}};
        break;
    case kCVPixelFormatType_422YpCbCr8:
    case kCVPixelFormatType_422YpCbCr8_yuvs:
        layout = {1, {2 * w, 0, 0}, {h, 0, 0}};
        break;
    case kCVPixelFormatType_32BGRA:
    case kCVPixelFormatType_32ABGR:
    case kCVPixelFormatType_32RGBA:
    case kCVPixelFormatType_32ARGB:
        layout = {1, {4 * w, 0, 0}, {h, 0, 0}};
        break;
    default:
        break;
    }
    return layout;
}

// The mutex is held just for the check; m_locked carries the lock between calls, so a second
// caller gets false at once instead of waiting.
bool AVCaptureDevice::lockForConfiguration()
{
    std::lock_guard<std::mutex> guard(m_configuration);
    if (m_locked)
        return false;
    m_locked = true;
    return true;
}

void AVCaptureDevice::unlockForConfiguration()
{
    std::lock_guard<std::mutex> guard(m_configuration);
    m_locked = false;
}

bool AVCaptureDevice::setActiveFormat(const AVCaptureDeviceFormat& format)
{
    std::lock_guard<std::mutex> guard(m_configuration);
    // formats() is virtual and runs under m_configuration, which is not recursive: an override
    // that called activeFormat() would deadlock here.
    const auto& list = formats();
    bool listed = std::any_of(list.begin(), list.end(), [&](const AVCaptureDeviceFormat& f) {
        return f.mediaSubType == format.mediaSubType && f.width == format.width && f.height == format.height;
    });
    if (!m_locked || !listed)
        return false;
    m_active = format;
    return true;
}

bool AVCaptureDevice::setDuration(CMTime& target, CMTime duration)
{
    std::lock_guard<std::mutex> guard(m_configuration);
    // Zero and negative parts are refused, so a stored timescale of 0 keeps meaning that no
    // duration was set.
    if (!m_locked || duration.timescale <= 0 || duration.value <= 0)
        return false;
    target = duration;
    return true;
}

bool AVCaptureDevice::setActiveVideoMinFrameDuration(CMTime duration)
{
    return setDuration(m_minFrameDuration, duration);
}

bool AVCaptureDevice::setActiveVideoMaxFrameDuration(CMTime duration)
{
    return setDuration(m_maxFrameDuration, duration);
}

std::optional<AVCaptureDeviceFormat> AVCaptureDevice::activeFormat() const
{
    std::lock_guard<std::mutex> guard(m_configuration);
    return m_active;
}

CMTime AVCaptureDevice::activeVideoMinFrameDuration() const
{
    std::lock_guard<std::mutex> guard(m_configuration);
    return m_minFrameDuration;
}

CMTime AVCaptureDevice::activeVideoMaxFrameDuration() const
{
    std::lock_guard<std::mutex> guard(m_configuration);
    return m_maxFrameDuration;
}

std::vector<AVCaptureDeviceRef> OrvV4L2Devices();

namespace {

std::mutex g_testDevicesLock;
std::vector<AVCaptureDeviceRef> g_testDevices;

} // namespace

void OrvSetTestCaptureDevices(std::vector<AVCaptureDeviceRef> devices)
{
    std::lock_guard<std::mutex> guard(g_testDevicesLock);
    g_testDevices = std::move(devices);
}

std::vector<AVCaptureDeviceRef> AVCaptureDeviceDevicesWithMediaTypeVideo()
{
    std::vector<AVCaptureDeviceRef> devices = OrvV4L2Devices();
    const char* test = std::getenv("ORV_TEST_CAMERA_SOURCES");
    for (size_t at = 0; test && at <= std::strlen(test);) {
        // "pattern;raw:x" gives an item of 7 characters and moves at to 8. The last item pushes at
        // beyond the string's length, which ends the loop; an empty item matches neither kind.
        const char* end = std::strchr(test + at, ';');
        std::string item(test + at, end ? size_t(end - test) - at : std::strlen(test) - at);
        at += item.size() + 1;
        if (item == "pattern") {
            devices.push_back(OrvCreatePatternCamera());
        } else if (item.compare(0, 4, "raw:") == 0) {
            if (AVCaptureDeviceRef raw = OrvCreateRawFileCamera(item.substr(4)))
                devices.push_back(std::move(raw));
        }
    }
    std::lock_guard<std::mutex> guard(g_testDevicesLock);
    devices.insert(devices.end(), g_testDevices.begin(), g_testDevices.end());
    return devices;
}

AVCaptureSession::~AVCaptureSession()
{
    stopRunning();
}

void AVCaptureSession::addInput(const AVCaptureDeviceRef& device)
{
    if (canAddInput(device))
        m_device = device;
}

void AVCaptureSession::setSampleBufferDelegate(Delegate delegate)
{
    // The delivery thread reads m_delegate without a lock, so it may change only while no thread
    // exists.
    if (!isRunning())
        m_delegate = std::move(delegate);
}

void AVCaptureSession::startRunning()
{
    if (isRunning() || !m_device)
        return;
    // Cleared before the thread exists; after an earlier stop the flag is still true and the new
    // loop would end at once.
    m_stop = false;
    m_thread = std::thread([this] {
        while (!m_stop) {
            m_device->readFrame(
                [this](const CVPixelBuffer& frame) {
                    // Checked again because a stop may arrive while readFrame is waiting for this
                    // frame.
                    if (m_delegate && !m_stop)
                        m_delegate(frame);
                },
                100);
        }
        // Runs on the delivery thread after its last readFrame, so a device releases its buffers
        // where it used them.
        m_device->endFrames();
    });
}

void AVCaptureSession::stopRunning()
{
    if (!m_thread.joinable())
        return;
    // The flag must precede the join, or the loop would not end. The wait lasts until the current
    // readFrame returns.
    m_stop = true;
    m_thread.join();
}
