// The engine's small exchanges with the server besides the log-in: echo,
// information and version answers, ping and language change, leaving, the
// end-of-conference warning, redirection and the media-key exchange.
#include "TMessageM2M_CHANGE_LANG.h"
#include "TMessageM2M_CONFIG_REPLY_4.h"
#include "TMessageM2M_CONFTIMEOUT.h"
#include "TMessageM2M_ECHO_REPLY_1.h"
#include "TMessageM2M_ECHO_REQ_1.h"
#include "TMessageM2M_INFO_REPLY_1.h"
#include "TMessageM2M_INFO_REQ_1.h"
#include "TMessageM2M_KEY_EXCHANGE.h"
#include "TMessageM2M_QUIT.h"
#include "TMessageM2M_REDIRECT.h"
#include "TMessageM2M_TIMETEST.h"
#include "TMessageM2M_VER_REPLY_1.h"
#include "TMessageM2M_VER_REQ_1.h"
#include "core_engine.h"
#include "engine_frames.h"
#include "jvmp_constants.h"
#include "lang_i18n.h"
#include "opaque.h"

using orv::engine::handle_logged;
using orv::engine::send_from;
using orv::engine::send_guarded;

namespace {

// The version answer's value of "Version Int:".
constexpr char kVersionInt[] = "20230214";

// A received message that the engine does not act on: its three lines.
void log_not_managed(const TCoreEngine& engine, const char* className, const char* handler)
{
    // The result of handle_logged is dropped here; the handlers that call this return false
    // themselves.
    handle_logged(engine, className, handler, [&] {
        engine.LogMsg(std::string(className) + " message is not managed !!!", 2);
    });
}

// Whether a redirect's body names a server: a decoded "SrvHost" that the
// body left out holds the class's default address, so the body is read
// again over an empty one.
bool names_server(const std::string& body)
{
    TMessageM2M_REDIRECT probe;
    // Has to come before Decode: the body then overwrites the empty host if it carries one, and a
    // body without one leaves it empty.
    probe.SrvHost = std::string();
    probe.Decode(body);
    return !probe.SrvHost().empty();
}

// Answers a request with "SrcId" the own id, "DstId" the requester and the
// request's "vid" and "tid"; `fill` sets the answer's own fields.
template <class Answer, class Request, class Fill>
void answer(TCoreEngine& engine, const Request& request, const char* answerClass, Fill&& fill)
{
    // The addressing fields are set first and `fill` runs last before the send, so a `fill` that
    // touched them would win. A request from id 12 gets a reply with DstId 12. The result of the
    // send is not passed on.
    Answer reply;
    reply.DstId = request.SrcId();
    reply.vid = request.vid();
    reply.tid = request.tid();
    fill(reply);
    send_from(engine, reply, answerClass);
}

}  // namespace

// ---- Sends ------------------------------------------------------------------------------

void TCoreEngine::SendPingMessage(int userId)
{
    send_guarded(*this, "TCoreEngine::SendPingMessage", [&] {
        LogMsg("Try to Ping client with ID: " + IntToStr(userId), 1);
        TMessageM2M_ECHO_REQ_1 request;
        request.DstId = userId;
        send_from(*this, request, "TMessageM2M_ECHO_REQ_1");
    });
}

void TCoreEngine::SendChangeLangMessage(int lang)
{
    send_guarded(*this, "TCoreEngine::SendChangeLangMessage", [&] {
        TMessageM2M_CHANGE_LANG message;
        // Nothing in the engine changes here; the new language is just reported to the server.
        message.newlang = lang;
        send_from(*this, message, "TMessageM2M_CHANGE_LANG");
    });
}

