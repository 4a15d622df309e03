// The engine's transport: creating and binding it, the connection state that
// the host reads, and what each transport event does to that state.
#include <system_error>

#include "core_engine.h"
#include "crypto.h"
#include "engine_frames.h"
#include "jvmp_utilities.h"
#include "lang_i18n.h"
#include "talk_factory.h"
#include "tls_config.h"

namespace {

// Creates the transport, binds its events to the engine and turns them into connection states,
// disconnection reasons and host notifications. TalkInitialize replaces any earlier transport and
// then binds the callbacks; packets go on to ManageBaseMessage, while the other events are handled
// here inside guarded, which stops a library Exception. FConnectionStatus, FConnectionError and
// FRedirecting are shared by the handlers: an event's meaning depends on the state it finds, and
// FRedirecting marks a close that belongs to a server change. A disconnection ends in
// OnTalkCleanupBeforeEnd, which either logs in again for the redirect or resets the conference.
std::string peer(const std::string& address, int port)
{
    return address + ":" + IntToStr(port);
}

// Accepts the null key that ReasonOfNetworkError returns for causes without a user text and turns
// it into an empty string, so LangT is not called with null.
std::string text_of(const char* key)
{
    return key != nullptr ? LangT(key) : std::string();
}

}  // namespace

using orv::engine::guarded;

// ---- Transport ------------------------------------------------------------------------

void TCoreEngine::TalkInitialize(TTLSConfig* config)
{
    // The previous transport is destroyed before a new one is created, so the engine does not own
    // two at once.
    CleanTalk();
    try {
        const TalkImpl impl = TalkFactory::Resolve(FTalkImpl, FUseProxy);
        // The sink captures the engine by raw pointer, so it must not be called once the engine is
        // gone.
        const std::function<void(const std::string&)> sink = [this](const std::string& text) {
            LogMsg(text, 1, kOriginEngine);
        };
        // A creator set in FTalkCreator takes the factory's place and receives the same resolved
        // implementation, config and log sink.
        FTalk = FTalkCreator ? FTalkCreator(impl, config, sink) : TalkFactory::Create(impl, config, sink);
        // A null result ends the set-up without a critical error; FTalk stays empty, so later code
        // has to cope with having no transport.
        if (!FTalk)
            return;
        LogMsg(std::string("TalkInitialize: talk implementation ") + FTalk->ImplementationName(), 2,
               kOriginTransport);
        // Still inside the try block: if this throws, the new transport is dropped again and the
        // failure goes to CriticalError.
        FTalk->SetKeepAlive();
    } catch (const std::exception& e) {
        // A transport whose events are not bound would never report: none.
        CleanTalk();
        CriticalError(std::string("ERROR => TCoreEngine::TalkInitialize => raised: ") + e.what());
        return;
    }

    // The callbacks are stored inside the transport and are destroyed with it. Calling CleanTalk
    // from one of them would destroy the function object that is still running.
    ITalk::Events& events = FTalk->events;
    events.OnConnect = [this](void* sender, std::string address, int port, int id) {
        OnTalkConnect(sender, address, port, id);
    };
    events.OnMSG = [this](TwspRXPacket packet) { OnTalkPacket(packet); };
    events.OnHND = [this](void* sender, TwspChan* channel, int elapsed, TwspCommHand outcome) {
        OnTalkHandle(sender, channel, elapsed, outcome);
    };
    events.OnPingFailed = [this](void* sender, std::string address, int port, int id) {
        OnTalkPingFailed(sender, address, port, id);
    };
    events.OnDisconnect = [this](void* sender, std::string address, int port, int id) {
        OnTalkDisconnect(sender, address, port, id);
    };
    events.OnError = [this](void* sender, int code, std::string address, int port) {
        OnTalkError(sender, code, address, port);
    };
    events.OnSSLError = [this](void* sender, int code, std::string text, std::string address, int port) {
        OnTalkSSLError(sender, code, text, address, port);
    };
    events.OnLog = [this](void* sender, std::string text, int level) { OnTalkLog(sender, text, level); };
}

void TCoreEngine::CleanTalk()
{
    // Out of FTalk first: nothing reaches a transport that is going away.
    std::unique_ptr<ITalk> old = std::move(FTalk);
    old.reset();
}

