// Video4Linux2 capture nodes as devices: names and formats.
#include "AVCapture.h"

#include <linux/videodev2.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

// Repeats a call that a signal interrupted, so callers see only real results; errno still holds
// the reason after a failure.
int xioctl(int fd, unsigned long request, void* arg)
{
    int r;
    do {
        r = ioctl(fd, request, arg);
    } while (r < 0 && errno == EINTR);
    return r;
}

// The frame-rate ranges of one size: each discrete interval as a range of one
// rate, or the stepwise range as a whole.
std::vector<AVFrameRateRange> frameRates(int fd, uint32_t format, uint32_t width, uint32_t height)
{
    std::vector<AVFrameRateRange> ranges;
    v4l2_frmivalenum interval{};
    interval.pixel_format = format;
    interval.width = width;
    interval.height = height;
    // The driver ends the enumeration by failing the call for the first index it does not have.
    for (interval.index = 0; xioctl(fd, VIDIOC_ENUM_FRAMEINTERVALS, &interval) == 0; ++interval.index) {
        if (interval.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
            const v4l2_fract& f = interval.discrete;
            // A zero part would divide by zero below or produce a duration that reads as unset.
            if (f.numerator == 0 || f.denominator == 0)
                continue;
            double rate = double(f.denominator) / f.numerator;
            CMTime duration = CMTimeMake(f.numerator, int32_t(f.denominator));
            ranges.push_back({rate, rate, duration, duration});
        } else {
            // Intervals are the inverse of rates, so the smallest interval gives the highest rate:
            // steps from 1/30 to 1/5 second become a range of 5 to 30 frames a second.
            const v4l2_fract& fast = interval.stepwise.min;
            const v4l2_fract& slow = interval.stepwise.max;
            if (fast.numerator && fast.denominator && slow.numerator && slow.denominator)
                ranges.push_back({double(slow.denominator) / slow.numerator, double(fast.denominator) / fast.numerator,
                                  CMTimeMake(fast.numerator, int32_t(fast.denominator)),
                                  CMTimeMake(slow.numerator, int32_t(slow.denominator))});
            // A stepwise or continuous answer describes the whole range at index 0, so there is
            // nothing further to ask.
            break;
        }
    }
    return ranges;
}

// Lists one entry per pixel format and size the node reports, with the frame rates of that pair.
// Formats absent from the pixel type table, such as compressed ones, are left out because no plane
// layout exists for them.
std::vector<AVCaptureDeviceFormat> listFormats(int fd)
{
    std::vector<AVCaptureDeviceFormat> formats;
    v4l2_fmtdesc description{};
    description.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    for (description.index = 0; xioctl(fd, VIDIOC_ENUM_FMT, &description) == 0; ++description.index) {
        uint32_t pixelType = OrvPixelTypeOfV4L2Format(description.pixelformat);
        if (!pixelType)
            continue;
        v4l2_frmsizeenum size{};
        size.pixel_format = description.pixelformat;
        for (size.index = 0; xioctl(fd, VIDIOC_ENUM_FRAMESIZES, &size) == 0; ++size.index) {
            if (size.type != V4L2_FRMSIZE_TYPE_DISCRETE) {
                // A continuous range offers its largest size.
                formats.push_back({pixelType, int32_t(size.stepwise.max_width), int32_t(size.stepwise.max_height),
                                   frameRates(fd, description.pixelformat, size.stepwise.max_width,
                                              size.stepwise.max_height)});
                break;
            }
            formats.push_back({pixelType, int32_t(size.discrete.width), int32_t(size.discrete.height),
                               frameRates(fd, description.pixelformat, size.discrete.width, size.discrete.height)});
        }
    }
    return formats;
}

// Holds the node's path, not an open descriptor: the first readFrame opens and starts it, and
// endFrames closes it. m_fd is the state, -1 when stopped; after a lost device the next readFrame
// starts again from the beginning.
class V4L2Camera : public AVCaptureDevice {
public:
    V4L2Camera(std::string node, std::string name, std::vector<AVCaptureDeviceFormat> formats)
        : m_node(std::move(node)), m_name(std::move(name)), m_formats(std::move(formats))
    {
    }
    ~V4L2Camera() override { endFrames(); }
    std::string localizedName() const override { return m_name; }
    const std::vector<AVCaptureDeviceFormat>& formats() const override { return m_formats; }

