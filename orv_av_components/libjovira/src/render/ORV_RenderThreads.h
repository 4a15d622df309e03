// The threads that hand received images to the host: one per displayed
// conference channel, one for all receiver-light channels and one for the
// received shared screen. Each takes
// the newest decoded image from the endpoint into a buffer of its own, paces
// the deliveries and calls the host's render record. A host that polls
// instead copies the newest image out.
#pragma once

#include "ORV_Codecs.h"
#include "ORV_EngineServices.h"
#include "ORV_Wait.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

class CORV_Snapshot;

// One image in the gap-free layout of an image-format id: the planes follow
// each other in one 64-byte-aligned block (4:2:0 chroma of (w + 1) / 2 by
// (h + 1) / 2). Formats without a layout give no block and length 0.
class CORV_RenderImage {
public:
    CORV_RenderImage() = default;
    ~CORV_RenderImage() { Free(); }
    CORV_RenderImage(const CORV_RenderImage&) = delete;
    CORV_RenderImage& operator=(const CORV_RenderImage&) = delete;

    // Black for the format (zero when `zero`); false without a block.
    bool Allocate(unsigned width, unsigned height, unsigned format, bool zero);
    void Free();
    void Swap(CORV_RenderImage& other);

    unsigned char* planes[3] = {};
    int strides[3] = {};
    unsigned length = 0;
};

// The frame period of a receive rate: a rate of 0 or less is taken as 20.
long long ORV_RenderPeriod(int fps);

class CORV_VideoRenderThread : public CORV_MediaThread {
public:
    // channel counts from 0. Reads the channel's receive port and the
    // "r_image_*" settings; starts at once unless the format has no buffer.
    CORV_VideoRenderThread(unsigned channel, std::shared_ptr<CORV_EndPointBase> endpoint,
                           std::shared_ptr<IORV_AudioCaptureRender> audio,
                           IORV_VideoRender2* render);
    ~CORV_VideoRenderThread() override;

    int MediaThread() override;

    // Copies the newest image into out when length holds it (nothing when
    // out is null); false when it does not.
    bool GetOutputVideoImage(unsigned char* out, unsigned length);
    // While set (from construction), images are fetched but not delivered.
    void SetClear(bool clear) { m_clear.store(clear); }
    void SetSelfViewPort(unsigned port) { m_selfViewPort.store(port); }
    bool HasBuffer() const { return m_image.length != 0; }
    long long Period() const { return m_period; }
    unsigned Port() const { return m_port; }

private:
    const unsigned m_channel;
    std::shared_ptr<CORV_EndPointBase> m_endpoint;
    std::shared_ptr<IORV_AudioCaptureRender> m_audio;
    IORV_VideoRender2* const m_render;

    // Lock order: m_callbackLock, then m_imageLock; the host is called with
    // neither held but the callback lock.
    CORV_CriticalSection m_callbackLock;
    CORV_CriticalSection m_imageLock; // guards m_image's bytes
    CORV_Time m_cadence;

    unsigned m_port = 0;
    unsigned m_width = 0;
    unsigned m_height = 0;
    unsigned m_format = 20;
    long long m_period = 50;
    std::atomic<bool> m_clear{true};
    std::atomic<unsigned> m_selfViewPort{0};
    CORV_RenderImage m_image;
    // Worker only.
    long long m_nextRender = 0;
    long long m_offset = 0;
};

class CORV_VideoRLRenderThread : public CORV_MediaThread {
public:
    static constexpr unsigned kChannels = 20;

    // Reads the receiver-light ports and "rl_*" settings once; starts unless
    // "rl_channels" is 0 or a channel's buffer cannot be made.
    CORV_VideoRLRenderThread(std::shared_ptr<CORV_EndPointBase> endpoint,
                             IORV_VideoRender2* render);
    ~CORV_VideoRLRenderThread() override;

    int MediaThread() override;
    // Run clears the stop event that the previous Stop set.
    bool Run() override;
    bool Stop() override;

    // Channels count from 1; others are ignored.
    void ClearWindow(int channel, bool clear);
    void ClearBuffer(int channel);
    bool IsBufferCleared(int channel);
    // The channel's image as a JPEG of the "rl_image_*" size: its length, 0
    // for none.
    int GetSnapshot(unsigned channel, unsigned char* out, int length);
    void SetSelfViewPort(unsigned port) { m_selfViewPort.store(port); }
    bool HasBuffers() const { return m_ready; }
    unsigned Channels() const { return m_channels; }
    long long WaitTime() const { return m_wait; }

private:
    struct Channel {
        CORV_CriticalSection lock; // guards the image and the two flags
        CORV_RenderImage image;
        unsigned port = 0;
        bool bufferCleared = false;
        bool windowCleared = false;
    };
    bool valid(int channel) const { return channel >= 1 && channel <= static_cast<int>(m_channels); }
    // The channel's lock, unless this worker holds it while it calls the
    // host (a host callback may clear the window it is drawing).
    CORV_CriticalSection* lockOf(int channel);
    void drawBackground(Channel& c);

    std::shared_ptr<CORV_EndPointBase> m_endpoint;
    IORV_VideoRender2* const m_render;
    std::atomic<unsigned> m_selfViewPort{0};
    unsigned m_channels = 0;
    unsigned m_width = 0;
    unsigned m_height = 0;
    unsigned m_format = 20;
    long long m_wait = 1000;
    bool m_ready = false;
    std::array<Channel, kChannels> m_channel;
    // The channel whose lock the worker holds while it calls the host; 0
    // for none.
    std::atomic<int> m_delivering{0};
    CORV_Event m_stop{true};
    std::unique_ptr<CORV_Snapshot> m_snapshot;
};

class CORV_ScreenRenderThread : public CORV_MediaThread {
public:
    // Largest shared screen taken: a bigger reported size keeps the buffer.
    static constexpr unsigned kMaxWidth = ORV_MAX_IMAGE_WIDTH;
    static constexpr unsigned kMaxHeight = ORV_MAX_IMAGE_HEIGHT;

    // Paced at 1000 / "sr_fps" ms ("sr_fps" of 0 or less counts as 20);
    // starts at once.
    CORV_ScreenRenderThread(std::shared_ptr<CORV_EndPointBase> endpoint,
                            IORV_ScreenReceiver* receiver);
    ~CORV_ScreenRenderThread() override;

    int MediaThread() override;

    // Writes the current size and mouse position; copies the image into out
    // (nothing when out is null) when *length holds it, else writes the
    // needed length to *length and answers false.
    bool GetOutputScreenImage(unsigned char* out, unsigned* length, unsigned* width,
                              unsigned* height, unsigned* mouseX, unsigned* mouseY);

private:
    // A new buffer for a reported size and format; false when it cannot be
    // had, the current one kept (logged once until an image is taken).
    bool resize(unsigned width, unsigned height, unsigned format);

    std::shared_ptr<CORV_EndPointBase> m_endpoint;
    IORV_ScreenReceiver* const m_receiver;

    // Guards the image, its size and format and the mouse position. The
    // worker alone replaces the image, so it calls the host without it.
    CORV_CriticalSection m_lock;
    unsigned m_width = 0;
    unsigned m_height = 0;
    unsigned m_format = 20;
    CORV_RenderImage m_image;
    unsigned short m_mouseX = 0;
    unsigned short m_mouseY = 0;
    // Worker only.
    bool m_refusalLogged = false;
};