// Despite its name it builds no message: it marks the connection as ending and closes it. Without
// FTalk there is nothing to close, and the connection state stays as it is.
void TCoreEngine::SendQuitMessage()
{
    send_guarded(*this, "TCoreEngine::SendQuitMessage", [&] {
        if (!FTalk)
            return;
        LogMsg("TCoreEngine::SendQuitMessage => Calling CommDisconnect()", 1);
        // The end that follows is the user's own, not the server's.
        if (FConnectionStatus.load() != NotConnected) {
            // ReportState is called on both sides of the move, so it sees the state before and
            // after it.
            ReportState("Curr");
            MoveConnection(Disconnecting, DISCONNECTING_BY_USER);
            ReportState("New");
        }
        // Called even when the status is already NotConnected; that status skips only the state
        // change above.
        FTalk->CommDisconnect();
    });
}

// ---- Requests answered ------------------------------------------------------------------

bool TCoreEngine::ReceivedEchoReq1(const TMessageM2M_ECHO_REQ_1& request)
{
    return handle_logged(*this, "TMessageM2M_ECHO_REQ_1", "TCoreEngine::ReceivedEchoReq1", [&] {
        // The requester's Time goes back unchanged, so the requester can compare it with its own
        // clock.
        answer<TMessageM2M_ECHO_REPLY_1>(*this, request, "TMessageM2M_ECHO_REPLY_1",
                                         [&](TMessageM2M_ECHO_REPLY_1& reply) { reply.Time = request.Time(); });
    });
}

bool TCoreEngine::ReceivedInfoReq1(const TMessageM2M_INFO_REQ_1& request)
{
    return handle_logged(*this, "TMessageM2M_INFO_REQ_1", "TCoreEngine::ReceivedInfoReq1", [&] {
        answer<TMessageM2M_INFO_REPLY_1>(*this, request, "TMessageM2M_INFO_REPLY_1",
                                         [&](TMessageM2M_INFO_REPLY_1& reply) { FillInfoReply(reply); });
    });
}

bool TCoreEngine::ReceivedVerReq1(const TMessageM2M_VER_REQ_1& request)
{
    // The version answer has no closing line.
    try {
        LogMsg("Received message from server => TMessageM2M_Ver_REQ_1: ", 1);
        // VersionText runs inside the try block, so an Exception from it is logged like one from
        // the send.
        answer<TMessageM2M_VER_REPLY_1>(*this, request, "TMessageM2M_VER_REPLY_1",
                                        [&](TMessageM2M_VER_REPLY_1& reply) { reply.Info = VersionText(); });
        return true;
    } catch (const Exception& e) {
        // Only Exception and types derived from it end here and turn into false; another type
        // passes on to the caller.
        LogMsg(std::string("TCoreEngine::ReceivedVerReq1 => raised: ") + e.what(), 6);
        return false;
    }
}

std::string TCoreEngine::VersionText() const
{
    std::string text;
    const auto line = [&text](std::string label, const std::string& value) {
        // Pads the label to 13 characters so that the values line up: "Type:" gets eight spaces,
        // "Version Int:" just one. A label longer than 13 would be cut off. The label is taken by
        // value because it is changed here.
        label.resize(13, ' ');
        text += label + value + CRLF;
    };
    line("Type:", FOSVersion);
    line("Version Int:", kVersionInt);
    line("Version Pck:", FPckVersion);
    line("Build:", FBuild);
    line("Date:", FBuildDate);
    return text;
}

// ---- Server notices ---------------------------------------------------------------------

bool TCoreEngine::ReceivedConfTimeout(const TMessageM2M_CONFTIMEOUT& message)
{
    return handle_logged(*this, "TMessageM2M_CONFTIMEOUT", "TCoreEngine::ReceivedConfTimeout", [&] {
        // The warning is only shown; no timer starts and no state changes. A timeout of 5 puts "5"
        // between the two translated texts.
        ShowMessageToUser(LangT("conference.will_terminate_in") + " " + IntToStr(message.Timeout()) + " " +
                          LangT("conference.minutes_unit"));
    });
}

