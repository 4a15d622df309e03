/*
 * Moves received pictures from the endpoint to the host on three kinds of worker thread. Each
 * constructor reads its settings from the endpoint's properties and starts the thread as its last
 * step; each pass then has the endpoint fill the worker's own buffer under a lock and calls the
 * host's OnRender. The conference worker serves one channel and follows the audio clock, the
 * receiver-light worker visits its channels in turn after one shared wait, and the screen worker
 * swaps its buffer when the reported size or format changes. The same locks let host threads copy,
 * clear or encode an image between two fetches.
 */
#include "ORV_RenderThreads.h"

#include "ImageResize.h"
#include "JVImage.h"
#include "MJPEGDecoder.h"

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <utility>

namespace {

constexpr int kDefaultFps = 20;
// A render time closer than this is late: one short sleep, then the image.
constexpr long long kLateMs = 5;
// Audio and video further apart than this are not synchronised.
constexpr long long kSyncWindowMs = 999;
constexpr long long kRLBasePeriodMs = 500;

// Decides which formats HorizontalFlipRGB32 may touch; a self view in another format is delivered
// unmirrored.
bool IsRGB32Mirrorable(unsigned format) { return format == 11 || format == 13; }

// The picture of the local sender's own stream; no port is nobody's.
bool IsSelfView(unsigned port, unsigned selfViewPort) { return port != 0 && port == selfViewPort; }

int ReadInt(CORV_EndPointBase& ep, const std::string& key) { return ep.GetPropertyAsInt(key.c_str()); }

unsigned ReadSize(CORV_EndPointBase& ep, const char* key)
{
    // A negative setting becomes 0 here; cast directly, -1 would turn into a size of over four
    // billion.
    const int n = ep.GetPropertyAsInt(key);
    return n > 0 ? static_cast<unsigned>(n) : 0;
}

} // namespace

// Whole milliseconds, rounded down: 30 gives 33, 0 gives 1000 / 20 = 50, and a rate above 1000
// gives 0.
long long ORV_RenderPeriod(int fps) { return 1000 / (fps > 0 ? fps : kDefaultFps); }

// ------------------------------------------------------------ CORV_RenderImage

bool CORV_RenderImage::Allocate(unsigned width, unsigned height, unsigned format, bool zero)
{
    // Released first so that a second Allocate does not leak the earlier block.
    Free();
    length = ORV_SenderImageAlloc(planes, strides, width, height, format);
    if (length == 0)
        return false;
    if (zero)
        std::memset(planes[0], 0, length);
    return true;
}

// Exchanges pointers, not pixels, so it is cheap enough to do under a lock; each object then frees
// the block it ended up with.
void CORV_RenderImage::Swap(CORV_RenderImage& other)
{
    for (int i = 0; i < 3; ++i) {
        std::swap(planes[i], other.planes[i]);
        std::swap(strides[i], other.strides[i]);
    }
    std::swap(length, other.length);
}

void CORV_RenderImage::Free()
{
    // Free runs again from the destructor after an explicit call, and on an object that never had
    // a block, so ORV_ImageFree has to accept both.
    ORV_ImageFree(planes);
    strides[0] = strides[1] = strides[2] = 0;
    length = 0;
}

// ------------------------------------------------------ CORV_VideoRenderThread

CORV_VideoRenderThread::CORV_VideoRenderThread(unsigned channel,
                                               std::shared_ptr<CORV_EndPointBase> endpoint,
                                               std::shared_ptr<IORV_AudioCaptureRender> audio,
                                               IORV_VideoRender2* render)
    : m_channel(channel), m_endpoint(std::move(endpoint)), m_audio(std::move(audio)),
      m_render(render)
{
    if (!m_endpoint)
        return;
    CORV_EndPointBase& ep = *m_endpoint;
    // The property name counts channels from 1 while m_channel counts from 0: channel 0 reads
    // "r_local_port 1".
    const int port = ReadInt(ep, "r_local_port " + std::to_string(channel + 1));
    m_port = port > 0 ? static_cast<unsigned>(port) : 0;
    m_height = ReadSize(ep, "r_image_height");
    m_width = ReadSize(ep, "r_image_width");
    m_format = static_cast<unsigned>(ep.GetPropertyAsInt("r_image_fourcc"));
    m_period = ORV_RenderPeriod(ep.GetPropertyAsInt("r_image_fps"));
    // Run comes last because the worker reads size, format and period without a lock. If the
    // allocation fails the thread stays unstarted and HasBuffer() is false.
    if (m_image.Allocate(m_width, m_height, m_format, false))
        Run();
}

