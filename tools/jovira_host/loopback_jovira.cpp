// A stand-in for libjovira.so, built only to test the host: it exports the
// same 42 functions, hands every picture put in straight back to the video
// render callback of channel 1, and answers each mix pull with the sound put
// in (its first channel, copied to every channel asked for) once enough of it
// is held. Everything else answers as an engine without a session would.
#include <algorithm>
#include <cstring>
#include <deque>
#include <mutex>

// extern "C" keeps the names unmangled, so dlsym finds them by the plain strings in the host's
// table. The visibility attribute exports them even when the build hides symbols by default.
#define LOOPBACK_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using VideoRenderFunction = void (*)(int, unsigned char**, int*, int, int, int);

// Guards g_sound, so that sound can be put in and pulled from different threads.
std::mutex g_lock;
std::deque<short> g_sound; // mono, at the rate it was put in
// Null until the host sets it; while it is null, pictures put in are dropped.
VideoRenderFunction g_videoRender = nullptr;

} // namespace

LOOPBACK_EXPORT int ORV_AVC_SetProperties(const char*) { return 0; }
// Answers with an empty text, which still needs one byte for its terminator. A null buffer or zero
// length therefore gives -1.
LOOPBACK_EXPORT int ORV_AVC_GetProperties(char* buffer, unsigned length)
{
    if (!buffer || length == 0)
        return -1;
    buffer[0] = '\0';
    return 0;
}
LOOPBACK_EXPORT int ORV_AVC_GetPropertyAsInt(const char*) { return -1; }
LOOPBACK_EXPORT float ORV_AVC_GetPropertyAsFloat(const char*) { return -1.0f; }
// A string literal, so the caller must not free it, and it is gone once the library is unloaded.
LOOPBACK_EXPORT const char* ORV_AVC_GetPropertyAsString(const char*) { return ""; }
LOOPBACK_EXPORT int ORV_AVC_SendTunnelExternalPacket(const unsigned char*, int, int) { return -2; }
LOOPBACK_EXPORT int ORV_AVC_SaveExternalPacket(const unsigned char*, int, int) { return -2; }

// Gives all the frames asked for or none. With 300 samples held and 480 frames asked for, it
// returns 0 and keeps the 300 for a later pull.
LOOPBACK_EXPORT int ORV_AVC_GetOutputAudioSample(unsigned, short* out, unsigned frames, unsigned, unsigned channels,
                                                 int format)
{
    // Held across both the size test and the removal, so no other pull can take samples in
    // between.
    std::lock_guard lock(g_lock);
    if (!out || format != 1 || channels == 0 || g_sound.size() < frames)
        return 0;
    for (unsigned i = 0; i < frames; ++i) {
        // Frames are interleaved: with 2 channels, frame 3 fills out[6] and out[7] with the same
        // sample. The index is widened first so that the product cannot wrap at 32 bits.
        std::fill_n(out + std::size_t(i) * channels, channels, g_sound.front());
        g_sound.pop_front();
    }
    return 1;
}

LOOPBACK_EXPORT void ORV_AVC_PutInputAudioSample(const short* samples, unsigned count, unsigned channels, unsigned,
                                                 int format)
{
    if (!samples || format != 1 || channels == 0)
        return;
    std::lock_guard lock(g_lock);
    // The count is in frames, not in single samples. For stereo input this keeps indexes 0, 2, 4
    // and so on.
    for (unsigned i = 0; i < count; ++i)
        g_sound.push_back(samples[std::size_t(i) * channels]);
}

