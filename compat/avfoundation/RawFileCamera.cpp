// A test camera that plays the raw frames of a file (as FFmpeg writes them
// with -f rawvideo) over and over.
#include "AVCapture.h"
#include "FramePacer.h"

#include <cstdio>
#include <fstream>

namespace {

constexpr int kMaxSide = 8192;
// 512 MiB. The largest frame the side limit admits, 8192 x 8192 at 4 bytes a pixel, takes 256 MiB
// and so still fits.
constexpr size_t kMaxFileBytes = size_t(512) << 20;

// Keeps the whole file in memory and hands out pointers into it without copying. It relies on
// OrvCreateRawFileCamera for a nonzero m_frameBytes and for m_frames holding at least one whole
// frame and no partial one.
class RawFileCamera : public AVCaptureDevice {
public:
    RawFileCamera(std::string name, AVCaptureDeviceFormat format, std::vector<uint8_t> frames, size_t frameBytes)
        : m_name(std::move(name)), m_formats{std::move(format)}, m_frames(std::move(frames)), m_frameBytes(frameBytes)
    {
    }

    std::string localizedName() const override { return m_name; }
    const std::vector<AVCaptureDeviceFormat>& formats() const override { return m_formats; }

    bool readFrame(const std::function<void(const CVPixelBuffer&)>& deliver, int timeoutMs) override
    {
        const AVCaptureDeviceFormat& format = m_formats.front();
        if (!m_pacer.waitForFrame(*this, format, timeoutMs))
            return false;

        OrvPlaneLayout layout = OrvPlaneLayoutOf(format.mediaSubType, format.width, format.height);
        const uint8_t* base = m_frames.data() + m_index * m_frameBytes;
        // Wraps to the first frame after the last: with 3 frames the index runs 0, 1, 2, 0.
        m_index = (m_index + 1) % (m_frames.size() / m_frameBytes);
        CVPixelBuffer frame;
        frame.pixelType = format.mediaSubType;
        frame.width = format.width;
        frame.height = format.height;
        frame.planeCount = layout.planes;
        // Planes lie back to back without padding, so each starts where the rows of the one before
        // end.
        for (int p = 0; p < layout.planes; ++p) {
            frame.planes[p] = base;
            frame.bytesPerRow[p] = layout.stride[p];
            base += layout.stride[p] * layout.rows[p];
        }
        deliver(frame);
        return true;
    }

private:
    std::string m_name;
    std::vector<AVCaptureDeviceFormat> m_formats;
    std::vector<uint8_t> m_frames;
    size_t m_frameBytes;
    // Touched only by the delivery thread.
    size_t m_index = 0;
    OrvFramePacer m_pacer;
};

} // namespace

AVCaptureDeviceRef OrvCreateRawFileCamera(const std::string& spec)
{
    // "<fourcc>:<width>x<height>:<path>"
    if (spec.size() < 5 || spec[4] != ':')
        return nullptr;
    const uint32_t type = OrvFourCC(spec[0], spec[1], spec[2], spec[3]);
    int width = 0, height = 0, used = 0;
    // %n is not counted in sscanf's result, and used stays 0 when the colon after the height is
    // missing. For "640x480:" used is 8, so the path begins at character 13 of the text.
    if (std::sscanf(spec.c_str() + 5, "%dx%d:%n", &width, &height, &used) != 2 || used == 0 || width <= 0
        || height <= 0 || width > kMaxSide || height > kMaxSide)
        return nullptr;
    const std::string path = spec.substr(5 + size_t(used));
    OrvPlaneLayout layout = OrvPlaneLayoutOf(type, width, height);
    size_t frameBytes = 0;
    for (int p = 0; p < layout.planes; ++p)
        frameBytes += layout.stride[p] * layout.rows[p];
    // An unknown type has no planes and ends here, which also keeps the divisions by frameBytes
    // below from dividing by zero.
    if (frameBytes == 0)
        return nullptr;
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> data;
    char buffer[1 << 16];
    // Stops soon after the limit is passed, so a huge file is not read whole; the size check below
    // then rejects it. A file that does not open leaves data empty and is rejected there too.
    while (in && data.size() <= kMaxFileBytes) {
        in.read(buffer, sizeof buffer);
        // The last read is usually short, so gcount decides how many bytes count.
        data.insert(data.end(), buffer, buffer + in.gcount());
    }
    if (data.size() < frameBytes || data.size() > kMaxFileBytes)
        return nullptr;
    // For 640 x 480 "420v", a frame is 460800 bytes: a file of 1000000 bytes keeps 2 frames,
    // 921600 bytes.
    data.resize(data.size() / frameBytes * frameBytes); // whole frames only
    AVFrameRateRange rates{1, 30, CMTimeMake(1, 30), CMTimeMake(1, 1)};
    AVCaptureDeviceFormat format{type, width, height, {rates}};
    // Without a slash, find_last_of gives npos, and npos + 1 wraps to 0, so the whole path becomes
    // the name.
    std::string name = "Raw frames " + path.substr(path.find_last_of('/') + 1);
    return std::make_shared<RawFileCamera>(std::move(name), std::move(format), std::move(data), frameBytes);
}