// The worker has to end here, while this class's members and its MediaThread still exist; the base
// destructor would be too late.
CORV_VideoRenderThread::~CORV_VideoRenderThread() { Stop(); }

bool CORV_VideoRenderThread::GetOutputVideoImage(unsigned char* out, unsigned length)
{
    CORV_AutoLock lock(&m_imageLock);
    // length is the capacity of out. Without a buffer m_image.length is 0, so the call answers
    // true and copies nothing.
    if (length < m_image.length)
        return false;
    if (out && m_image.planes[0])
        std::memcpy(out, m_image.planes[0], m_image.length);
    return true;
}

// One pass: fetch under the image lock, work out when the image is due, sleep with no lock held,
// then deliver. A pass without a new image still sleeps, but calls nobody.
int CORV_VideoRenderThread::MediaThread()
{
    bool got = false;
    bool full = false;
    long long timestamp = 0;
    {
        CORV_AutoLock lock(&m_imageLock);
        // Asked before the fetch, so it describes the queue as it stood before this image was
        // taken.
        full = m_endpoint->IsVideoBufferFull(m_channel);
        got = m_endpoint->GetOutputVideoImage(m_channel, m_image.planes, m_image.strides, m_width,
                                              m_height, timestamp);
    }
    const long long now = CORV_Time::GetTimestamp();
    bool halve = false;
    if (got) {
        m_nextRender = timestamp;
        if (full) {
            // A full queue is drained at double speed: a period of 50 ms becomes a step of 25 ms,
            // and audio is ignored for this image.
            halve = true;
        } else if (m_audio) {
            long long mediaTime = 0;
            long long playTime = 0;
            m_audio->GetTimestamps(m_channel, &mediaTime, &playTime);
            if (mediaTime != 0 && std::llabs(timestamp - mediaTime) <= kSyncWindowMs) {
                // m_offset turns media time into play time and changes only when the error exceeds
                // one period, which keeps small jitter out of the schedule. With a period of 50,
                // media 10000, play 10080 and offset 0, the drift is -80, so the offset becomes 80
                // and an image stamped 10020 gets 10100. Later media 11000 and play 11100 give a
                // drift of -20, and the offset stays.
                const long long drift = mediaTime + m_offset - playTime;
                if (std::llabs(drift) > m_period)
                    m_offset = playTime - mediaTime;
                m_nextRender += m_offset;
            }
        }
    }
    // Keeps the due time between now + 5 and now + two periods, so a strange timestamp cannot
    // throw it far off: at now = 1000 with a period of 50, 1300 becomes 1100.
    if (m_nextRender < now + kLateMs) {
        m_nextRender = now + kLateMs;
        CORV_Time::Sleep(kLateMs);
    } else if (m_nextRender > now + 2 * m_period) {
        m_nextRender = now + 2 * m_period;
    }
    if (m_nextRender < 0)
        m_nextRender = 0;
    const long long step = halve ? m_period / 2 : m_period;
    m_cadence.Sleep2(step);

    // Loaded once, so the null check and the call use the same pointer even if the host replaces
    // it meanwhile.
    const ORV_VideoRenderFunction render = m_render ? m_render->OnRender.load() : nullptr;
    if (got && render && !m_clear.load()) {
        CORV_AutoLock delivery(&m_callbackLock);
        if (IsSelfView(m_port, m_selfViewPort.load()) && IsRGB32Mirrorable(m_format) &&
            m_endpoint->GetPropertyAsInt("ms_enable_sender") == 0) {
            // The flip works in place, so it needs the image lock against a host thread copying
            // half a flip. It runs only after a successful fetch, since flipping the same picture
            // twice would undo it. The lock is dropped before the host is called, which lets the
            // callback itself use GetOutputVideoImage.
            CORV_AutoLock lock(&m_imageLock);
            CORV_ImageResize::HorizontalFlipRGB32(m_image.planes[0], m_image.strides[0],
                                                  static_cast<int>(m_width),
                                                  static_cast<int>(m_height));
        }
        // The planes are written only by this worker: the host reads them
        // without the image lock, so it may copy them out meanwhile.
        render(static_cast<int>(m_channel + 1), m_image.planes, m_image.strides,
               static_cast<int>(m_width), static_cast<int>(m_height), static_cast<int>(m_format));
    }
    // Gives the next pass a due time even when it gets no image.
    m_nextRender += step;
    return 0;
}

