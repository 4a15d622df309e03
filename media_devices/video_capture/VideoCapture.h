// The camera: opens one video device, chooses a capture format at least as
// large as the configured picture and hands every frame twice, scaled to the
// configured picture for the host's preview callback, and as it is to the
// endpoint's video input. Frames arrive on the capture session's one
// delivery thread; nothing else here runs a thread.
#pragma once

#include "AVCapture.h"
#include "ORV_EngineServices.h"
#include "ORV_Wait.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class CORV_ImageResize;

// Image-format id of a pixel type; ORV_IMG_NONE (20) for a type the capture
// does not take.
unsigned fourcc_from_qtchroma(uint32_t pixelType);

// The capture session's delegate: sets the session up, then converts and
// forwards each frame.
class VideoCaptureThread {
public:
    // Reads the picture size and rate from the endpoint's configuration.
    VideoCaptureThread(std::shared_ptr<CORV_EndPointBase> endpoint, unsigned cameraIndex,
                       IORV_VideoRender2* preview);
    ~VideoCaptureThread();
    VideoCaptureThread(const VideoCaptureThread&) = delete;
    VideoCaptureThread& operator=(const VideoCaptureThread&) = delete;

    // True when the session runs; the failure is logged otherwise.
    bool setupCaptureSession();
    void Stop();
    void SetEnable(bool enabled) { m_enabled = enabled; }
    void SetPreviewHFlip(bool flip) { m_previewHorizontalFlip = flip; }
    std::string getCameraName() const { return m_cameraName; }

    // One frame, on the delivery thread.
    void captureOutput(const CVPixelBuffer& frame);

private:
    struct Planes {
        unsigned char* data[3] = {nullptr, nullptr, nullptr};
        int stride[3] = {0, 0, 0};
    };
    // The planes of the pixel types the paths use; false for the others.
    static bool extractPlanes(const CVPixelBuffer& frame, Planes& planes);
    void previewSampleBuffer(const Planes& planes, int width, int height, uint32_t pixelType);
    void captureSampleBuffer(const Planes& planes, int width, int height, uint32_t pixelType);
    void freePreview();
    void log(const std::string& text, int level);

    std::shared_ptr<CORV_EndPointBase> m_ep;
    IORV_VideoRender2* m_iVideoRender;
    int m_width = 0;
    int m_height = 0;
    int m_fps = 20;
    int m_framePeriod = 50; // ms
    unsigned m_cameraIndex = 0;
    std::string m_cameraName;
    std::atomic<bool> m_enabled{true};
    std::atomic<bool> m_previewHorizontalFlip{false};
    AVCaptureDeviceRef m_device;
    std::unique_ptr<AVCaptureSession> m_session;

    // Preview state, touched by the delivery thread only (and by Stop once
    // the session no longer delivers). The scaler is rebuilt whenever the
    // frame's size or format or the target format changes.
    std::unique_ptr<CORV_ImageResize> m_resizer;
    int m_resizerWidth = 0;
    int m_resizerHeight = 0;
    unsigned m_resizerFormat = 20;
    unsigned m_previewFormat = 20;
    uint8_t* m_preview[3] = {nullptr, nullptr, nullptr};
    int m_previewStride[3] = {0, 0, 0};
    unsigned m_previewSize = 0;
};

class CORV_VideoCapture : public IORV_VideoCapture {
public:
    CORV_VideoCapture(std::shared_ptr<CORV_EndPointBase> endpoint, IORV_VideoRender2* preview);
    ~CORV_VideoCapture() override;

    // True once the camera delivers (also when it already did). False,
    // with nothing left open, when the capture cannot be set up: the host
    // may then feed images itself.
    bool Start(unsigned cameraIndex) override;
    void Stop() override;
    // Muting keeps the preview and stops frames from reaching the sender.
    void SetMute(bool mute) override;
    // Up to 10 device names into names[0..9]; their count.
    int GetVideoDeviceList(std::string* names) override;
    bool IsRunning() override;
    void SetMirror(bool mirror) override;
    std::string GetDeviceName() override;

    // ----------------------------------------- camera activity (status report)
    // Time (CORV_Time ms) of the last frame handed to the capture path.
    long long GetLastImageTS();

    // Read by the delegate; the host's camera-preview command writes it.
    std::atomic<bool> previewMirror{true};

private:
    std::string m_cameraName;
    unsigned m_height = 0;
    unsigned m_width = 0;
    unsigned m_fps = 0;
    std::shared_ptr<CORV_EndPointBase> m_endpoint;
    IORV_VideoRender2* m_preview;

    // One camera per process. Lock order: vc_lock (serialises Start and
    // Stop, held while a session starts or stops) before delegate_lock (a
    // leaf guarding the pointer, so that the queries and SetMute, which a
    // preview callback may call, never wait for a session to stop).
    static std::unique_ptr<VideoCaptureThread> pVideoCaptureThread;
    static CORV_CriticalSection vc_lock;
    static CORV_CriticalSection delegate_lock;
    static std::atomic<long long> last_camera_image;
    friend class VideoCaptureThread;
};
