#include "AudioCaptureRenderBase.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstring>

namespace {

// Above ordinary threads, below what system audio services use.
constexpr int kAudioThreadPriority = 10;

std::atomic<bool> realtimeLogged{false};

} // namespace

void ORV_EnterAudioThread(CORV_Message* log)
{
    thread_local bool entered = false;
    if (entered)
        return;
    entered = true;
    rlimit limit{};
    getrlimit(RLIMIT_RTPRIO, &limit);
    int priority = std::clamp(kAudioThreadPriority, sched_get_priority_min(SCHED_FIFO),
                              sched_get_priority_max(SCHED_FIFO));
    // Unprivileged, the limit caps the priority; 0 leaves nothing to ask.
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur > 0)
        priority = std::min(priority, static_cast<int>(limit.rlim_cur));
    sched_param param{};
    param.sched_priority = priority;
    const int error = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
    if (!log || realtimeLogged.exchange(true))
        return;
    const std::string limitText =
        limit.rlim_cur == RLIM_INFINITY ? std::string("unlimited") : std::to_string(limit.rlim_cur);
    log->PutLogMessage(error == 0 ? "Audio threads run with real-time priority " + std::to_string(priority)
                                  : "Audio threads run without real-time priority: " +
                                        std::string(std::strerror(error)) + " (RLIMIT_RTPRIO " + limitText + ")",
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
