/*
 * Keeps a connection to the PulseAudio server on a threaded mainloop, for listing devices, naming
 * the defaults, setting volumes and reporting changes. A request is sent with the mainloop lock
 * held, and its callback on the mainloop thread stores the answer and signals the waiting caller.
 * Server events go the other way: the mainloop thread compares or filters them and queues a job,
 * and a separate notifier thread calls the listeners. The default names are guarded by the
 * mainloop lock, while the id tables, the listeners and the job queue have a mutex each.
 */
#include "PulseConnection.h"

#include "Realtime.h"

#include <type_traits>

namespace orv::pulse {

namespace {

std::mutex sharedMutex;
std::shared_ptr<Connection> sharedConnection;

void SignalMainloop(pa_threaded_mainloop* m) { pa_threaded_mainloop_signal(m, 0); }

// Serves sinks and sources alike, as both info structs name these fields the same. The id and the
// monitor flag are left to Collect and ListDevices. The volume is the channels' average as a
// fraction of PA_VOLUME_NORM (65536), so an average of 32768 gives 0.5.
template <class Info>
Device DeviceFrom(const Info& info, bool input) {
    Device d;
    d.input = input;
    d.name = info.name ? info.name : "";
    d.description = info.description ? info.description : d.name;
    d.rate = info.sample_spec.rate;
    d.channels = info.sample_spec.channels;
    d.volume = static_cast<float>(pa_cvolume_avg(&info.volume)) / static_cast<float>(PA_VOLUME_NORM);
    return d;
}

// Lives on the stack of ListDevices, which must therefore wait for the operation to end before it
// returns.
struct ListQuery {
    pa_threaded_mainloop* mainloop;
    std::vector<Device>* out;
    bool failed;
};

// One entry of a sink or source list; a negative end marks a failed query.
template <class Info>
void Collect(pa_context*, const Info* i, int eol, void* p) {
    auto* q = static_cast<ListQuery*>(p);
    if (eol || !i) {
        q->failed = q->failed || eol < 0;
        SignalMainloop(q->mainloop);
        return;
    }
    constexpr bool input = std::is_same_v<Info, pa_source_info>;
    Device d = DeviceFrom(*i, input);
    if constexpr (input) d.monitor = i->monitor_of_sink != PA_INVALID_INDEX;
    q->out->push_back(std::move(d));
}

}  // namespace

// The mutex stays held while connecting, so two threads arriving together get the same connection.
// One that is no longer ready is let go here and replaced, though earlier holders keep theirs.
// After a failure nothing is stored and the next call tries again.
std::shared_ptr<Connection> Connection::Shared() {
    std::lock_guard<std::mutex> lock(sharedMutex);
    if (sharedConnection && sharedConnection->IsReady()) return sharedConnection;
    sharedConnection.reset();
    std::shared_ptr<Connection> c(new Connection());
    if (!c->Connect()) return nullptr;
    sharedConnection = c;
    return c;
}

std::shared_ptr<Connection> Connection::Own() {
    std::shared_ptr<Connection> c(new Connection());
    if (!c->Connect()) return nullptr;
    return c;
}

// May return false halfway; the destructor then releases whatever had been created by that point.
bool Connection::Connect() {
    // The thread holds its own reference to the jobs, so the queue and its mutex outlive this
    // object if the destructor has to detach the thread.
    notifier_ = std::thread([jobs = jobs_] { jobs->Loop(); });
    mainloop_ = pa_threaded_mainloop_new();
    if (!mainloop_) return false;
    context_ = pa_context_new(pa_threaded_mainloop_get_api(mainloop_), "Orvanta");
    if (!context_) return false;
    // Set before connecting, so that no state change goes by without waking the loop below.
    pa_context_set_state_callback(
        context_, [](pa_context*, void* m) { SignalMainloop(static_cast<pa_threaded_mainloop*>(m)); }, mainloop_);
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return false;
    if (pa_threaded_mainloop_start(mainloop_) < 0) return false;

    // Needed for the waits below, which release the lock while they sleep so that the mainloop
    // thread can run its callbacks.
    MainloopLock lock(mainloop_);
    // Every captured fragment and playback request passes through the
    // mainloop thread: late, it lets the server's record buffer overflow and
    // the playback run dry whatever the priority of the audio threads. (The
    // call adds an event to the running mainloop: with its lock held.)
    pa_threaded_mainloop_once_unlocked(
        mainloop_, [](pa_threaded_mainloop*, void*) { EnterRealtime(); }, nullptr);
    // Any signal ends a wait, so the state is read again each time round. A failed or terminated
    // context ends the attempt.
    for (;;) {
        pa_context_state_t s = pa_context_get_state(context_);
        if (s == PA_CONTEXT_READY) break;
        if (!PA_CONTEXT_IS_GOOD(s)) return false;
        pa_threaded_mainloop_wait(mainloop_);
    }
    pa_context_set_subscribe_callback(
        context_,
        [](pa_context*, pa_subscription_event_type_t t, uint32_t, void* self) {
            static_cast<Connection*>(self)->OnEvent(t);
        },
        this);
    auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE |
                                                    PA_SUBSCRIPTION_MASK_SERVER);
    Wait(pa_context_subscribe(
        context_, mask, [](pa_context*, int, void* m) { SignalMainloop(static_cast<pa_threaded_mainloop*>(m)); },
        mainloop_));
    // Without notifying: the names go from empty to their first values here, which is no change to
    // report.
    RefreshDefaults(false);
    return true;
}