// The path also decides the mode: a non-empty one switches TLS on and an empty one switches it
// off, so both fields change together.
void TCoreEngine::set_CertificatesPath(const std::string& path)
{
    FCertificatesPath = path;
    FUseTLS = !path.empty();
}

// Stores both values unchecked. OnTalkSSLError later prefers this address over the one in the
// credentials when it names the host in its message.
void TCoreEngine::UpdateServer(const std::string& server, int port)
{
    guarded(*this, "TCoreEngine::UpdateServer", [&] {
        LogMsg("TCoreEngine::UpdateServer srv:" + server + " prt:" + IntToStr(port), 1);
        FServerAddress = server;
        FServerPort = port;
    });
}

// Returns false for an empty address or a negative port; port 0 is accepted.
bool TCoreEngine::UpdateTalkInfo(const std::string& server, int port)
{
    LogMsg("TCoreEngine::UpdateTalkInfo srv:" + server + " prt:" + IntToStr(port), 1);
    if (server.empty())
        return false;
    FTalkInfo.Address = server;
    if (port < 0)
        return false;
    FTalkInfo.Port = port;
    return true;
}

// ---- Events of the transport ----------------------------------------------------------

void TCoreEngine::OnTalkConnect(void*, const std::string&, int, int)
{
    // Only logs: the connection status is not moved by this event.
    guarded(*this, "TCoreEngine::OnTalkConnect", [&] { LogMsg("TCoreEngine::OnTalkConnect", 1); });
}

void TCoreEngine::OnTalkPacket(const TwspRXPacket& packet)
{
    ManageBaseMessage(packet);
}

void TCoreEngine::OnTalkLog(void*, const std::string& text, int level)
{
    guarded(*this, "TCoreEngine::OnTalkLog", [&] { LogMsg(text, level, kOriginTransport); });
}

void TCoreEngine::OnTalkHandle(void*, TwspChan*, int, TwspCommHand outcome)
{
    guarded(*this, "TCoreEngine::OnTalkHandle", [&] {
        // Both timeouts share these steps and differ in the reason alone. Unlike the NAK branch,
        // this moves to Disconnecting whatever the current status is.
        const auto timed_out = [this](std::int32_t reason) {
            ReportState("Curr");
            MoveConnection(Disconnecting, reason);
            ReportState("New");
            if (FEvents != nullptr)
                FEvents->OnHandshakeResult(1);
        };
        switch (outcome) {
        case wspCommHandNIL:
            LogMsg("TCoreEngine::OnTalkHandle => wspCommHandNIL (Hanshake not initialized)", 5);
            break;
        case wspCommHandACK:
            // Returns rather than breaks, so FRedirecting keeps its value; NIL, NAK and the
            // timeouts go on to the line that clears it.
            LogMsg("TCoreEngine::OnTalkHandle => wspCommHandACK (Delivery OK)", 1);
            return;
        case wspCommHandNAK:
            LogMsg("TCoreEngine::OnTalkHandle => wspCommHandNAK (Delivery not even started or other problems)", 5);
            // Leaves the outer switch, so neither the status nor the host is touched, but the flag
            // is still cleared below.
            if (FRedirecting)
                break;  // the redirect itself closed the connection
            // The step depends on the current status. A NAK while Connecting moves to
            // Disconnecting with the wrong-server reason; another NAK in that state moves on to
            // NotConnected.
            switch (FConnectionStatus.load()) {
            case Connected:
                ReportState("Curr");
                MoveConnection(Disconnecting, DISCONNECTING_BY_USER);
                ReportState("New");
                break;
            case Connecting:
                ReportState("Curr");
                MoveConnection(Disconnecting, DISCONNECTING_BY_WRONG_SERVER);
                LogMsg(LangT("errGen.server_not_reachable"), 4);
                ReportState("New");
                break;
            case Disconnecting:
                MoveConnection(NotConnected, DISCONNECTING_BY_UNKNOWN);
                break;
            default:
                break;
            }
            // Reached from each status of the inner switch, so the host also gets result 1 when
            // the engine was not connected.
            if (FEvents != nullptr)
                FEvents->OnHandshakeResult(1);
            break;
        case wspCommHandTIM:
            LogMsg("TCoreEngine::OnTalkHandle => wspCommHandTIM (Timeout fired before receiving confirmation)", 5);
            timed_out(DISCONNECTING_BY_PING_FAILED);
            break;
        case wspConnectTIM:
            LogMsg("TCoreEngine::OnTalkHandle => wspConnectTIM (Timeout fired before connecting)", 5);
            timed_out(DISCONNECTING_BY_WRONG_SERVER);
            break;
        // An outcome outside the known set is logged and changes nothing, FRedirecting included.
        default:
            LogMsg("TCoreEngine::OnTalkHandle => unknown error", 5);
            return;
        }
        FRedirecting = false;
    });
}

