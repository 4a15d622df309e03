/*
 * Carries log and error texts from the engine's threads to the host's callbacks. The Put methods
 * filter and mask a text, queue it under the lock and set the event; the message thread wakes on
 * that event, takes at most one text of each kind per pass and calls the host with the lock
 * released. The two queues share one lock and one event.
 */
#include "ORV_Message.h"

std::string ORV_MaskSecrets(std::string text)
{
    static constexpr const char* kSecretKeys[] = {"t_crypto_context=", "t_crypto_key=",
                                                  "t_tcp_proxy_pwd="};
    for (const char* key : kSecretKeys) {
        const std::string needle(key);
        for (std::size_t at = text.find(needle); at != std::string::npos;
             at = text.find(needle, at)) {
            // For "t_crypto_key=abc?x=1" begin points at "abc" and end at "?", so only "abc" is
            // replaced and x=1 stays readable.
            const std::size_t begin = at + needle.size();
            // A value ends where its item ends.
            std::size_t end = text.find_first_of("?\n", begin);
            if (end == std::string::npos)
                end = text.size();
            text.replace(begin, end - begin, kORV_SecretMask);
            // The search goes on behind the mask, so the mask itself is never scanned.
            at = begin + std::char_traits<char>::length(kORV_SecretMask);
        }
    }
    return text;
}

void CORV_Message::put(std::deque<std::string>& queue, std::string text)
{
    // Masked before queueing, so no reader of the queues sees a secret value of these keys.
    text = ORV_MaskSecrets(std::move(text));
    CORV_AutoLock lock(&m_lock);
    if (queue.size() > kMaxWaiting)
        return;
    queue.push_back(std::move(text));
    m_event.Set();
}

void CORV_Message::PutLogMessage(const char* text, int level)
{
    // A higher level means more detail: with the log level at 2, a text of level 3 is dropped.
    if (!text || level > GetLogLevel())
        return;
    put(m_log, text);
}

void CORV_Message::PutLogMessage(const std::string& text, int level)
{
    if (text.empty() || level > GetLogLevel())
        return;
    put(m_log, text);
}

void CORV_Message::PutErrorMessage(const char* text)
{
    if (!text)
        return;
    put(m_errors, text);
}

void CORV_Message::PutErrorMessage(const std::string& text)
{
    if (text.empty())
        return;
    put(m_errors, text);
}

bool CORV_Message::take(std::deque<std::string>& queue, std::string& out)
{
    CORV_AutoLock lock(&m_lock);
    if (queue.empty()) {
        // The event serves both queues, so it is cleared only when both are empty; otherwise a
        // waiting error would lie unseen after the last log text. The lock keeps a put from
        // slipping in between the check and the reset.
        if (m_log.empty() && m_errors.empty())
            m_event.Reset();
        return false;
    }
    out = std::move(queue.front());
    queue.pop_front();
    return true;
}

bool CORV_Message::GetLogMessage(std::string& out)
{
    return take(m_log, out);
}

bool CORV_Message::GetErrorMessage(std::string& out)
{
    return take(m_errors, out);
}

CORV_MessageThread::CORV_MessageThread(std::shared_ptr<void> owner, CORV_Message* queue,
                                       ORV_LogSink& sink)
    : m_owner(std::move(owner)), m_queue(queue), m_sink(sink)
{
}

CORV_MessageThread::~CORV_MessageThread()
{
    Stop();
}

int CORV_MessageThread::MediaThread()
{
    if (!m_queue)
        return kStopWorker;
    if (!m_queue->Event().Wait(kWaitMs))
        return 0;
    // Callbacks run here, never under the queue's lock. A text taken while
    // no callback is set or while the engine quits is lost.
    std::string text;
    if (m_queue->GetLogMessage(text)) {
        const auto onLog = m_sink.onLog.load();
        if (onLog && !m_sink.quitting.load())
            onLog(text.c_str(), m_queue->GetLogLevel());
    }
    if (m_queue->GetErrorMessage(text)) {
        const auto onError = m_sink.onError.load();
        if (onError && !m_sink.quitting.load())
            onError(text.c_str());
    }
    return 0;
}