Connection::~Connection() {
    if (mainloop_) {
        pa_threaded_mainloop_lock(mainloop_);
        if (context_) {
            // Cleared first, so that no event reaches this object while it is being taken down.
            pa_context_set_subscribe_callback(context_, nullptr, nullptr);
            pa_context_disconnect(context_);
            pa_context_unref(context_);
        }
        // Stopping joins the mainloop thread, which may need this lock to finish, so it has to be
        // released first.
        pa_threaded_mainloop_unlock(mainloop_);
        pa_threaded_mainloop_stop(mainloop_);
        pa_threaded_mainloop_free(mainloop_);
    }
    {
        // Set under the mutex, or the notifier could miss it between testing its condition and
        // going to sleep.
        std::lock_guard<std::mutex> lock(jobs_->mutex);
        jobs_->quit = true;
    }
    jobs_->cv.notify_all();
    if (notifier_.joinable()) {
        // The last holder may be a job on the notifier thread itself.
        if (notifier_.get_id() == std::this_thread::get_id())
            notifier_.detach();
        else
            notifier_.join();
    }
}

bool Connection::IsReady() {
    if (!mainloop_ || !context_) return false;
    MainloopLock lock(mainloop_);
    return pa_context_get_state(context_) == PA_CONTEXT_READY;
}

// Call with the mainloop lock held and not on the mainloop thread, which delivers the answer. True
// says only that the operation ended; its outcome has to come from the callback.
bool Connection::Wait(pa_operation* op) {
    if (!op) return false;
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(mainloop_);
    pa_operation_unref(op);
    return true;
}

bool Connection::ListDevices(bool input, std::vector<Device>& out) {
    out.clear();
    ListQuery q{mainloop_, &out, false};
    MainloopLock lock(mainloop_);
    pa_operation* op = input ? pa_context_get_source_info_list(context_, Collect<pa_source_info>, &q)
                             : pa_context_get_sink_info_list(context_, Collect<pa_sink_info>, &q);
    if (!Wait(op) || q.failed) return false;
    // Ids are given only once the whole list has arrived, so a failed query registers no names.
    for (Device& d : out) d.id = IdOf(d.input, d.name);
    return true;
}

// Asks the server each time; if the request cannot be made, the name last known is returned.
std::string Connection::DefaultName(bool input) {
    MainloopLock lock(mainloop_);
    RefreshDefaults(false);
    return input ? defaultSource_ : defaultSink_;
}

void Connection::RefreshDefaults(bool notify) {
    // Called with the mainloop lock held: from a caller (waits for the answer)
    // or from the event callback on the mainloop thread (does not wait).
    struct Query {
        Connection* self;
        bool notify;
    };
    // On the heap because the call may return before the answer comes; the callback then owns and
    // frees it.
    auto* q = new Query{this, notify};
    pa_operation* op = pa_context_get_server_info(
        context_,
        [](pa_context*, const pa_server_info* i, void* p) {
            std::unique_ptr<Query> q(static_cast<Query*>(p));
            Connection* self = q->self;
            if (i) {
                std::string sink = i->default_sink_name ? i->default_sink_name : "";
                std::string source = i->default_source_name ? i->default_source_name : "";
                // Compared before the stored names are replaced below. If the default sink goes
                // from spk to spk2, DefaultOutput is posted; a server event that leaves both names
                // alone posts nothing.
                if (q->notify && sink != self->defaultSink_)
                    self->Post([self] { self->NotifyListeners(Change::DefaultOutput); });
                if (q->notify && source != self->defaultSource_)
                    self->Post([self] { self->NotifyListeners(Change::DefaultInput); });
                self->defaultSink_ = sink;
                self->defaultSource_ = source;
            }
            SignalMainloop(self->mainloop_);
        },
        q);
    // Without an operation the callback will not run, so the query is freed here.
    if (!op) {
        delete q;
        return;
    }
    // Waiting on the mainloop thread would block the very thread that brings the answer. Dropping
    // the reference does not cancel the request.
    if (notify || pa_threaded_mainloop_in_thread(mainloop_))
        pa_operation_unref(op);
    else
        Wait(op);
}