bool TCoreEngine::ReceivedRedirect(const TMessageM2M_REDIRECT& message, const std::string& body)
{
    // The outcome is kept in a variable of its own because the block returns no value. It turns
    // true after CommDisconnect has returned, so an ignored redirect reports false.
    bool redirected = false;
    handle_logged(*this, "TMessageM2M_REDIRECT", "TCoreEngine::ReceivedRedirect", [&] {
        if (!FTalk) {
            LogMsg("TCoreEngine::ReceivedRedirect => FTalk=nullptr !!!", 5);
            return;
        }
        // The raw body is needed because the decoded message cannot tell a missing host from the
        // default one. The check precedes every change, so an ignored redirect leaves the
        // connection and credentials alone.
        if (!names_server(body)) {
            LogMsg("TCoreEngine::ReceivedRedirect => no SrvHost, ignored", 5);
            return;
        }
        // The flag and the status are set before the disconnect, so that code reacting to the
        // closing connection finds them in place.
        FRedirecting = true;
        FConnectionStatus.exchange(NotConnected);
        // Talk mode 1 connects to the tunnel port, other modes to the normal one. With SrvPort
        // 5000 and SrvTunPort 8080, mode 1 uses 8080. The credentials below keep both ports
        // whatever the mode.
        UpdateServer(message.SrvHost(), FTalkMode == 1 ? message.SrvTunPort() : message.SrvPort());
        FCredentials.serverAddress = message.SrvHost();
        FCredentials.serverPort = message.SrvPort();
        FCredentials.webPort = message.SrvTunPort();
        FCredentials.cookie = message.Cookie();
        LogMsg("ReDirect before", 1);
        // Comes after the new address, ports and cookie are stored, since a reconnect triggered by
        // the closing would otherwise use the old server's.
        FTalk->CommDisconnect();
        LogMsg("ReDirect after", 1);
        redirected = true;
    });
    return redirected;
}

bool TCoreEngine::ReceivedKeyExchange(const TMessageM2M_KEY_EXCHANGE& message)
{
    return handle_logged(*this, "TMessageM2M_KEY_EXCHANGE", "TCoreEngine::ReceivedKeyExchange", [&] {
        ExchangedKey key;
        key.mki = message.mki();
        key.kd = message.kd();
        // The two key fields arrive as encrypted hex and are decoded before the lock is taken. If
        // decoding throws, the stored key stays as it was. `mki` and `kd` are taken as they come.
        OPAQUE_decode_AES256_HEX(CM_Password_Key, message.mk(), key.mk);
        OPAQUE_decode_AES256_HEX(CM_Password_Key, message.ms(), key.ms);
        {
            std::lock_guard lock(FConfigLock);
            // The previous key is the last exchanged one, or the one from the configuration reply
            // at the first exchange. Starting with A in the reply, an exchange to B stores A as
            // old, and a later one to C stores B. With neither present, the old fields keep their
            // defaults.
            if (FExchangedKey) {
                key.mk_old = FExchangedKey->mk;
                key.ms_old = FExchangedKey->ms;
            } else if (FConfigReply) {
                key.mk_old = FConfigReply->mk();
                key.ms_old = FConfigReply->ms();
            }
            // Copied rather than moved, because the event below still reads `key` after the lock
            // is released.
            FExchangedKey = key;
        }
        if (FEvents != nullptr)
            FEvents->OnKeyExchange(key.mki, key.mk, key.ms, key.kd);
    });
}

// ---- Received and not acted on ----------------------------------------------------------

bool TCoreEngine::ReceivedQuit(const TMessageM2M_QUIT&)
{
    log_not_managed(*this, "TMessageM2M_QUIT", "TCoreEngine::ReceivedQuit");
    return false;
}

bool TCoreEngine::ReceivedEchoReply1(const TMessageM2M_ECHO_REPLY_1&)
{
    // The reply's Time is not read, so a ping sent by SendPingMessage yields a log entry but no
    // measured delay.
    log_not_managed(*this, "TMessageM2M_ECHO_REPLY_1", "TCoreEngine::ReceivedEchoReply1");
    return false;
}

bool TCoreEngine::ReceivedTimetest(const TMessageM2M_TIMETEST&)
{
    log_not_managed(*this, "TMessageM2M_TIMETEST", "TCoreEngine::ReceivedTimetest");
    return false;
}