void TCoreEngine::OnTalkPingFailed(void*, const std::string& address, int port, int)
{
    guarded(*this, "TCoreEngine::OnTalkPingFailed", [&] {
        LogMsg("Ping failed received from: " + peer(address, port) + ", logoff the interface", 5);
        ReportState("Curr");
        const std::int32_t reason = FConnectionError == DISCONNECTING_BY_USER ? DISCONNECTING_BY_PING_FAILED
                                                                                : DISCONNECTING_BY_UNKNOWN;
        MoveConnection(Disconnecting, reason);
        ReportState("New");
    });
}

void TCoreEngine::OnTalkDisconnect(void*, const std::string& address, int port, int)
{
    guarded(*this, "TCoreEngine::OnTalkDisconnect", [&] {
        LogMsg("Disconnection received from: " + peer(address, port), 5);
        // The status is copied before any move, because the host notification below depends on
        // what it was when the event arrived.
        const auto entry = static_cast<ConnectionStatus>(FConnectionStatus.load());
        ReportState("Curr");
        std::string text;
        switch (entry) {
        case Connected:
            MoveConnection(NotConnected, DISCONNECTING_BY_SERVER);
            text = LangT("errGen.disconnected_by_server");
            break;
        case Connecting:
            // A proxy that refuses the tunnel ends the connection before
            // the server is reached, whatever the transport mode.
            if (FUseProxy) {
                MoveConnection(NotConnected, DISCONNECTING_BY_PROXY_ERROR);
                text = LangT("errGen.proxy_connection_failed");
            } else {
                MoveConnection(NotConnected, DISCONNECTING_BY_WRONG_PORT);
                text = LangT("errGen.server_not_reachable");
            }
            break;
        case Disconnecting:
            // Changes the status alone and leaves FConnectionError as it was, so the host receives
            // the reason stored when the disconnection began.
            FConnectionStatus.exchange(NotConnected);
            break;
        default:
            break;
        }
        ReportState("New");
        // The host is not told when there was no connection to lose, nor during a redirect, where
        // the close is an expected step.
        if (entry != NotConnected && FEvents != nullptr && !FRedirecting)
            FEvents->OnConnectionError(static_cast<ConnectionError>(FConnectionError.load()), text);
        // Runs after the notification, so the conference data is still in place while the host
        // handles OnConnectionError.
        OnTalkCleanupBeforeEnd();
    });
}

// Maps a status and an error code to a reason and a text key without touching the engine's state.
// The same code can mean different things: connection_reset while Connected gives
// DISCONNECTING_BY_NETWORK_FAILURE with a text, but while Connecting without a proxy it gives
// DISCONNECTING_BY_UNKNOWN and a null key.
TCoreEngine::NetworkErrorReason TCoreEngine::ReasonOfNetworkError(ConnectionStatus status, int code,
                                                                   bool throughProxy)
{
    // std::errc values are errno values, so the transport must deliver codes of that kind. A raw
    // Windows socket code such as 10054 would match none of them and end as
    // DISCONNECTING_BY_UNKNOWN.
    const auto is = [code](std::errc condition) { return code == static_cast<int>(condition); };
    switch (status) {
    case Connecting:
        // A proxy failure arrives with code 0.
        if (throughProxy)
            return {DISCONNECTING_BY_PROXY_ERROR, "errGen.proxy_connection_failed"};
        if (is(std::errc::not_connected))
            return {DISCONNECTING_BY_WRONG_PORT, "errGen.server_not_reachable"};
        return {DISCONNECTING_BY_UNKNOWN, nullptr};
    case Connected:
        if (is(std::errc::address_not_available))
            return {DISCONNECTING_BY_SUSPENSION, "errGen.disconnected_after_suspension"};
        if (is(std::errc::not_connected))
            return {DISCONNECTING_BY_SERVER, "errGen.disconnected_by_server"};
        if (is(std::errc::connection_reset))
            return {DISCONNECTING_BY_NETWORK_FAILURE, "errGen.disconnected_by_network_failure"};
        return {DISCONNECTING_BY_UNKNOWN, nullptr};
    default:
        return {DISCONNECTING_BY_UNKNOWN, nullptr};
    }
}

