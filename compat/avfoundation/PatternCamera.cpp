// The synthetic test camera: a fixed colour pattern with a frame counter.
#include "AVCapture.h"
#include "FramePacer.h"

namespace {

// The two levels are the ends of video-range luma, far enough apart for OrvPatternFrameNumber to
// split them at 128.
constexpr uint8_t kBitOne = 235;
constexpr uint8_t kBitZero = 16;
constexpr int kSamplesPerBit = 8;

// Where luma sample x of row y lies in a frame's first plane.
size_t lumaOffset(uint32_t pixelType, size_t stride, int x, int y)
{
    bool packed = pixelType == kCVPixelFormatType_422YpCbCr8 || pixelType == kCVPixelFormatType_422YpCbCr8_yuvs;
    if (!packed)
        return size_t(y) * stride + size_t(x);
    // "2vuy" is U Y V Y, "yuvs" Y U Y V.
    size_t first = pixelType == kCVPixelFormatType_422YpCbCr8 ? 1 : 0;
    // Packed 4:2:2 spends two bytes on each pixel, so luma sample 3 of row 0 is byte 7 in "2vuy"
    // and byte 6 in "yuvs".
    return size_t(y) * stride + size_t(x) * 2 + first;
}

class PatternCamera : public AVCaptureDevice {
public:
    PatternCamera()
    {
        AVFrameRateRange rates{1, 30, CMTimeMake(1, 30), CMTimeMake(1, 1)};
        m_formats = {
            {kCVPixelFormatType_422YpCbCr8, 320, 240, {rates}},
            {kCVPixelFormatType_422YpCbCr8, 640, 480, {rates}},
            {kCVPixelFormatType_422YpCbCr8, 1280, 720, {rates}},
            {kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange, 640, 480, {rates}},
        };
    }

    std::string localizedName() const override { return "Test pattern"; }
    const std::vector<AVCaptureDeviceFormat>& formats() const override { return m_formats; }

    bool readFrame(const std::function<void(const CVPixelBuffer&)>& deliver, int timeoutMs) override
    {
        // Read afresh for each frame, so a format change shows in the next one; with none set, the
        // first listed format is used.
        AVCaptureDeviceFormat format = activeFormat().value_or(m_formats.front());
        if (!m_pacer.waitForFrame(*this, format, timeoutMs))
            return false;

        OrvPlaneLayout layout = OrvPlaneLayoutOf(format.mediaSubType, format.width, format.height);
        CVPixelBuffer frame;
        frame.pixelType = format.mediaSubType;
        frame.width = format.width;
        frame.height = format.height;
        frame.planeCount = layout.planes;
        // Sized before the loop takes pointers, since growing the outer vector later could move
        // what frame.planes refers to. The buffers are reused from frame to frame.
        m_storage.resize(size_t(layout.planes));
        for (int p = 0; p < layout.planes; ++p) {
            m_storage[size_t(p)].assign(layout.stride[p] * layout.rows[p], 128); // neutral chroma
            frame.planes[p] = m_storage[size_t(p)].data();
            frame.bytesPerRow[p] = layout.stride[p];
        }
        uint8_t* luma = m_storage[0].data();
        // A horizontal ramp: at width 640, x = 0 gives 16, x = 320 gives 125 and x = 639 gives
        // 234.
        for (int y = 0; y < format.height; ++y) {
            for (int x = 0; x < format.width; ++x)
                luma[lumaOffset(format.mediaSubType, layout.stride[0], x, y)] = uint8_t(16 + (x * 219) / format.width);
        }
        // Written after the ramp because it overwrites the start of row 0. All 32 bits need 256
        // samples, which the narrowest format, 320, has room for. Counter 5 sets bits 29 and 31,
        // that is samples 232 to 239 and 248 to 255.
        for (int bit = 0; bit < 32 && (bit + 1) * kSamplesPerBit <= format.width; ++bit) {
            uint8_t value = (m_counter >> (31 - bit)) & 1 ? kBitOne : kBitZero;
            for (int i = 0; i < kSamplesPerBit; ++i)
                luma[lumaOffset(format.mediaSubType, layout.stride[0], bit * kSamplesPerBit + i, 0)] = value;
        }
        // Advances only for a frame that is really produced; a timed-out call has returned before
        // this, so numbers stay consecutive.
        ++m_counter;
        deliver(frame);
        return true;
    }

private:
    std::vector<AVCaptureDeviceFormat> m_formats;
    // Touched only by the delivery thread.
    std::vector<std::vector<uint8_t>> m_storage;
    uint32_t m_counter = 0;
    OrvFramePacer m_pacer;
};

} // namespace

AVCaptureDeviceRef OrvCreatePatternCamera()
{
    return std::make_shared<PatternCamera>();
}

uint32_t OrvPatternFrameNumber(const CVPixelBuffer& frame)
{
    uint32_t number = 0;
    for (int bit = 0; bit < 32; ++bit) {
        // Samples the middle of each 8-sample cell, x = 4, 12, up to 252, away from the edges
        // where scaling or compression blurs neighbouring bits.
        int x = bit * kSamplesPerBit + kSamplesPerBit / 2;
        if (x >= frame.width || !frame.planes[0])
            return 0;
        bool one = frame.planes[0][lumaOffset(frame.pixelType, frame.bytesPerRow[0], x, 0)] > 128;
        number = number << 1 | (one ? 1u : 0u);
    }
    return number;
}
