// The engine's log and error queue and the thread that hands its texts to the
// host, so that no engine thread calls the host's logging code itself.
#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <string>

#include "ORV_Wait.h"

// Texts that carry secrets (the tunnel session key and passphrase, the proxy
// password) never leave the engine: every queued text has the values of those
// keys replaced by this mask. A key counts in any letter case and with white
// space before its "="; its value runs to the end of its item (the next "?"
// or the end of the text), line breaks included.
inline constexpr const char* kORV_SecretMask = "*****";
std::string ORV_MaskSecrets(std::string text);

class CORV_Message {
public:
    // A text is accepted while at most this many wait in its queue, so one
    // more than this can wait.
    static constexpr std::size_t kMaxWaiting = 50;
    static constexpr int kDefaultLogLevel = 2;

    CORV_Message() = default;
    virtual ~CORV_Message() = default;
    CORV_Message(const CORV_Message&) = delete;
    CORV_Message& operator=(const CORV_Message&) = delete;

    // Kept when level is at or below the threshold. The C-string form keeps
    // an empty text; the std::string form ignores it.
    void PutLogMessage(const char* text, int level);
    void PutLogMessage(const std::string& text, int level);
    void PutErrorMessage(const char* text);
    void PutErrorMessage(const std::string& text);

    // Moves the oldest text out; false when that queue is empty. The event
    // is reset once both queues are empty.
    bool GetLogMessage(std::string& out);
    bool GetErrorMessage(std::string& out);

    CORV_Event& Event() { return m_event; }
    int GetLogLevel() const { return m_logLevel.load(); }
    void SetLogLevel(int level) { m_logLevel.store(level); }

private:
    void put(std::deque<std::string>& queue, std::string text);
    bool take(std::deque<std::string>& queue, std::string& out);

    CORV_Event m_event{true};
    CORV_CriticalSection m_lock;
    std::deque<std::string> m_log;
    std::deque<std::string> m_errors;
    std::atomic<int> m_logLevel{kDefaultLogLevel};
};

using ORV_OnLogFunction = void (*)(const char* text, int level);
using ORV_OnErrorFunction = void (*)(const char* text);

// The host's two logging slots and the quitting flag, shared between the
// host's threads (which write them) and the message thread (which reads them).
struct ORV_LogSink {
    std::atomic<ORV_OnLogFunction> onLog{nullptr};
    std::atomic<ORV_OnErrorFunction> onError{nullptr};
    std::atomic<bool> quitting{false};
};

// Delivers at most one log text and one error text per pass, waiting up to
// 500 ms for the queue's event. Holds the queue's owner alive while it runs.
class CORV_MessageThread : public CORV_MediaThread {
public:
    static constexpr long long kWaitMs = 500;

    CORV_MessageThread(std::shared_ptr<void> owner, CORV_Message* queue, ORV_LogSink& sink);
    ~CORV_MessageThread() override;

    int MediaThread() override;

private:
    std::shared_ptr<void> m_owner;
    CORV_Message* m_queue;
    ORV_LogSink& m_sink;
};