// ---------------------------------------------------- CORV_VideoRLRenderThread

CORV_VideoRLRenderThread::CORV_VideoRLRenderThread(std::shared_ptr<CORV_EndPointBase> endpoint,
                                                   IORV_VideoRender2* render)
    : CORV_MediaThread(kRLBasePeriodMs), m_endpoint(std::move(endpoint)), m_render(render)
{
    if (!m_endpoint)
        return;
    CORV_EndPointBase& ep = *m_endpoint;
    for (unsigned n = 1; n <= kChannels; ++n) {
        const int port = ReadInt(ep, "rl_local_port " + std::to_string(n));
        m_channel[n - 1].port = port > 0 ? static_cast<unsigned>(port) : 0;
    }
    const int channels = ep.GetPropertyAsInt("rl_channels");
    // Limited to the size of m_channel: 25 becomes 20 and -3 becomes 0. valid() relies on this
    // bound for its array access.
    m_channels = channels > 0 ? std::min<unsigned>(static_cast<unsigned>(channels), kChannels) : 0;
    m_width = ReadSize(ep, "rl_image_width");
    m_height = ReadSize(ep, "rl_image_height");
    m_format = static_cast<unsigned>(ep.GetPropertyAsInt("rl_image_fourcc"));
    m_channel[0].bufferCleared = true;
    // No channel, nothing to render: the thread is never started.
    if (m_channels == 0)
        return;
    // One failed allocation leaves m_ready false, and Run refuses from then on. m_channels keeps
    // its value, so the methods below can still meet a channel without an image.
    for (unsigned n = 0; n < m_channels; ++n)
        if (!m_channel[n].image.Allocate(m_width, m_height, m_format, true))
            return;
    // The wait before each round over all channels: 4 channels give 250 ms, 20 give 50 ms. The
    // return above rules out a division by zero.
    m_wait = 1000 / static_cast<long long>(m_channels);
    m_snapshot = std::make_unique<CORV_Snapshot>(static_cast<int>(m_width),
                                                 static_cast<int>(m_height),
                                                 static_cast<int>(m_format));
    // Set before Run, which tests it.
    m_ready = true;
    Run();
}

CORV_VideoRLRenderThread::~CORV_VideoRLRenderThread()
{
    // The event wakes the worker from a wait that can last a second; the images are freed only
    // after the thread has been stopped.
    m_stop.Set();
    CORV_MediaThread::Stop();
    for (auto& c : m_channel) {
        CORV_AutoLock lock(&c.lock);
        c.image.Free();
    }
}

bool CORV_VideoRLRenderThread::Run()
{
    if (!m_ready)
        return false;
    // With the event still set, the first wait of the new thread would end it at once.
    m_stop.Reset();
    return CORV_MediaThread::Run();
}

bool CORV_VideoRLRenderThread::Stop()
{
    // Signalled before the base Stop so the worker leaves its wait, or its round after the current
    // channel, without delay.
    m_stop.Set();
    return CORV_MediaThread::Stop();
}

// Needs a valid channel. Returns null only to the worker itself, for the channel it is delivering:
// a callback for channel 3 that clears window 3 gets no lock, while one that clears window 4 takes
// lock 4. CORV_AutoLock therefore has to accept null.
CORV_CriticalSection* CORV_VideoRLRenderThread::lockOf(int channel)
{
    if (IsWorkerThread() && m_delivering.load() == channel)
        return nullptr;
    return &m_channel[static_cast<unsigned>(channel) - 1].lock;
}

// The caller holds the channel's lock or is inside its callback. The plane is null when the
// constructor's allocation failed.
void CORV_VideoRLRenderThread::drawBackground(Channel& c)
{
    if (c.image.planes[0])
        CORV_ImageResize::DrawBackground(c.image.planes[0], static_cast<int>(m_width),
                                         static_cast<int>(m_height), c.image.strides[0], m_format,
                                         0);
}

void CORV_VideoRLRenderThread::ClearWindow(int channel, bool clear)
{
    if (!valid(channel))
        return;
    Channel& c = m_channel[static_cast<unsigned>(channel) - 1];
    CORV_AutoLock lock(lockOf(channel));
    // Holds until it is set back: the worker goes on fetching but does not deliver. As the worker
    // keeps this lock during the host call, no delivery for the channel is running or starts once
    // another thread's call with clear set has returned.
    c.windowCleared = clear;
    if (clear)
        drawBackground(c);
}

