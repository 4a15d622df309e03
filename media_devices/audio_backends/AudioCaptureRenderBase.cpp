/*
 * Requests real-time scheduling once per audio thread and supplies the text, echo-type and
 * device-list helpers that the audio devices share. Names and the last error are strings, so
 * getters copy and setters assign under m_textLock; the echo type is atomic and needs no lock. A
 * failed start is kept as its bare reason, then queued for the host as a full sentence.
 */
#include "AudioCaptureRenderBase.h"

#include "Realtime.h"

#include <atomic>
#include <cstring>

namespace {

std::atomic<bool> realtimeLogged{false};

} // namespace

void ORV_EnterAudioThread(CORV_Message* log)
{
    thread_local bool entered = false;
    if (entered)
        return;
    // Set before the request, so a thread that was refused does not ask again at every callback.
    entered = true;
    const orv::pulse::RealtimeResult r = orv::pulse::EnterRealtime();
    // A null log returns before the exchange and leaves the flag unset, so a later thread that has
    // a log can still report its outcome.
    if (!log || realtimeLogged.exchange(true))
        return;
    const std::string limitText = r.limit < 0 ? std::string("unlimited") : std::to_string(r.limit);
    log->PutLogMessage(r.error == 0 ? "Audio threads run with real-time priority " + std::to_string(r.priority)
                                    : "Audio threads run without real-time priority: " +
                                          std::string(std::strerror(r.error)) + " (RLIMIT_RTPRIO " + limitText + ")",
                       2);
}

std::string CORV_AudioCaptureRenderBase::GetMicDeviceName()
{
    std::lock_guard<std::mutex> lock(m_textLock);
    return micDeviceName;
}

std::string CORV_AudioCaptureRenderBase::GetSpeakerDeviceName()
{
    std::lock_guard<std::mutex> lock(m_textLock);
    return speakerDeviceName;
}

std::string CORV_AudioCaptureRenderBase::GetLastError()
{
    std::lock_guard<std::mutex> lock(m_textLock);
    return lastErrorText;
}

void CORV_AudioCaptureRenderBase::SetAECType(unsigned type)
{
    if (type <= 2)
        aecType.store(static_cast<int>(type));
}

int CORV_AudioCaptureRenderBase::AddExternalEntry(std::string* list, int used, int count)
{
    // Entry 0 is never used for it. With used 0 and count 0 the entry lands at 1 and the result is
    // 2; with used 10 and count 10 it overwrites entry 9 and the count stays 10.
    const int at = std::min(std::max(used, 1), kListSize - 1);
    const bool replaced = at < used;
    list[at] = kExternalMicrophone;
    // The count reaches past the entry, so that it can be selected also when
    // entries before it are empty (no default device, or none at all).
    return replaced ? count : std::max(count + 1, at + 1);
}

void CORV_AudioCaptureRenderBase::setMicDeviceName(const std::string& name)
{
    std::lock_guard<std::mutex> lock(m_textLock);
    micDeviceName = name;
}

void CORV_AudioCaptureRenderBase::setSpeakerDeviceName(const std::string& name)
{
    std::lock_guard<std::mutex> lock(m_textLock);
    speakerDeviceName = name;
}

void CORV_AudioCaptureRenderBase::setLastError(const std::string& text)
{
    std::lock_guard<std::mutex> lock(m_textLock);
    lastErrorText = text;
}

std::string CORV_AudioCaptureRenderBase::StartFailureText(bool capture, const std::string& name,
                                                         const std::string& reason)
{
    return std::string(capture ? "Audio capture" : "Audio render") + " could not start on " +
           (name.empty() ? "the default device" : "\"" + name + "\"") + ": " +
           (reason.empty() ? "unknown error" : reason);
}

void CORV_AudioCaptureRenderBase::reportStartFailure(bool capture, const std::string& name,
                                                     const std::string& reason)
{
    setLastError(reason);
    if (messages)
        messages->PutErrorMessage(StartFailureText(capture, name, reason));
}
