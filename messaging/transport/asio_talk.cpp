/*
 * Runs a TwspTalk manager on a dedicated io thread and passes its events on to the handlers stored
 * in the events member. The io_context, work guard and manager live in a Core shared between this
 * object and the thread, so either may finish first. Events go from the manager to Core, then to
 * the owning AsioTalk while the owner pointer is set, and then to the handler; commands go
 * straight to the manager on the calling thread. Destruction clears the owner, asks the io thread
 * to disconnect within a second, and then stops the loop.
 */
#include "asio_talk.h"

#include "wsp_talk.h"

#include <asio/post.hpp>

#include <exception>

// The timer, manager and work guard all refer to the io_context, so they are released here while
// it still exists, whatever the member order.
AsioTalk::Core::~Core()
{
    shutdownTimer.reset();
    talk.reset();
    work.reset();
}

AsioTalk::AsioTalk(TTLSConfig* tls) : core(std::make_shared<Core>())
{
    // Without the guard, run() would return as soon as no work was pending and the thread would
    // end before the first command.
    core->work = std::make_unique<asio::executor_work_guard<asio::io_context::executor_type>>(
        asio::make_work_guard(core->io));
    core->talk = std::make_unique<TwspTalk>(core->io, tls);
    core->owner = this;
    TwspTalk& talk = *core->talk;
    // A shared_ptr captured in the callbacks would form a cycle, Core owning the manager and the
    // manager's callbacks owning Core, and neither would be freed.
    Core* c = core.get();  // outlives the manager, which it owns
    talk.OnHND = [c](void* s, TwspChan* ch, int e, TwspCommHand o) { c->OnHND(s, ch, e, o); };
    talk.OnMSG = [c](TwspRXPacket p) { c->OnMSG(std::move(p)); };
    talk.OnConnect = [c](void* s, const std::string& a, int p, int id) { c->OnConnect(s, a, p, id); };
    talk.OnDisconnect = [c](void* s, const std::string& a, int p, int id) { c->OnDisconnect(s, a, p, id); };
    talk.OnError = [c](void* s, int code, const std::string& a, int p) { c->OnError(s, code, a, p); };
    talk.OnSSLError = [c](void* s, int code, const std::string& t, const std::string& a, int p) {
        c->OnSSLError(s, code, t, a, p);
    };
    talk.OnPingFailed = [c](void* s, const std::string& a, int p, int id) { c->OnPingFailed(s, a, p, id); };
    talk.OnLog = [c](void* s, const std::string& t, int level) { c->OnLog(s, t, level); };
    // Started last, so no handler runs before the callbacks and owner are set. The thread's own
    // reference keeps Core alive even if this object goes first.
    ioThread = std::thread([running = core] { Run(running); });
}

AsioTalk::~AsioTalk()
{
    // From here on new events are dropped, including those raised by the disconnect during
    // shutdown.
    core->owner.exchange(nullptr);
    try {
        // Shutdown is posted so that the status check, disconnect and timer run on the io thread.
        asio::post(core->io, [running = core] { BeginShutdown(running); });
    } catch (...) {
        // If the post fails, nothing would ever stop the loop and the join below would wait
        // forever.
        std::terminate();
    }
    if (ioThread.joinable()) {
        // This is the case where a handler destroys the object on the io thread itself. A thread
        // cannot join itself, so it is detached, and its reference to Core lasts until Run
        // returns.
        if (ioThread.get_id() == std::this_thread::get_id()) {
            ioThread.detach();
        } else {
            ioThread.join();
            // The loop has ended after the join, so the manager can be taken down from this
            // thread.
            core->talk.reset();
            core->work.reset();
        }
    }
    core.reset();
}

TwspTalk& AsioTalk::Manager() { return *core->talk; }

int AsioTalk::CommSend(const TwspChanIPinfo& server, const TwspTXPacket& packet)
{
    return core->talk->CommSend(server, packet);
}
void AsioTalk::CommDisconnect() { core->talk->CommDisconnect(); }
void AsioTalk::SetMode(unsigned int mode) { core->talk->SetMode(mode); }
void AsioTalk::SetWebPort(unsigned int port) { core->talk->SetWebPort(port); }
void AsioTalk::SetOneByte(unsigned char value) { core->talk->SetOneByte(value); }
// Only switches the flag on; this class offers no call to turn it off.
void AsioTalk::SetKeepAlive() { core->talk->KeepAlive = true; }
void AsioTalk::SetProxyAddr(const std::string& host) { core->talk->SetProxyAddr(host); }
void AsioTalk::SetProxyPort(unsigned int port) { core->talk->SetProxyPort(port); }
void AsioTalk::SetProxyUser(const std::string& user) { core->talk->SetProxyUser(user); }
void AsioTalk::SetProxyPwd(const std::string& password) { core->talk->SetProxyPwd(password); }

// ---- io thread and shutdown ------------------------------------------------

