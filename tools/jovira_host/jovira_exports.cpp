/*
 * Binds a dynamically loaded library to the function pointers of JoviraExports, so that a host can
 * call it without linking against it. Load opens the library and walks a table that pairs each
 * symbol name with the address of the member that receives it. Binding is all or nothing: the
 * first name that cannot be found closes the library again and leaves only the error text. Unload
 * closes the library and puts the object back to its initial state, so copies of the pointers
 * taken earlier must not be called afterwards.
 */
#include "jovira_exports.h"

#include <dlfcn.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
// GCC announces the sanitizer with __SANITIZE_ADDRESS__ and Clang through __has_feature. The
// feature test sits in an #if of its own because a preprocessor without __has_feature could not
// parse the call.
#define JOVIRA_HOST_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/lsan_interface.h>
#define JOVIRA_HOST_LEAK_CHECK 1
#endif
#endif

#include <cstring>

namespace jovira_host {

namespace {

// Every export by its name and the member that receives it.
template <typename T>
void** Slot(T& member)
{
    // dlsym returns void*, while nearly every member is a function pointer of its own type.
    // Writing through void** lets one table hold them all and relies on both kinds of pointer
    // having the same size and form, as POSIX systems provide.
    return reinterpret_cast<void**>(&member);
}

struct Export
{
    const char* name;
    void** slot;
};

} // namespace

bool JoviraExports::Load(const std::string& path)
{
    // RTLD_NOW resolves the library's own undefined functions here, so a missing dependency fails
    // the load and not some later call. RTLD_LOCAL keeps its symbols out of the lookup of
    // libraries loaded afterwards.
    m_handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_handle) {
        // dlerror clears its message once read, so it is called once and kept; a std::string must
        // not be assigned from null.
        const char* why = ::dlerror();
        m_error = why ? why : "dlopen failed";
        return false;
    }
    const Export exports[] = {
        {"ORV_AVC_SetProperties", Slot(SetProperties)},
        {"ORV_AVC_GetProperties", Slot(GetProperties)},
        {"ORV_AVC_GetPropertyAsInt", Slot(GetPropertyAsInt)},
        {"ORV_AVC_GetPropertyAsFloat", Slot(GetPropertyAsFloat)},
        {"ORV_AVC_GetPropertyAsString", Slot(GetPropertyAsString)},
        {"ORV_AVC_SendTunnelExternalPacket", Slot(SendTunnelExternalPacket)},
        {"ORV_AVC_SaveExternalPacket", Slot(SaveExternalPacket)},
        {"ORV_AVC_GetOutputAudioSample", Slot(GetOutputAudioSample)},
        {"ORV_AVC_PutInputAudioSample", Slot(PutInputAudioSample)},
        {"ORV_AVC_GetOutputVideoImage", Slot(GetOutputVideoImage)},
        {"ORV_AVC_PutInputVideoImage", Slot(PutInputVideoImage)},
        {"ORV_AVC_GetOutputScreenImage", Slot(GetOutputScreenImage)},
        {"ORV_AVC_PutInputScreenImage", Slot(PutInputScreenImage)},
        {"ORV_AVC_SendScreenReceiverRemoteControlEvent", Slot(SendScreenReceiverRemoteControlEvent)},
        {"ORV_AVC_SetOnErrorFunction", Slot(SetOnErrorFunction)},
        {"ORV_AVC_SetOnLogFunction", Slot(SetOnLogFunction)},
        {"ORV_AVC_SetSessionToolOnStart", Slot(SetSessionToolOnStart)},
        {"ORV_AVC_SetSessionToolOnEnd", Slot(SetSessionToolOnEnd)},
        {"ORV_AVC_SetSessionToolOnProgress", Slot(SetSessionToolOnProgress)},
        {"ORV_AVC_SetSessionToolOnError", Slot(SetSessionToolOnError)},
        {"ORV_AVC_SetAudioReceiverOnVAD", Slot(SetAudioReceiverOnVAD)},
        {"ORV_AVC_SetAudioSenderOnVAD", Slot(SetAudioSenderOnVAD)},
        {"ORV_AVC_SetAudioReceiverOnRender", Slot(SetAudioReceiverOnRender)},
        {"ORV_AVC_SetVideoReceiverOnRender2", Slot(SetVideoReceiverOnRender2)},
        {"ORV_AVC_SetVideoReceiverLightOnRender2", Slot(SetVideoReceiverLightOnRender2)},
        {"ORV_AVC_SetVideoPreviewOnRender2", Slot(SetVideoPreviewOnRender2)},
        {"ORV_AVC_SetScreenReceiverOnResize", Slot(SetScreenReceiverOnResize)},
        {"ORV_AVC_SetScreenReceiverOnRender2", Slot(SetScreenReceiverOnRender2)},
        {"ORV_AVC_SetScreenSenderOnRemoteControlEvent", Slot(SetScreenSenderOnRemoteControlEvent)},
        {"ORV_AVC_SetMovieSenderOnEnd", Slot(SetMovieSenderOnEnd)},
        {"ORV_AVC_SetSessionReaderOnEnd", Slot(SetSessionReaderOnEnd)},
        {"ORV_AVC_SetSessionReaderOnExternalData", Slot(SetSessionReaderOnExternalData)},
        {"ORV_AVC_SetDataCastSenderOnStart", Slot(SetDataCastSenderOnStart)},
        {"ORV_AVC_SetDataCastSenderOnProgress", Slot(SetDataCastSenderOnProgress)},
        {"ORV_AVC_SetDataCastSenderOnEnd", Slot(SetDataCastSenderOnEnd)},
        {"ORV_AVC_SetDataCastSenderOnClientEnd", Slot(SetDataCastSenderOnClientEnd)},
        {"ORV_AVC_SetDataCastReceiverOnStart", Slot(SetDataCastReceiverOnStart)},
        {"ORV_AVC_SetDataCastReceiverOnProgress", Slot(SetDataCastReceiverOnProgress)},
        {"ORV_AVC_SetDataCastReceiverOnEnd", Slot(SetDataCastReceiverOnEnd)},
        {"ORV_AVC_SetTunnelOnConnect", Slot(SetTunnelOnConnect)},
        {"ORV_AVC_SetTunnelOnDisconnect", Slot(SetTunnelOnDisconnect)},
        {"ORV_AVC_SetTunnelOnReceivePacket", Slot(SetTunnelOnReceivePacket)},
    };
    // Changing the number of rows without this count stops the build. A wrong name in a row is
    // only found by dlsym at run time.
    static_assert(sizeof exports / sizeof exports[0] == 42, "the library exports 42 functions");
    for (const Export& e : exports) {
        *e.slot = ::dlsym(m_handle, e.name);
        if (!*e.slot) {
            // The text is built before Unload, which resets m_error with everything else.
            const std::string error = std::string("missing export ") + e.name;
            Unload();
            m_error = error;
            return false;
        }
    }
    return true;
}

void JoviraExports::Unload()
{
#ifdef JOVIRA_HOST_LEAK_CHECK
    // The library keeps its tables for the life of the process; once it is
    // unloaded nothing points at them any more and the leak check at exit
    // would count them. Check for leaks now, while they are still reachable
    // (this is the process's one leak check).
    if (m_handle)
        __lsan_do_leak_check();
#endif
    if (m_handle)
        ::dlclose(m_handle);
    // The assignment restores each member's default initializer, so all pointers become null and
    // loaded() turns false. The error text is emptied too.
    m_handle = nullptr;
    *this = JoviraExports{};
}

} // namespace jovira_host
