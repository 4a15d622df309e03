// The process's one connection to the PulseAudio server, shared by the audio
// stand-ins (compat/miniaudio and compat/coreaudio): device lists, default
// devices, volumes, change events and a registry that gives every sink and
// source a stable 32-bit id for the life of the process, so both stand-ins
// name and number the same devices alike.
//
// Threads: PulseAudio's own mainloop thread runs every PulseAudio callback;
// a notifier thread of this class delivers change events and stream notices
// to their listeners with no lock held, so a listener may call back into the
// connection.
#pragma once

#include <pulse/pulseaudio.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace orv::pulse {

// One sink (speaker) or source (microphone or monitor) as the server lists it.
struct Device {
    std::uint32_t id = 0;       // registry id (even; its stream is id + 1)
    bool input = false;         // a source
    std::string name;           // the server's name ("alsa_output.pci...")
    std::string description;    // the name shown to users
    bool monitor = false;       // a source that monitors a sink
    std::uint32_t rate = 0;
    std::uint8_t channels = 0;
    float volume = 0;           // average channel volume over the norm (1.0 = 100 %)
};

enum class Change {
    Devices,        // a sink or a source came or went
    DefaultInput,   // the default source changed
    DefaultOutput,  // the default sink changed
};

class Connection {
public:
    // The shared connection, connected on first use and again after the
    // server went away; null when no server answers.
    static std::shared_ptr<Connection> Shared();
    // A connection of its own, for one capture stream: the server hands a
    // connection's record streams one fragment at a time in turn, so a
    // capture that shares one with another capture whose source brings
    // more, smaller fragments falls behind, seconds deep, until the server
    // throws its audio away. Null when no server answers.
    static std::shared_ptr<Connection> Own();

    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool IsReady();

    // Sinks or sources in the server's order; false when the query failed.
    bool ListDevices(bool input, std::vector<Device>& out);
    // The server's default sink or source name; empty when none.
    std::string DefaultName(bool input);
    bool SetVolume(bool input, const std::string& name, float volume);

    // Registry: the id of a device name (allocated on first sight) and back.
    std::uint32_t IdOf(bool input, const std::string& name);
    bool NameOf(std::uint32_t id, bool& input, std::string& name);

    // Change listeners, called on the notifier thread.
    using Listener = std::function<void(Change)>;
    int AddListener(Listener listener);
    void RemoveListener(int handle);

    // Runs `job` on the notifier thread, after earlier jobs.
    void Post(std::function<void()> job);

    pa_threaded_mainloop* Mainloop() { return mainloop_; }
    pa_context* Context() { return context_; }

    // Waits for `op` to finish (the mainloop lock is held by the caller) and
    // unrefs it; false for a null operation.
    bool Wait(pa_operation* op);

private:
    Connection() = default;
    bool Connect();
    void OnEvent(pa_subscription_event_type_t type);
    void RefreshDefaults(bool notify);
    void NotifyListeners(Change change);

    pa_threaded_mainloop* mainloop_ = nullptr;
    pa_context* context_ = nullptr;

    // Lock order: the mainloop lock before registryMutex_; the jobs' and the
    // listeners' mutexes are taken alone.
    std::mutex registryMutex_;
    std::map<std::pair<bool, std::string>, std::uint32_t> ids_;
    std::map<std::uint32_t, std::pair<bool, std::string>> names_;
    std::uint32_t nextId_ = 0x100;
    std::string defaultSink_;     // as last seen, under the mainloop lock
    std::string defaultSource_;

    std::mutex listenerMutex_;
    std::map<int, Listener> listeners_;
    int nextListener_ = 1;

    // The notifier's queue outlives this object when the last holder lets go
    // of it from a job on the notifier thread itself.
    struct Jobs {
        std::mutex mutex;
        std::condition_variable cv;
        std::deque<std::function<void()>> queue;
        bool quit = false;
        void Loop();
    };
    std::shared_ptr<Jobs> jobs_ = std::make_shared<Jobs>();
    std::thread notifier_;
};

// RAII holder of the mainloop lock.
class MainloopLock {
public:
    explicit MainloopLock(pa_threaded_mainloop* m) : m_(m) { pa_threaded_mainloop_lock(m_); }
    ~MainloopLock() { pa_threaded_mainloop_unlock(m_); }
    MainloopLock(const MainloopLock&) = delete;
    MainloopLock& operator=(const MainloopLock&) = delete;

private:
    pa_threaded_mainloop* m_;
};

}  // namespace orv::pulse