void AsioTalk::Run(const std::shared_ptr<Core>& core)
{
    if (core->stopping)
        return;
    // An exception from a handler leaves run() but does not stop the io_context, so run() can be
    // entered again without a restart. One failing handler therefore costs a log entry, not the
    // thread.
    for (;;) {
        try {
            core->io.run();
            return;
        } catch (const std::exception& e) {
            // The owner is read once into a local, so the null test and the call use the same
            // pointer.
            AsioTalk* owner = core->owner;
            if (!core->stopping && owner)
                owner->OnLog(std::string("[AsioTalk::Run] handler raised: ") + e.what(), 5);
        } catch (...) {
            AsioTalk* owner = core->owner;
            if (!core->stopping && owner)
                owner->OnLog("[AsioTalk::Run] handler raised an unknown exception", 5);
        }
        if (core->stopping)
            return;
    }
}

void AsioTalk::BeginShutdown(const std::shared_ptr<Core>& core)
{
    const int status = core->talk->GetStatus();
    // Only a connection in READY or WAIT_ACK gets an orderly disconnect; in other states the loop
    // stops at once.
    if (status != READY && status != WAIT_ACK) {
        Stop(*core);
        return;
    }
    core->talk->CommDisconnect();
    // A steady clock is used so that changes to the system time cannot stretch or cut the
    // one-second limit.
    core->shutdownDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    core->shutdownTimer = std::make_unique<asio::steady_timer>(core->io);
    PollShutdown(core);
}

void AsioTalk::PollShutdown(const std::shared_ptr<Core>& core)
{
    // Checks again every 20 ms, so at most about 50 times before the deadline ends the wait.
    if (core->talk->isConnected() && std::chrono::steady_clock::now() < core->shutdownDeadline) {
        core->shutdownTimer->expires_after(std::chrono::milliseconds(20));
        // The timer belongs to Core, so a strong reference in its pending wait would let Core keep
        // itself alive. If Core is gone or the wait was cancelled, polling just ends.
        core->shutdownTimer->async_wait([weak = std::weak_ptr<Core>(core)](const std::error_code& error) {
            if (auto alive = weak.lock(); alive && !error)
                PollShutdown(alive);
        });
        return;
    }
    Stop(*core);
}

void AsioTalk::Stop(Core& core)
{
    // The flag is set before the loop stops, so Run sees it when run() returns or throws and does
    // not enter the loop again.
    core.stopping.exchange(true);
    core.io.stop();
}

// ---- events ----------------------------------------------------------------

#define ORV_FORWARD(call)                    \
    if (AsioTalk* target = owner.load()) \
        target->call;

// Each forwarder loads the owner once and does nothing when it is null. The manager's own sender
// pointer is dropped here; handlers that take a sender receive the AsioTalk instead.
void AsioTalk::Core::OnHND(void*, TwspChan* channel, int elapsed, TwspCommHand outcome)
{
    ORV_FORWARD(OnHND(channel, elapsed, outcome))
}
void AsioTalk::Core::OnMSG(TwspRXPacket packet) { ORV_FORWARD(OnMSG(std::move(packet))) }
void AsioTalk::Core::OnConnect(void*, const std::string& address, int port, int id)
{
    ORV_FORWARD(OnConnect(address, port, id))
}
void AsioTalk::Core::OnDisconnect(void*, const std::string& address, int port, int id)
{
    ORV_FORWARD(OnDisconnect(address, port, id))
}
void AsioTalk::Core::OnError(void*, int code, const std::string& address, int port)
{
    ORV_FORWARD(OnError(code, address, port))
}
void AsioTalk::Core::OnSSLError(void*, int code, const std::string& text, const std::string& address, int port)
{
    ORV_FORWARD(OnSSLError(code, text, address, port))
}
void AsioTalk::Core::OnPingFailed(void*, const std::string& address, int port, int id)
{
    ORV_FORWARD(OnPingFailed(address, port, id))
}
void AsioTalk::Core::OnLog(void*, const std::string& text, int level) { ORV_FORWARD(OnLog(text, level)) }

#undef ORV_FORWARD

void AsioTalk::OnHND(TwspChan* channel, int elapsed, TwspCommHand outcome)
{
    // The handler is copied before the call, so it stays valid if it replaces itself or destroys
    // this object while running. Nothing here touches the object after the call, and the other
    // event methods follow the same pattern.
    if (auto handler = events.OnHND)
        handler(this, channel, elapsed, outcome);
}
void AsioTalk::OnMSG(TwspRXPacket packet)
{
    // Unlike the other events, this one passes no sender; the packet is moved all the way to the
    // handler.
    if (auto handler = events.OnMSG)
        handler(std::move(packet));
}
void AsioTalk::OnConnect(const std::string& address, int port, int id)
{
    if (auto handler = events.OnConnect)
        handler(this, address, port, id);
}
void AsioTalk::OnDisconnect(const std::string& address, int port, int id)
{
    if (auto handler = events.OnDisconnect)
        handler(this, address, port, id);
}
void AsioTalk::OnError(int code, const std::string& address, int port)
{
    if (auto handler = events.OnError)
        handler(this, code, address, port);
}
void AsioTalk::OnSSLError(int code, const std::string& text, const std::string& address, int port)
{
    if (auto handler = events.OnSSLError)
        handler(this, code, text, address, port);
}
void AsioTalk::OnPingFailed(const std::string& address, int port, int id)
{
    if (auto handler = events.OnPingFailed)
        handler(this, address, port, id);
}
void AsioTalk::OnLog(const std::string& text, int level)
{
    if (auto handler = events.OnLog)
        handler(this, text, level);
}