// Runs on the mainloop thread, so listeners are reached through a posted job: there they may make
// calls that wait for the server. Changes to an existing sink or source, such as its volume, are
// passed over.
void Connection::OnEvent(pa_subscription_event_type_t type) {
    unsigned facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    unsigned kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    if (facility == PA_SUBSCRIPTION_EVENT_SERVER) {
        RefreshDefaults(true);
    } else if (kind == PA_SUBSCRIPTION_EVENT_NEW || kind == PA_SUBSCRIPTION_EVENT_REMOVE) {
        Post([this] { NotifyListeners(Change::Devices); });
    }
}

// Listeners are called from a copy with the mutex released, so they may add or remove listeners
// themselves. One removed after the copy was made is still called this time.
void Connection::NotifyListeners(Change change) {
    std::vector<Listener> copy;
    {
        std::lock_guard<std::mutex> lock(listenerMutex_);
        for (auto& [handle, l] : listeners_) copy.push_back(l);
    }
    for (auto& l : copy) l(change);
}

// Lists the devices first because the volume must be set for as many channels as the device has.
// An unknown name gives false.
bool Connection::SetVolume(bool input, const std::string& name, float volume) {
    std::vector<Device> devices;
    if (!ListDevices(input, devices)) return false;
    for (const Device& d : devices) {
        if (d.name != name) continue;
        pa_cvolume v;
        // The inverse of the scale in DeviceFrom, rounded to nearest: 0.3 gives 19660.8, plus 0.5
        // is cut to 19661.
        pa_cvolume_set(&v, d.channels, static_cast<pa_volume_t>(volume * PA_VOLUME_NORM + 0.5f));
        MainloopLock lock(mainloop_);
        auto done = [](pa_context*, int, void* m) { SignalMainloop(static_cast<pa_threaded_mainloop*>(m)); };
        pa_operation* op = input ? pa_context_set_source_volume_by_name(context_, name.c_str(), &v, done, mainloop_)
                                 : pa_context_set_sink_volume_by_name(context_, name.c_str(), &v, done, mainloop_);
        return Wait(op);
    }
    return false;
}

// Entries are not removed, so a device that goes away and returns under the same name keeps its
// id. The direction is part of the key, so a sink and a source of equal name differ. Steps of two
// keep every id at the parity of the first.
std::uint32_t Connection::IdOf(bool input, const std::string& name) {
    std::lock_guard<std::mutex> lock(registryMutex_);
    auto key = std::make_pair(input, name);
    auto it = ids_.find(key);
    if (it != ids_.end()) return it->second;
    std::uint32_t id = nextId_;
    nextId_ += 2;
    ids_.emplace(key, id);
    names_.emplace(id, key);
    return id;
}

// Leaves both outputs untouched when the id was not handed out by IdOf.
bool Connection::NameOf(std::uint32_t id, bool& input, std::string& name) {
    std::lock_guard<std::mutex> lock(registryMutex_);
    auto it = names_.find(id);
    if (it == names_.end()) return false;
    input = it->second.first;
    name = it->second.second;
    return true;
}

int Connection::AddListener(Listener listener) {
    std::lock_guard<std::mutex> lock(listenerMutex_);
    int handle = nextListener_++;
    listeners_.emplace(handle, std::move(listener));
    return handle;
}

void Connection::RemoveListener(int handle) {
    std::lock_guard<std::mutex> lock(listenerMutex_);
    listeners_.erase(handle);
}

// Jobs run one at a time on the notifier thread, in the order posted.
void Connection::Post(std::function<void()> job) {
    {
        std::lock_guard<std::mutex> lock(jobs_->mutex);
        jobs_->queue.push_back(std::move(job));
    }
    jobs_->cv.notify_one();
}

void Connection::Jobs::Loop() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        cv.wait(lock, [this] { return quit || !queue.empty(); });
        // Tested before the queue, so jobs still waiting at shutdown are dropped.
        if (quit) return;
        auto job = std::move(queue.front());
        queue.pop_front();
        // Released while the job runs, so that the job can post others and the mainloop thread is
        // not held up in Post.
        lock.unlock();
        job();
        lock.lock();
    }
}

}  // namespace orv::pulse