    bool readFrame(const std::function<void(const CVPixelBuffer&)>& deliver, int timeoutMs) override
    {
        if (m_fd < 0 && !startFrames()) {
            // Waits out the timeout because the session calls again at once; without the sleep, a
            // missing or busy camera would make its loop spin.
            std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
            return false;
        }
        pollfd p{m_fd, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0)
            return false;
        v4l2_buffer buffer{};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        // The node is open non-blocking, so EAGAIN just means no filled buffer after all, and
        // streaming goes on.
        if (xioctl(m_fd, VIDIOC_DQBUF, &buffer) < 0) {
            if (errno != EAGAIN)
                endFrames(); // the device went away: try to open it again later
            return false;
        }
        bool delivered = false;
        // A frame the driver marked as damaged is not delivered, but its buffer still goes back to
        // the queue below.
        if (buffer.index < m_buffers.size() && !(buffer.flags & V4L2_BUF_FLAG_ERROR)) {
            OrvPlaneLayout layout = OrvPlaneLayoutOf(m_pixelType, m_width, m_height);
            // Planes follow one another in the buffer, the first one's rows
            // m_bytesPerLine apart, the chroma ones in proportion.
            size_t needed = 0;
            CVPixelBuffer frame;
            frame.pixelType = m_pixelType;
            frame.width = m_width;
            frame.height = m_height;
            frame.planeCount = layout.planes;
            const auto* base = static_cast<const uint8_t*>(m_buffers[buffer.index].first);
            for (int i = 0; i < layout.planes; ++i) {
                // Scales the row padding to each plane: YUV420 at width 640 with m_bytesPerLine
                // 704 gives chroma rows of 320 * 704 / 640 = 352 bytes. The max avoids dividing by
                // zero for an empty layout.
                size_t stride = layout.stride[i] * m_bytesPerLine / std::max<size_t>(layout.stride[0], 1);
                frame.planes[i] = base + needed;
                frame.bytesPerRow[i] = stride;
                needed += stride * layout.rows[i];
            }
            // The planes must fit both the bytes the driver filled and the mapped length, so a
            // short frame is dropped rather than read past its end.
            if (layout.planes > 0 && needed <= buffer.bytesused && needed <= m_buffers[buffer.index].second) {
                deliver(frame);
                delivered = true;
            }
        }
        // Comes after deliver because the driver may overwrite the buffer once it is queued, which
        // is why the planes are valid only during the call. Dropped frames are queued again too,
        // or the driver would run out of buffers.
        xioctl(m_fd, VIDIOC_QBUF, &buffer);
        return delivered;
    }

