// Video4Linux2 capture nodes as devices: names and formats.
#include "AVCapture.h"

#include <linux/videodev2.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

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
    for (interval.index = 0; xioctl(fd, VIDIOC_ENUM_FRAMEINTERVALS, &interval) == 0; ++interval.index) {
        if (interval.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
            const v4l2_fract& f = interval.discrete;
            if (f.numerator == 0 || f.denominator == 0)
                continue;
            double rate = double(f.denominator) / f.numerator;
            CMTime duration = CMTimeMake(f.numerator, int32_t(f.denominator));
            ranges.push_back({rate, rate, duration, duration});
        } else {
            const v4l2_fract& fast = interval.stepwise.min;
            const v4l2_fract& slow = interval.stepwise.max;
            if (fast.numerator && fast.denominator && slow.numerator && slow.denominator)
                ranges.push_back({double(slow.denominator) / slow.numerator, double(fast.denominator) / fast.numerator,
                                  CMTimeMake(fast.numerator, int32_t(fast.denominator)),
                                  CMTimeMake(slow.numerator, int32_t(slow.denominator))});
            break;
        }
    }
    return ranges;
}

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

class V4L2Camera : public AVCaptureDevice {
public:
    V4L2Camera(std::string name, std::vector<AVCaptureDeviceFormat> formats)
        : m_name(std::move(name)), m_formats(std::move(formats))
    {
    }
    std::string localizedName() const override { return m_name; }
    const std::vector<AVCaptureDeviceFormat>& formats() const override { return m_formats; }
    bool readFrame(const std::function<void(const CVPixelBuffer&)>&, int timeoutMs) override
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
        return false;
    }

private:
    std::string m_name;
    std::vector<AVCaptureDeviceFormat> m_formats;
};

} // namespace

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
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    std::vector<AVCaptureDeviceRef> devices;
    for (const std::string& node : nodes) {
        int fd = open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        v4l2_capability capability{};
        if (xioctl(fd, VIDIOC_QUERYCAP, &capability) == 0) {
            uint32_t caps = (capability.capabilities & V4L2_CAP_DEVICE_CAPS) ? capability.device_caps
                                                                              : capability.capabilities;
            if ((caps & V4L2_CAP_VIDEO_CAPTURE) && (caps & V4L2_CAP_STREAMING)) {
                std::vector<AVCaptureDeviceFormat> formats = listFormats(fd);
                if (!formats.empty())
                    devices.push_back(std::make_shared<V4L2Camera>(
                        std::string(reinterpret_cast<const char*>(capability.card)), std::move(formats)));
            }
        }
        close(fd);
    }
    return devices;
}
