// The exported functions of libjovira. Each one only translates its
// arguments to the engine and lets no exception cross the boundary.
#include "ORV_Api.h"

// C linkage keeps the exported names unmangled, so a host can look them up by plain name, and
// default visibility keeps them exported even when the library is built with hidden symbols.
#define ORV_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

CORV_JoviraEngine& Engine()
{
    // Every exported function reaches the engine through this one call, so state set by one call
    // is seen by the next.
    return CORV_JoviraEngine::Instance();
}

// Runs body; an exception becomes an error text and the failure result.
template <class Result, class Body>
Result Guarded(Result failure, Body body) noexcept
{
    // The function is noexcept, so an exception that got past these handlers would end the host's
    // process. For the same reason the handlers wrap their own reporting in a second try: building
    // the error event can throw too, and then the report is dropped but the failure result is
    // still returned.
    try {
        return body();
    } catch (const std::exception& e) {
        try {
            // The event is sent before the failure value is returned, so it is raised on the
            // calling thread while the host is still inside its API call.
            Engine().SendOnErrorEvent(e.what(), -1);
        } catch (...) {
        }
    } catch (...) {
        try {
            // What was thrown here is not a std::exception and has no text to pass on, hence the
            // fixed message.
            Engine().SendOnErrorEvent("ORV Unknown exception", -1);
        } catch (...) {
        }
    }
    // Reached only after one of the handlers ran; a body that succeeds has already returned its
    // own value.
    return failure;
}

// For exports without a result. The 0 only gives Guarded a Result type to work with and is thrown
// away: if the body throws, the host gets the error event and nothing else.
template <class Body>
void GuardedVoid(Body body) noexcept
{
    Guarded(0, [&] {
        body();
        return 0;
    });
}

} // namespace

// ---------------------------------------------------------------- properties

ORV_EXPORT int ORV_AVC_SetProperties(const char* properties)
{
    // The first argument is what the host receives when the engine throws, so it is part of the
    // API and differs by group: -1 for the property calls, -2 for the external packets, 0 for the
    // calls that fetch samples or images.
    return Guarded(-1, [&] { return Engine().SetProperties(properties); });
}

ORV_EXPORT int ORV_AVC_GetProperties(char* buffer, unsigned length)
{
    return Guarded(-1, [&] { return Engine().GetProperties(buffer, length); });
}

ORV_EXPORT int ORV_AVC_GetPropertyAsInt(const char* key)
{
    return Guarded(-1, [&] { return Engine().GetPropertyAsInt(key); });
}

ORV_EXPORT float ORV_AVC_GetPropertyAsFloat(const char* key)
{
    // The float literal fixes Result as float; a plain -1 would make it int and cut the fraction
    // off every property value.
    return Guarded(-1.0f, [&] { return Engine().GetPropertyAsFloat(key); });
}

ORV_EXPORT const char* ORV_AVC_GetPropertyAsString(const char* key)
{
    // After an exception the caller gets a string literal: a non-null pointer that stays valid
    // while the library is loaded and must not be freed.
    return Guarded<const char*>("", [&] { return Engine().GetPropertyAsString(key); });
}

// -------------------------------------------------------------- data exchange

ORV_EXPORT int ORV_AVC_SendTunnelExternalPacket(const unsigned char* data, int length, int port)
{
    return Guarded(-2, [&] { return Engine().SendTunnelExternalPacket(data, length, port); });
}

ORV_EXPORT int ORV_AVC_SaveExternalPacket(const unsigned char* data, int length, int kind)
{
    // The same failure value as for sending a packet, so a host can treat both external packet
    // calls alike.
    return Guarded(-2, [&] { return Engine().SaveExternalPacket(data, length, kind); });
}

ORV_EXPORT int ORV_AVC_GetOutputAudioSample(unsigned selector, short* samples, unsigned frames,
                                            unsigned rate, unsigned channels, int format)
{
    // The lambdas capture by reference, which holds because Guarded runs the body before the
    // export returns; a body kept for later would see dead arguments.
    return Guarded(0, [&] {
        return Engine().GetOutputAudioSample(selector, samples, frames, rate, channels, format);
    });
}

ORV_EXPORT void ORV_AVC_PutInputAudioSample(const short* samples, unsigned count,
                                            unsigned channels, unsigned sampleRate,
                                            int sampleFormat)
{
    // There is no result to check here, so an exception during capture shows up only as an error
    // event.
    GuardedVoid([&] {
        Engine().PutInputAudioSample(samples, count, channels, sampleRate, sampleFormat);
    });
}

ORV_EXPORT int ORV_AVC_GetOutputVideoImage(unsigned channel, unsigned char* buffer,
                                           unsigned length)
{
    return Guarded(0, [&] { return Engine().GetOutputVideoImage(channel, buffer, length); });
}

ORV_EXPORT void ORV_AVC_PutInputVideoImage(unsigned char** planes, int* strides, unsigned width,
                                           unsigned height, unsigned format)
{
    GuardedVoid([&] { Engine().PutInputVideoImage(planes, strides, width, height, format); });
}

ORV_EXPORT int ORV_AVC_GetOutputScreenImage(unsigned char* buffer, unsigned* length,
                                            unsigned* width, unsigned* height,
                                            unsigned* mouseX, unsigned* mouseY)
{
    // The output pointers go straight to the engine. When 0 comes back after an exception they
    // hold whatever had been written by then.
    return Guarded(0, [&] {
        return Engine().GetOutputScreenImage(buffer, length, width, height, mouseX, mouseY);
    });
}