    // Undoes whatever part of startFrames succeeded, so that method's failure paths use it as
    // well. Calling it twice is harmless, since the second call finds m_fd at -1.
    void endFrames() override
    {
        if (m_fd < 0)
            return;
        v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        // Streaming stops before the memory is unmapped and the node closed. The result is ignored
        // because a half-started or unplugged device can refuse the call.
        xioctl(m_fd, VIDIOC_STREAMOFF, &type);
        for (const auto& [address, length] : m_buffers)
            munmap(address, length);
        m_buffers.clear();
        close(m_fd);
        m_fd = -1;
    }

private:
    // Opens the node, applies the active format and frame duration and
    // starts streaming into mapped buffers.
    bool startFrames()
    {
        std::optional<AVCaptureDeviceFormat> format = activeFormat();
        // The list has an entry here, because OrvV4L2Devices creates a camera only for a node with
        // formats.
        if (!format)
            format = m_formats.front();
        CMTime duration = activeVideoMinFrameDuration();
        m_fd = open(m_node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (m_fd < 0)
            return false;
        v4l2_format f{};
        f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        f.fmt.pix.width = uint32_t(format->width);
        f.fmt.pix.height = uint32_t(format->height);
        f.fmt.pix.pixelformat = OrvV4L2FormatOfPixelType(format->mediaSubType);
        f.fmt.pix.field = V4L2_FIELD_NONE;
        // A driver may answer with a different format instead of failing; a changed pixel format
        // is refused, since the planes would be read wrongly.
        if (xioctl(m_fd, VIDIOC_S_FMT, &f) < 0 || f.fmt.pix.pixelformat != OrvV4L2FormatOfPixelType(format->mediaSubType)) {
            endFrames();
            return false;
        }
        m_pixelType = format->mediaSubType;
        // A changed size is accepted: the driver's width and height replace the requested ones in
        // the frames delivered.
        m_width = int32_t(f.fmt.pix.width);
        m_height = int32_t(f.fmt.pix.height);
        OrvPlaneLayout layout = OrvPlaneLayoutOf(m_pixelType, m_width, m_height);
        // Drivers may pad rows, so the reported length counts, but never less than the layout's
        // own row, which also covers a reported 0.
        m_bytesPerLine = std::max<size_t>(f.fmt.pix.bytesperline, layout.stride[0]);
        if (duration.timescale > 0 && duration.value > 0) {
            v4l2_streamparm parm{};
            parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            // V4L2 takes seconds per frame as a fraction, the same way round as CMTime: 1/30
            // passes as numerator 1, denominator 30.
            parm.parm.capture.timeperframe.numerator = uint32_t(duration.value);
            parm.parm.capture.timeperframe.denominator = uint32_t(duration.timescale);
            xioctl(m_fd, VIDIOC_S_PARM, &parm); // a camera without frame-rate control keeps its own
        }
        v4l2_requestbuffers request{};
        request.count = 4;
        request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        request.memory = V4L2_MEMORY_MMAP;
        // The driver may grant another number than 4 and writes it back to count, which the loop
        // below follows.
        if (xioctl(m_fd, VIDIOC_REQBUFS, &request) < 0 || request.count == 0) {
            endFrames();
            return false;
        }
        for (uint32_t i = 0; i < request.count; ++i) {
            v4l2_buffer buffer{};
            buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            buffer.memory = V4L2_MEMORY_MMAP;
            buffer.index = i;
            if (xioctl(m_fd, VIDIOC_QUERYBUF, &buffer) < 0) {
                endFrames();
                return false;
            }
            void* address = mmap(nullptr, buffer.length, PROT_READ | PROT_WRITE, MAP_SHARED, m_fd, buffer.m.offset);
            if (address == MAP_FAILED) {
                endFrames();
                return false;
            }
            // Recorded before the buffer is queued, so that endFrames also unmaps this one if
            // queuing fails.
            m_buffers.emplace_back(address, buffer.length);
            if (xioctl(m_fd, VIDIOC_QBUF, &buffer) < 0) {
                endFrames();
                return false;
            }
        }
        v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        // Streaming starts last, when the buffers are mapped and queued for the driver to fill.
        if (xioctl(m_fd, VIDIOC_STREAMON, &type) < 0) {
            endFrames();
            return false;
        }
        return true;
    }

    std::string m_node;
    std::string m_name;
    std::vector<AVCaptureDeviceFormat> m_formats;
    // Touched only by the delivery thread (and the destructor).
    int m_fd = -1;
    std::vector<std::pair<void*, size_t>> m_buffers;
    uint32_t m_pixelType = 0;
    int32_t m_width = 0;
    int32_t m_height = 0;
    size_t m_bytesPerLine = 0;
};

} // namespace

// Builds the device list from the nodes under /dev. Each node is opened just to ask its name,
// abilities and formats, and closed again; one that cannot be opened or does not fit is skipped,
// so one bad node does not hide the others.
std::vector<AVCaptureDeviceRef> OrvV4L2Devices()
{
    std::vector<std::string> nodes;
    if (DIR* dir = opendir("/dev")) {
        while (dirent* entry = readdir(dir)) {
            if (std::strncmp(entry->d_name, "video", 5) == 0)
                nodes.push_back(std::string("/dev/") + entry->d_name);
        }
        closedir(dir);
    }
    // /dev/video2 before /dev/video10.
    std::sort(nodes.begin(), nodes.end(), [](const std::string& a, const std::string& b) {
        // Shorter names come first and equal lengths compare as text, which orders the numbers
        // without parsing them.
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    std::vector<AVCaptureDeviceRef> devices;
    for (const std::string& node : nodes) {
        int fd = open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        v4l2_capability capability{};
        if (xioctl(fd, VIDIOC_QUERYCAP, &capability) == 0) {
            // device_caps describes this node, while capabilities covers the whole device, whose
            // other nodes may do the capturing; the latter is used only when the driver gives no
            // per-node value.
            uint32_t caps = (capability.capabilities & V4L2_CAP_DEVICE_CAPS) ? capability.device_caps
                                                                              : capability.capabilities;
            // Streaming is required because V4L2Camera fetches frames through mapped buffers and
            // not with read().
            if ((caps & V4L2_CAP_VIDEO_CAPTURE) && (caps & V4L2_CAP_STREAMING)) {
                std::vector<AVCaptureDeviceFormat> formats = listFormats(fd);
                if (!formats.empty())
                    devices.push_back(std::make_shared<V4L2Camera>(
                        node,
                        std::string(reinterpret_cast<const char*>(capability.card),
                                    strnlen(reinterpret_cast<const char*>(capability.card), sizeof capability.card)),
                        std::move(formats)));
            }
        }
        close(fd);
    }
    return devices;
}
