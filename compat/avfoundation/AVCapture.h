// The camera calls the video capture makes: devices with their formats and
// frame-rate ranges, the configuration lock, the active format and frame
// duration, and a session that hands each frame (planes, strides, size and
// pixel type) to one delegate on one serial delivery thread.
//
// What differs from the platform these calls come from:
// - Devices are Video4Linux2 capture nodes (/dev/video*), listed by name,
//   streamed through memory-mapped buffers; the active format and the
//   minimum frame duration are applied when the frames start. No such device
//   exists where the tests run: that path is exercised on machines with a
//   camera only.
// - Test sources are listed after them only when the environment variable
//   ORV_TEST_CAMERA_SOURCES names them, items separated by ";": "pattern"
//   (a synthetic pattern that carries a frame counter) and
//   "raw:<four-character code>:<width>x<height>:<path>" (the raw frames of a
//   file, as FFmpeg writes them with -f rawvideo, played in a loop). A
//   user's machine lists only its V4L2 devices.
// - Pixel types are the four-character codes, as the Video4Linux2 formats of
//   the same memory layout: "420v"/"420f" NV12, "y420" YUV420, "2vuy" UYVY,
//   "yuvs" YUYV, "BGRA", "ABGR", "RGBA" and the type numbered 32 (A, R, G, B)
//   by their byte order in memory.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

constexpr uint32_t OrvFourCC(char a, char b, char c, char d)
{
    return uint32_t(uint8_t(a)) << 24 | uint32_t(uint8_t(b)) << 16 | uint32_t(uint8_t(c)) << 8 | uint8_t(d);
}

constexpr uint32_t kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange = OrvFourCC('4', '2', '0', 'v');
constexpr uint32_t kCVPixelFormatType_420YpCbCr8BiPlanarFullRange = OrvFourCC('4', '2', '0', 'f');
constexpr uint32_t kCVPixelFormatType_420YpCbCr8Planar = OrvFourCC('y', '4', '2', '0');
constexpr uint32_t kCVPixelFormatType_422YpCbCr8 = OrvFourCC('2', 'v', 'u', 'y');
constexpr uint32_t kCVPixelFormatType_422YpCbCr8_yuvs = OrvFourCC('y', 'u', 'v', 's');
constexpr uint32_t kCVPixelFormatType_32BGRA = OrvFourCC('B', 'G', 'R', 'A');
constexpr uint32_t kCVPixelFormatType_32ABGR = OrvFourCC('A', 'B', 'G', 'R');
constexpr uint32_t kCVPixelFormatType_32RGBA = OrvFourCC('R', 'G', 'B', 'A');
constexpr uint32_t kCVPixelFormatType_32ARGB = 32;

// The Video4Linux2 pixel format of a pixel type, and back; 0 for none.
uint32_t OrvV4L2FormatOfPixelType(uint32_t pixelType);
uint32_t OrvPixelTypeOfV4L2Format(uint32_t v4l2Format);

// The planes of a frame of a pixel type: their number, bytes per row and
// rows; 0 planes for an unknown type.
struct OrvPlaneLayout {
    int planes = 0;
    size_t stride[3] = {0, 0, 0};
    size_t rows[3] = {0, 0, 0};
};
OrvPlaneLayout OrvPlaneLayoutOf(uint32_t pixelType, int width, int height);

struct CMTime {
    int64_t value = 0;
    int32_t timescale = 0; // 0: invalid
};
inline CMTime CMTimeMake(int64_t value, int32_t timescale)
{
    return CMTime{value, timescale};
}

struct AVFrameRateRange {
    double minFrameRate = 0;
    double maxFrameRate = 0;
    CMTime minFrameDuration; // 1 / maxFrameRate
    CMTime maxFrameDuration; // 1 / minFrameRate
};

struct AVCaptureDeviceFormat {
    uint32_t mediaSubType = 0; // pixel type
    int32_t width = 0;
    int32_t height = 0;
    std::vector<AVFrameRateRange> videoSupportedFrameRateRanges;
};

