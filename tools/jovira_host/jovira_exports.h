// libjovira.so loaded with dlopen: its 42 exported functions, as a host of
// the library sees them, and nothing of its insides.
#pragma once

#include <string>

namespace jovira_host {

// The callback types of the exported setters, as the host receives them.
using ErrorFunction = void (*)(const char* text);
using LogFunction = void (*)(const char* text, int level);
using SourceFunction = void (*)(const char* source);
using TwoTextFunction = void (*)(const char* first, const char* second);
using ReceiverVadFunction = void (*)(int* results); // 20 ints, -1 for none
using SenderVadFunction = void (*)(int active);
using VideoRenderFunction = void (*)(int channel, unsigned char** planes, int* strides, int width, int height,
                                     int format);
using ScreenResizeFunction = void (*)(int width, int height);
using ScreenRenderFunction = void (*)(unsigned char** planes, int* strides, int width, int height, int format,
                                      unsigned short mouseX, unsigned short mouseY);
using RemoteControlFunction = void (*)(int, int, int, int);
using EndFunction = void (*)();
using ExternalDataFunction = void (*)(const unsigned char* data, int length);
using TunnelConnectFunction = void (*)(const char* host, unsigned short port);
using TunnelDisconnectFunction = void (*)(const char* host, int error);
using TunnelPacketFunction = void (*)(const unsigned char* data, int length, unsigned short port);

// Holds the library handle and one pointer per export. The pointers are null until Load succeeds
// and again after Unload, so check loaded() before calling through them. Destroying the object
// does not close the library: its owner has to call Unload. A copy would share the same handle,
// and unloading one would leave the other with dangling pointers.
class JoviraExports
{
public:
    // Loads the library and every export; false with error() set otherwise.
    bool Load(const std::string& path);
    // dlclose: the library's own tear-down runs.
    void Unload();
    // Load sets the handle before it binds the names but resets it if one is missing, so after
    // Load has returned, true means that every export is bound.
    bool loaded() const { return m_handle != nullptr; }
    // Refers to the member itself, so copy the text if it must outlive the next Load or Unload.
    const std::string& error() const { return m_error; }

    // These types are the only description of the calls. Load fills the pointers through void**,
    // so a signature that differs from the library's still compiles and goes wrong only when
    // called.
    int (*SetProperties)(const char*) = nullptr;
    int (*GetProperties)(char*, unsigned) = nullptr;
    int (*GetPropertyAsInt)(const char*) = nullptr;
    float (*GetPropertyAsFloat)(const char*) = nullptr;
    const char* (*GetPropertyAsString)(const char*) = nullptr;
    int (*SendTunnelExternalPacket)(const unsigned char*, int, int) = nullptr;
    int (*SaveExternalPacket)(const unsigned char*, int, int) = nullptr;
    // Going by the loopback library, the second argument is the output buffer, the third the
    // frames and the fifth the channels. The buffer must hold their product: 480 frames of 2
    // channels need 960 shorts.
    int (*GetOutputAudioSample)(unsigned, short*, unsigned, unsigned, unsigned, int) = nullptr;
    void (*PutInputAudioSample)(const short*, unsigned, unsigned, unsigned, int) = nullptr;
    int (*GetOutputVideoImage)(unsigned, unsigned char*, unsigned) = nullptr;
    void (*PutInputVideoImage)(unsigned char**, int*, unsigned, unsigned, unsigned) = nullptr;
    // The loopback library fills the last five in the order length, width, height, x, y, and
    // writes through each of them.
    int (*GetOutputScreenImage)(unsigned char*, unsigned*, unsigned*, unsigned*, unsigned*, unsigned*) = nullptr;
    void (*PutInputScreenImage)(unsigned char**, int*, unsigned, unsigned, unsigned, unsigned short,
                                unsigned short) = nullptr;
    void (*SendScreenReceiverRemoteControlEvent)(int, int, int, int) = nullptr;

    // None of the callback types carries a context argument, so a callback has to reach its host
    // through static or global state, and a capturing lambda cannot be passed.
    void (*SetOnErrorFunction)(ErrorFunction) = nullptr;
    void (*SetOnLogFunction)(LogFunction) = nullptr;
    void (*SetSessionToolOnStart)(SourceFunction) = nullptr;
    void (*SetSessionToolOnEnd)(TwoTextFunction) = nullptr;
    void (*SetSessionToolOnProgress)(TwoTextFunction) = nullptr;
    void (*SetSessionToolOnError)(TwoTextFunction) = nullptr;
    void (*SetAudioReceiverOnVAD)(ReceiverVadFunction) = nullptr;
    void (*SetAudioSenderOnVAD)(SenderVadFunction) = nullptr;
    // Its callback is never called by the library; the host leaves it unset.
    void* SetAudioReceiverOnRender = nullptr;
    void (*SetVideoReceiverOnRender2)(VideoRenderFunction) = nullptr;
    void (*SetVideoReceiverLightOnRender2)(VideoRenderFunction) = nullptr;
    void (*SetVideoPreviewOnRender2)(VideoRenderFunction) = nullptr;
    void (*SetScreenReceiverOnResize)(ScreenResizeFunction) = nullptr;
    void (*SetScreenReceiverOnRender2)(ScreenRenderFunction) = nullptr;
    void (*SetScreenSenderOnRemoteControlEvent)(RemoteControlFunction) = nullptr;
    void (*SetMovieSenderOnEnd)(EndFunction) = nullptr;
    void (*SetSessionReaderOnEnd)(EndFunction) = nullptr;
    void (*SetSessionReaderOnExternalData)(ExternalDataFunction) = nullptr;
    // The data cast setters share one callback type, so the compiler will not notice if two of
    // them are swapped.
    void (*SetDataCastSenderOnStart)(TwoTextFunction) = nullptr;
    void (*SetDataCastSenderOnProgress)(TwoTextFunction) = nullptr;
    void (*SetDataCastSenderOnEnd)(TwoTextFunction) = nullptr;
    void (*SetDataCastSenderOnClientEnd)(TwoTextFunction) = nullptr;
    void (*SetDataCastReceiverOnStart)(TwoTextFunction) = nullptr;
    void (*SetDataCastReceiverOnProgress)(TwoTextFunction) = nullptr;
    void (*SetDataCastReceiverOnEnd)(TwoTextFunction) = nullptr;
    void (*SetTunnelOnConnect)(TunnelConnectFunction) = nullptr;
    void (*SetTunnelOnDisconnect)(TunnelDisconnectFunction) = nullptr;
    void (*SetTunnelOnReceivePacket)(TunnelPacketFunction) = nullptr;

private:
    // Owned by this object and closed by Unload; null means that no library is held.
    void* m_handle = nullptr;
    std::string m_error;
};

} // namespace jovira_host