ORV_EXPORT void ORV_AVC_PutInputScreenImage(unsigned char** planes, int* strides,
                                            unsigned width, unsigned height, unsigned format,
                                            unsigned short mouseX, unsigned short mouseY)
{
    GuardedVoid([&] {
        Engine().PutInputScreenImage(planes, strides, width, height, format, mouseX, mouseY);
    });
}

ORV_EXPORT void ORV_AVC_SendScreenReceiverRemoteControlEvent(int kind, int type, int code,
                                                             int param)
{
    GuardedVoid([&] { Engine().SendRemoteControlEvent(kind, type, code, param); });
}

// ---------------------------------------------------------- callback setters

#define ORV_SETTER(name, type, slot)                                                       \
    ORV_EXPORT void name(type function) { Engine().slot.store(function); }

// Each line expands to an exported function that stores the host's pointer in a slot of the
// engine: this one becomes Engine().logSink.onError.store(function). A later call replaces the
// earlier pointer, so a slot holds one callback at a time. The slot may be a dotted path, as the
// macro pastes it after the engine object, and its type has to accept the function type named in
// the second argument.
ORV_SETTER(ORV_AVC_SetOnErrorFunction, ORV_OnErrorFunction, logSink.onError)
ORV_SETTER(ORV_AVC_SetOnLogFunction, ORV_OnLogFunction, logSink.onLog)
ORV_SETTER(ORV_AVC_SetSessionToolOnStart, ORV_SessionToolStartFunction, sessionToolEvents.OnStart)
ORV_SETTER(ORV_AVC_SetSessionToolOnEnd, ORV_SessionToolTextFunction, sessionToolEvents.OnEnd)
ORV_SETTER(ORV_AVC_SetSessionToolOnProgress, ORV_SessionToolTextFunction,
           sessionToolEvents.OnProgress)
ORV_SETTER(ORV_AVC_SetSessionToolOnError, ORV_SessionToolTextFunction, sessionToolEvents.OnError)
ORV_SETTER(ORV_AVC_SetAudioReceiverOnVAD, ORV_ReceiverVadFunction, audioReceiverVad)
ORV_SETTER(ORV_AVC_SetAudioSenderOnVAD, ORV_SenderVadFunction, audioSenderVad)
ORV_SETTER(ORV_AVC_SetAudioReceiverOnRender, ORV_AudioRenderFunction, audioRender)
ORV_SETTER(ORV_AVC_SetVideoReceiverOnRender2, ORV_VideoRenderFunction, videoRender.OnRender)
ORV_SETTER(ORV_AVC_SetVideoReceiverLightOnRender2, ORV_VideoRenderFunction, videoRLRender.OnRender)
ORV_SETTER(ORV_AVC_SetVideoPreviewOnRender2, ORV_VideoRenderFunction, videoPreviewRender.OnRender)
ORV_SETTER(ORV_AVC_SetScreenReceiverOnResize, ORV_ScreenResizeFunction, screenReceiver.OnResize)
ORV_SETTER(ORV_AVC_SetScreenReceiverOnRender2, ORV_ScreenRenderFunction, screenReceiver.OnRender)
ORV_SETTER(ORV_AVC_SetScreenSenderOnRemoteControlEvent, ORV_RemoteControlFunction,
           screenSenderRemoteControl)
ORV_SETTER(ORV_AVC_SetMovieSenderOnEnd, ORV_EndFunction, movieSenderEvents.OnEnd)
ORV_SETTER(ORV_AVC_SetSessionReaderOnEnd, ORV_EndFunction, sessionReaderEvents.OnEnd)
ORV_SETTER(ORV_AVC_SetSessionReaderOnExternalData, ORV_ExternalDataFunction,
           sessionReaderEvents.OnExternalData)
ORV_SETTER(ORV_AVC_SetDataCastSenderOnStart, ORV_DataCastFunction, dataCastSenderEvents.OnStart)
ORV_SETTER(ORV_AVC_SetDataCastSenderOnProgress, ORV_DataCastFunction,
           dataCastSenderEvents.OnProgress)
ORV_SETTER(ORV_AVC_SetDataCastSenderOnEnd, ORV_DataCastFunction, dataCastSenderEvents.OnEnd)
ORV_SETTER(ORV_AVC_SetDataCastSenderOnClientEnd, ORV_DataCastFunction,
           dataCastSenderEvents.OnClientEnd)
ORV_SETTER(ORV_AVC_SetDataCastReceiverOnStart, ORV_DataCastFunction,
           dataCastReceiverEvents.OnStart)
ORV_SETTER(ORV_AVC_SetDataCastReceiverOnProgress, ORV_DataCastFunction,
           dataCastReceiverEvents.OnProgress)
ORV_SETTER(ORV_AVC_SetDataCastReceiverOnEnd, ORV_DataCastFunction, dataCastReceiverEvents.OnEnd)
ORV_SETTER(ORV_AVC_SetTunnelOnConnect, ORV_TunnelConnectFunction, tunnelEvents.OnConnect)
ORV_SETTER(ORV_AVC_SetTunnelOnDisconnect, ORV_TunnelDisconnectFunction, tunnelEvents.OnDisconnect)
ORV_SETTER(ORV_AVC_SetTunnelOnReceivePacket, ORV_TunnelPacketFunction, tunnelEvents.OnReceivePacket)