// One frame as the delegate receives it; the planes are valid during the call.
struct CVPixelBuffer {
    uint32_t pixelType = 0;
    int32_t width = 0;
    int32_t height = 0;
    int planeCount = 0;
    const uint8_t* planes[3] = {nullptr, nullptr, nullptr};
    size_t bytesPerRow[3] = {0, 0, 0};
};

// A camera. The configuration (active format, frame durations) changes only
// between lockForConfiguration and unlockForConfiguration.
class AVCaptureDevice {
public:
    virtual ~AVCaptureDevice() = default;
    virtual std::string localizedName() const = 0;
    virtual const std::vector<AVCaptureDeviceFormat>& formats() const = 0;

    bool lockForConfiguration();
    void unlockForConfiguration();
    // False (nothing changed) without the configuration lock, or for a format
    // the device does not list.
    bool setActiveFormat(const AVCaptureDeviceFormat& format);
    bool setActiveVideoMinFrameDuration(CMTime duration);
    bool setActiveVideoMaxFrameDuration(CMTime duration);
    std::optional<AVCaptureDeviceFormat> activeFormat() const;
    CMTime activeVideoMinFrameDuration() const;
    CMTime activeVideoMaxFrameDuration() const;

    // The next frame in the active format, waiting at most timeoutMs;
    // false when none came. Called by the session's delivery thread only.
    virtual bool readFrame(const std::function<void(const CVPixelBuffer&)>& deliver, int timeoutMs) = 0;
    // The session stopped: release what the frames held.
    virtual void endFrames() {}

protected:
    // A valid duration into target, under the configuration lock only.
    bool setDuration(CMTime& target, CMTime duration);

    mutable std::mutex m_configuration;
    bool m_locked = false;
    std::optional<AVCaptureDeviceFormat> m_active;
    CMTime m_minFrameDuration;
    CMTime m_maxFrameDuration;
};

using AVCaptureDeviceRef = std::shared_ptr<AVCaptureDevice>;

// The video devices in order: V4L2 nodes, then the test sources when enabled.
std::vector<AVCaptureDeviceRef> AVCaptureDeviceDevicesWithMediaTypeVideo();

// Sources a test builds in its own process (scripted formats, raw frames that
// FFmpeg wrote), listed after every other device; an empty list removes them.
void OrvSetTestCaptureDevices(std::vector<AVCaptureDeviceRef> devices);

// The synthetic pattern source (a test source): 320 x 240, 640 x 480 and
// 1280 x 720 in "2vuy", then 640 x 480 in "420v", each at 1 to 30 frames a
// second. Each frame's first luma row carries the frame number, bit 31
// first, one bit per 8 samples (235 for 1, 16 for 0); the rest is a fixed
// colour pattern.
AVCaptureDeviceRef OrvCreatePatternCamera();
// The frame number a pattern frame carries (its first plane's first row).
uint32_t OrvPatternFrameNumber(const CVPixelBuffer& frame);

// The raw-frame source (a test source) of "<four-character code>:<width>x
// <height>:<path>": one format of that type and size at 1 to 30 frames a
// second; null when the text or the file (no whole frame, or above 512 MiB)
// does not fit.
AVCaptureDeviceRef OrvCreateRawFileCamera(const std::string& spec);

// A capture session over one device that hands its frames to a delegate on
// one serial thread of its own.
class AVCaptureSession {
public:
    using Delegate = std::function<void(const CVPixelBuffer&)>;
    AVCaptureSession() = default;
    ~AVCaptureSession();
    AVCaptureSession(const AVCaptureSession&) = delete;
    AVCaptureSession& operator=(const AVCaptureSession&) = delete;

    bool canAddInput(const AVCaptureDeviceRef& device) const { return device && !m_device; }
    void addInput(const AVCaptureDeviceRef& device);
    void setSampleBufferDelegate(Delegate delegate);
    void startRunning();
    // Returns once the delegate is not running and will not be called again;
    // never called from the delegate itself.
    void stopRunning();
    bool isRunning() const { return m_thread.joinable(); }

private:
    AVCaptureDeviceRef m_device;
    Delegate m_delegate;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
};
