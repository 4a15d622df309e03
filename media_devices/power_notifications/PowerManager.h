// The system's power notifications. While registered, the machine does not
// fall asleep for idleness (an "idle" inhibitor lock of logind, mode "block",
// held over the system bus), while a sleep someone asks for (the lid, the
// power key, a suspend command) goes ahead: logind's PrepareForSleep signal
// tells of it before the sleep and after the wake-up.
#pragma once

#include <functional>
#include <string>
#include <thread>

struct DBusConnection;

class ORV_PowerManager {
public:
    // true before the system sleeps, false once it woke up; called on the
    // notification thread.
    using SleepCallback = std::function<void(bool goingToSleep)>;

    ORV_PowerManager();
    ~ORV_PowerManager();
    ORV_PowerManager(const ORV_PowerManager&) = delete;
    ORV_PowerManager& operator=(const ORV_PowerManager&) = delete;

    // Takes the lock and listens for the sleep signal; false, with
    // LastError() telling why, when the system bus or logind refuse. True at
    // once when already registered.
    bool Register(SleepCallback callback = {});
    // Releases the lock and stops listening; no callback runs once it
    // returned. Call it from a thread other than the callback's.
    void Unregister();
    bool IsRegistered() const { return m_connection != nullptr; }
    const std::string& LastError() const { return m_error; }

private:
    bool fail(const std::string& error);
    void listen();

    DBusConnection* m_connection = nullptr;
    int m_inhibitor = -1;  // logind holds the lock until this is closed
    int m_stop = -1;       // an eventfd that ends the listening thread
    SleepCallback m_callback;
    std::thread m_thread;
    std::string m_error;
};
