#include "ORV_Message.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace {

// The keys whose values never leave the engine.
constexpr std::string_view kSecretKeys[] = {"t_crypto_context", "t_crypto_key", "t_tcp_proxy_pwd"};

bool IsKeyByte(unsigned char c)
{
    return std::isalnum(c) || c == '_';
}

bool SameLetters(std::string_view a, std::string_view b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

// Whether the key that ends at the "=" at offset equals names a secret: its
// last word, white space before the "=" aside, is a secret key in any letter
// case. A text that misspells a key that way still means that key.
bool KeyIsSecret(std::string_view text, std::size_t equals)
{
    std::size_t end = equals;
    while (end > 0 && std::isspace(static_cast<unsigned char>(text[end - 1])))
        --end;
    std::size_t begin = end;
    while (begin > 0 && IsKeyByte(static_cast<unsigned char>(text[begin - 1])))
        --begin;
    const std::string_view word = text.substr(begin, end - begin);
    return std::any_of(std::begin(kSecretKeys), std::end(kSecretKeys),
                       [&](std::string_view key) { return SameLetters(word, key); });
}

} // namespace

std::string ORV_MaskSecrets(std::string text)
{
    const std::size_t maskLength = std::char_traits<char>::length(kORV_SecretMask);
    for (std::size_t equals = text.find('='); equals != std::string::npos;
         equals = text.find('=', equals + 1)) {
        if (!KeyIsSecret(text, equals))
            continue;
        // The value runs to its item's end: the next "?" or the end of the
        // text, whatever bytes (line breaks, "=") lie between.
        const std::size_t begin = equals + 1;
        std::size_t end = text.find('?', begin);
        if (end == std::string::npos)
            end = text.size();
        text.replace(begin, end - begin, kORV_SecretMask);
        equals = begin + maskLength - 1;
    }
    return text;
}

void CORV_Message::put(std::deque<std::string>& queue, std::string text)
{
    text = ORV_MaskSecrets(std::move(text));
    CORV_AutoLock lock(&m_lock);
    if (queue.size() > kMaxWaiting)
        return;
    queue.push_back(std::move(text));
    m_event.Set();
}

void CORV_Message::PutLogMessage(const char* text, int level)
{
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