void CORV_VideoRLRenderThread::ClearBuffer(int channel)
{
    if (!valid(channel))
        return;
    Channel& c = m_channel[static_cast<unsigned>(channel) - 1];
    CORV_AutoLock lock(lockOf(channel));
    // Unlike the window flag this one ends by itself, when the worker next gets an image for a
    // window that is not cleared.
    c.bufferCleared = true;
    drawBackground(c);
}

bool CORV_VideoRLRenderThread::IsBufferCleared(int channel)
{
    if (!valid(channel))
        return true;
    Channel& c = m_channel[static_cast<unsigned>(channel) - 1];
    CORV_AutoLock lock(lockOf(channel));
    return c.bufferCleared;
}

int CORV_VideoRLRenderThread::GetSnapshot(unsigned channel, unsigned char* out, int length)
{
    // m_snapshot is null if the constructor returned early. A channel number too large for int
    // turns negative in the cast and is refused as well.
    if (!out || length <= 0 || !m_snapshot || !valid(static_cast<int>(channel)))
        return 0;
    Channel& c = m_channel[channel - 1];
    CORV_AutoLock lock(lockOf(static_cast<int>(channel)));
    if (!c.image.planes[0])
        return 0;
    return m_snapshot->Encode(c.image.planes, c.image.strides, out, static_cast<unsigned>(length),
                              static_cast<int>(m_width), static_cast<int>(m_height));
}

int CORV_VideoRLRenderThread::MediaThread()
{
    // Waiting on the stop event instead of sleeping lets Stop cut the pause short.
    if (m_stop.Wait(m_wait))
        return kStopWorker;
    for (unsigned i = 1; i <= m_channels; ++i) {
        Channel& c = m_channel[i - 1];
        {
            // Held through fetch, flip and host call, so clears and snapshots from other threads
            // fall between whole deliveries.
            CORV_AutoLock lock(&c.lock);
            const bool got = m_endpoint->GetOutputRLVideoImage(i - 1, c.image.planes,
                                                               c.image.strides, c.image.length);
            if (got && !c.windowCleared) {
                const ORV_VideoRenderFunction render = m_render ? m_render->OnRender.load() : nullptr;
                if (render) {
                    if (IsSelfView(c.port, m_selfViewPort.load()) && IsRGB32Mirrorable(m_format))
                        CORV_ImageResize::HorizontalFlipRGB32(c.image.planes[0], c.image.strides[0],
                                                              static_cast<int>(m_width),
                                                              static_cast<int>(m_height));
                    // Marks the channel for lockOf() during the host call; 0 matches no channel
                    // because they count from 1.
                    m_delivering.store(static_cast<int>(i));
                    render(static_cast<int>(i), c.image.planes, c.image.strides,
                           static_cast<int>(m_width), static_cast<int>(m_height),
                           static_cast<int>(m_format));
                    m_delivering.store(0);
                }
                c.bufferCleared = false;
            }
        }
        // Checked after each channel so that a stop does not wait for the rest of the round's
        // callbacks.
        if (m_stop.Check())
            return kStopWorker;
    }
    return 0;
}

// ----------------------------------------------------- CORV_ScreenRenderThread

CORV_ScreenRenderThread::CORV_ScreenRenderThread(std::shared_ptr<CORV_EndPointBase> endpoint,
                                                 IORV_ScreenReceiver* receiver)
    : CORV_MediaThread(static_cast<unsigned>(
          ORV_RenderPeriod(endpoint ? endpoint->GetPropertyAsInt("sr_fps") : 0))),
      m_endpoint(std::move(endpoint)), m_receiver(receiver)
{
    // The base initialiser could still read "sr_fps" from the parameter, since bases are built
    // before m_endpoint moves it away. No image is allocated here; the first reported size brings
    // one through resize().
    if (!m_endpoint)
        return;
    if (Run())
        m_endpoint->Messages().PutLogMessage("Running JoviraScreenReceiver", 1);
}

CORV_ScreenRenderThread::~CORV_ScreenRenderThread()
{
    if (m_endpoint)
        m_endpoint->StopRemoteControlSender();
    Stop();
    {
        CORV_AutoLock lock(&m_lock);
        m_image.Free();
    }
    if (m_endpoint)
        m_endpoint->Messages().PutLogMessage("Destroying JoviraScreenReceiver", 1);
}