LOOPBACK_EXPORT int ORV_AVC_GetOutputVideoImage(unsigned, unsigned char*, unsigned) { return 0; }
LOOPBACK_EXPORT void ORV_AVC_PutInputVideoImage(unsigned char** planes, int* strides, unsigned width,
                                                unsigned height, unsigned format)
{
    // The callback runs on the caller's thread before this function returns. It gets the caller's
    // own planes and strides, not copies, so it has to copy whatever it wants to keep.
    if (VideoRenderFunction render = g_videoRender)
        render(1, planes, strides, int(width), int(height), int(format));
}
// Reports that there is no screen picture: zero length and size, a result of 0, and the pixel
// buffer left alone.
LOOPBACK_EXPORT int ORV_AVC_GetOutputScreenImage(unsigned char*, unsigned* length, unsigned* width, unsigned* height,
                                                 unsigned* x, unsigned* y)
{
    *length = *width = *height = 0;
    *x = *y = 0xFFE0;
    return 0;
}
LOOPBACK_EXPORT void ORV_AVC_PutInputScreenImage(unsigned char**, int*, unsigned, unsigned, unsigned,
                                                 unsigned short, unsigned short)
{
}
LOOPBACK_EXPORT void ORV_AVC_SendScreenReceiverRemoteControlEvent(int, int, int, int) {}

LOOPBACK_EXPORT void ORV_AVC_SetVideoReceiverOnRender2(VideoRenderFunction f) { g_videoRender = f; }

// The callbacks this stand-in never calls.
#define LOOPBACK_UNUSED_SETTER(name) \
    LOOPBACK_EXPORT void name(void*) {}
// The parameter can be a plain void* because an extern "C" name carries no argument types.
// Together with the functions above, this list has to cover every name in the host's table, since
// Load refuses a library that lacks one.
LOOPBACK_UNUSED_SETTER(ORV_AVC_SetOnErrorFunction)
LOOPBACK_UNUSED_SETTER(ORV_AVC_SetOnLogFunction)
LOOPBACK_UNUSED_SETTER(ORV_AVC_SetSessionToolOnStart)
LOOPBACK_UNUSED_SETTER(ORV_AVC_SetSessionToolOnEnd)
LOOPBACK_UNUSED_SETTER(ORV_AVC_SetSessionToolOnProgress)
LOOPBACK_UNUSED_SETTER(ORV_AVC_SetSessionToolOnError)
LOOPBACK_UNUSED_SETTER(ORV_AVC_SetAudioReceiverOnVAD)
LOOPBACK_UNUSED_SETTER(ORV_AVC_SetAudioSenderOnVAD)
LOOPBACK_UNUSED_SETTER(ORV_AVC_SetAudioReceiverOnRender)
LOOPBACK_UNUSED_SETTER(ORV_AVC_SetVideoReceiverLightOnRender2)
LOOPBACK_UNUSED_SETTER(ORV_AVC_SetVideoPreviewOnRender2)
LOOPBACK_UNUSED_SETTER(ORV_AVC_SetScreenReceiverOnResize)
LOOPBACK_UNUSED_SETTER(ORV_AVC_SetScreenReceiverOnRender2)
LOOPBACK_UNUSED_SETTER(ORV_AVC_SetScreenSenderOnRemoteControlEvent)
LOOPBACK_UNUSED_SETTER(ORV_AVC_SetMovieSenderOnEnd)
LOOPBACK_UNUSED_SETTER(ORV_AVC_SetSessionReaderOnEnd)
LOOPBACK_UNUSED_SETTER(ORV_AVC_SetSessionReaderOnExternalData)
LOOPBACK_UNUSED_SETTER(ORV_AVC_SetDataCastSenderOnStart)
LOOPBACK_UNUSED_SETTER(ORV_AVC_SetDataCastSenderOnProgress)
LOOPBACK_UNUSED_SETTER(ORV_AVC_SetDataCastSenderOnEnd)
LOOPBACK_UNUSED_SETTER(ORV_AVC_SetDataCastSenderOnClientEnd)
LOOPBACK_UNUSED_SETTER(ORV_AVC_SetDataCastReceiverOnStart)
LOOPBACK_UNUSED_SETTER(ORV_AVC_SetDataCastReceiverOnProgress)
LOOPBACK_UNUSED_SETTER(ORV_AVC_SetDataCastReceiverOnEnd)
LOOPBACK_UNUSED_SETTER(ORV_AVC_SetTunnelOnConnect)
LOOPBACK_UNUSED_SETTER(ORV_AVC_SetTunnelOnDisconnect)
LOOPBACK_UNUSED_SETTER(ORV_AVC_SetTunnelOnReceivePacket)