void TCoreEngine::OnTalkError(void*, int code, const std::string& address, int port)
{
    guarded(*this, "TCoreEngine::OnTalkError", [&] {
        LogMsg("TCoreEngine::OnTalkError from: " + peer(address, port) + ", ErrorMsg:" + IntToStr(code), 5);
        const auto entry = static_cast<ConnectionStatus>(FConnectionStatus.load());
        ReportState("Curr");
        std::string text;
        // An error that arrives when nothing is connected is logged and goes no further.
        if (entry != NotConnected) {
            // A network error ends a pending redirect. Otherwise the cleanup after a following
            // disconnection would send a log-in instead of resetting the conference.
            FRedirecting = false;
            const NetworkErrorReason found = ReasonOfNetworkError(entry, code, FUseProxy);
            // The status ends at NotConnected here, so a disconnect event that follows does not
            // notify the host a second time.
            MoveConnection(NotConnected, found.reason);
            text = text_of(found.textKey);
        }
        ReportState("New");
        if (entry != NotConnected && FEvents != nullptr)
            FEvents->OnConnectionError(static_cast<ConnectionError>(FConnectionError.load()), text);
    });
}

void TCoreEngine::OnTalkSSLError(void*, int code, const std::string& text, const std::string& address, int port)
{
    guarded(*this, "TCoreEngine::OnTalkSSLError", [&] {
        LogMsg("TCoreEngine::OnTalkSSLError from: " + peer(address, port) + ", Code: " + IntToStr(code) +
                   " ErrorMsg:" + text,
               5);
        const auto entry = static_cast<ConnectionStatus>(FConnectionStatus.load());
        ReportState("Curr");
        std::string userText;
        if (entry != NotConnected) {
            MoveConnection(NotConnected, DISCONNECTING_BY_UNKNOWN);
            // A TLS error during a disconnection still reaches the host as an event, but with an
            // empty text.
            if (entry != Disconnecting)
                userText = LangT("errSSL.tls_connection_problem");
        }
        ReportState("New");
        if (entry != NotConnected && FEvents != nullptr)
            FEvents->OnConnectionError(static_cast<ConnectionError>(FConnectionError.load()), userText);
        // The server of the latest log-in: a redirect's, or the host's own.
        const std::string& host = FServerAddress.empty() ? FCredentials.serverAddress : FServerAddress;
        // The detailed message is shown whatever the entry status was, separately from the
        // OnConnectionError notification.
        const std::string title = LangT("errGen.error_title");
        const std::string message = orv::network::tlsErrorMessage(FLanguage, code, text, host);
        ShowError(title, message);
    });
}

void TCoreEngine::OnTalkCleanupBeforeEnd()
{
    guarded(*this, "TCoreEngine::OnTalkCleanupBeforeEnd", [&] {
        LogMsg("TCoreEngine::OnTalkCleanupBeforeEnd", 1);
        if (FRedirecting) {
            // The log-in reads the flag to send the cookie: cleared after.
            SendAuthReqMessage(FCredentials);
        } else {
            ResetConference();
            // The proxy password serves the connection that just ended.
            orv::crypto::detail::cleanse(FProxyPwd.data(), FProxyPwd.size());
            // Must follow the cleanse call, which takes the length from size(): after clear() that
            // would be 0 and no byte would be overwritten.
            FProxyPwd.clear();
        }
    });
    // Outside the guarded block, so the flag and the cookie are also cleared when the log-in or
    // the reset ends in a library Exception. Clearing the flag any earlier would pick the wrong
    // branch above.
    FRedirecting = false;
    FCredentials.cookie.clear();
}