bool CORV_ScreenRenderThread::GetOutputScreenImage(unsigned char* out, unsigned* length,
                                                   unsigned* width, unsigned* height,
                                                   unsigned* mouseX, unsigned* mouseY)
{
    CORV_AutoLock lock(&m_lock);
    // Size and mouse position are written before the length is looked at, so a caller gets them
    // even with a null length or too small a buffer.
    if (width)
        *width = m_width;
    if (height)
        *height = m_height;
    if (mouseX)
        *mouseX = m_mouseX;
    if (mouseY)
        *mouseY = m_mouseY;
    if (!length)
        return false;
    // Supports asking first: *length of 0 comes back as the needed size with false, and a second
    // call copies. If the screen grew in between, that call answers false again with the new size.
    if (*length < m_image.length) {
        *length = m_image.length;
        return false;
    }
    if (out && m_image.planes[0])
        std::memcpy(out, m_image.planes[0], m_image.length);
    return true;
}

bool CORV_ScreenRenderThread::resize(unsigned width, unsigned height, unsigned format)
{
    // Built outside the lock, so a slow or failed allocation neither blocks a polling host nor
    // harms the current image.
    CORV_RenderImage image;
    const bool fits = width <= kMaxWidth && height <= kMaxHeight;
    if (!fits || !image.Allocate(width, height, format, false)) {
        if (!m_refusalLogged)
            m_endpoint->Messages().PutLogMessage(
                "Screen receiver: no image buffer for " + std::to_string(width) + "x" +
                    std::to_string(height) + " format " + std::to_string(format),
                1);
        // After a refusal the old size stays, so the mismatch returns on later passes and would
        // otherwise be logged each time.
        m_refusalLogged = true;
        return false;
    }
    m_refusalLogged = false;
    // Declared after image and so destroyed before it: the old block, now in image, is freed once
    // the lock is released.
    CORV_AutoLock lock(&m_lock);
    m_image.Swap(image);
    m_width = width;
    m_height = height;
    m_format = format;
    return true;
}

int CORV_ScreenRenderThread::MediaThread()
{
    unsigned width = 0;
    unsigned height = 0;
    unsigned format = 0;
    bool got = false;
    bool same = false;
    unsigned short mouseX = 0;
    unsigned short mouseY = 0;
    {
        // The current size and format go in and the endpoint's may come back. A pass either
        // delivers an image or changes the buffer, never both.
        CORV_AutoLock lock(&m_lock);
        width = m_width;
        height = m_height;
        format = m_format;
        got = m_endpoint->GetScreenImage(m_image.planes, m_image.strides, width, height, format);
        // A reported 0 means no news about that dimension and counts as a match; the format must
        // be equal. With 1280x720 held, 1920x1080 is a change, 0x720 is not.
        same = (width == 0 || width == m_width) && (height == 0 || height == m_height) &&
               format == m_format;
        if (same && got) {
            m_endpoint->GetScreenMousePosition(mouseX, mouseY);
            m_mouseX = mouseX;
            m_mouseY = mouseY;
        }
    }
    if (same) {
        if (got)
            m_refusalLogged = false;
        const ORV_ScreenRenderFunction render = m_receiver ? m_receiver->OnRender.load() : nullptr;
        // Only this worker writes or replaces the image: the host reads it
        // without the lock.
        if (got && render)
            render(m_image.planes, m_image.strides, static_cast<int>(m_width),
                   static_cast<int>(m_height), static_cast<int>(m_format), mouseX, mouseY);
        return 0;
    }
    // A dimension left at 0 keeps its current value: 0x1080 on a 1280x720 buffer asks for
    // 1280x1080.
    if (width == 0)
        width = m_width;
    if (height == 0)
        height = m_height;
    // Leaves before the size is announced, so neither the properties nor OnResize report one that
    // has no buffer.
    if (!resize(width, height, format))
        return 1;
    std::cout << "ScreenReceiverOnResize" << std::endl;
    // Published before OnResize, after the new buffer is in place, so a callback that polls the
    // image already sees the new size.
    m_endpoint->SetProperties(("ss_width=" + std::to_string(width) +
                               "?ss_height=" + std::to_string(height) + "\n")
                                  .c_str());
    if (const ORV_ScreenResizeFunction onResize = m_receiver ? m_receiver->OnResize.load() : nullptr)
        onResize(static_cast<int>(width), static_cast<int>(height));
    return 0;
}
