// H.323 gateways: the host adds gateways, places and accepts their calls and
// picks the channels their mixer takes; the server answers with call, link,
// template and add replies.  The call and link answers change the H.323
// state of the participant they name: the participant is copied under the
// conference lock, and updated under it again, so that texts, events and
// logs happen with no lock held.
#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "TMessageM2M_ADDGW_ADV_REQ.h"
#include "TMessageM2M_ADDGW_REPLY.h"
#include "TMessageM2M_ADDGW_REQ.h"
#include "TMessageM2M_HGW_ANS_CALL.h"
#include "TMessageM2M_HGW_CMD_ACCEPT_INCOMING_CALL.h"
#include "TMessageM2M_HGW_CMD_CALL.h"
#include "TMessageM2M_HGW_CMD_SELECT_CHANNEL.h"
#include "TMessageM2M_HGW_EVT_INCOMING_CALL.h"
#include "TMessageM2M_HGW_EVT_LINK.h"
#include "TMessageM2M_REM_GWTEMPL.h"
#include "TMessageM2M_REQ_GWTEMPL.h"
#include "core_engine.h"
#include "engine_frames.h"
#include "jvmp_constants.h"
#include "jvmp_utilities.h"
#include "lang_i18n.h"
#include "wire_conversion.h"

namespace {

using orv::engine::handle_logged;
using orv::engine::send_from;
using orv::engine::send_guarded;
using orv::engine::send_logged;

// "Mode" of a call answer.
constexpr int kCallEstablished = 0;
constexpr int kCallFailed = 1;
// "Status" of a link event.
constexpr int kLinkOffLine = 0;
constexpr int kLinkOnLine = 1;
// The mixer's channel mode that takes its first channel from the first of
// the two first-channel arguments.
constexpr int kMixerModeFirstArgument = 2;

// The fields that both add requests share.
void fill_add_request(TMessageM2M_ADDGW_REQ& message, int type, int baud, const std::string& gwName,
                      const std::string& pfxName, const std::string& callString)
{
    message.gwtype = type;
    message.gwbaud = baud;
    message.gwname = gwName;
    message.pfxname = pfxName;
    // An empty call string leaves callstring unset and sends addmode 0; any other text is sent
    // with addmode 1. The two fields are set together here so that they cannot disagree.
    if (callString.empty()) {
        message.addmode = 0;
    } else {
        message.callstring = callString;
        message.addmode = 1;
    }
}

// Changes the stored entry of participant `userId` in place, when it is still
// in the conference.
template <class Change>
void change_participant(TCoreEngine& engine, int userId, Change&& change)
{
    // The lookup is done again because the participant may have left since the caller took its
    // copy; then `change` is not run and nothing is reported. `change` runs with the lock held, so
    // it should do no more than assign fields: texts and events belong after the call.
    std::lock_guard lock(engine.FConferenceLock);
    const auto entry = engine.FConference.find(userId);
    if (entry != engine.FConference.participantsByChannel.end())
        change(entry->second);
}

// Gives the name shown for a gateway type that came in a server reply. The index may be any int,
// so both ends are checked before the table is read; a type equal to the table's size is already
// outside.
std::string gateway_type_text(int type)
{
    // Types outside the table are named by the word common to its entries.
    if (type < 0 || type >= static_cast<int>(std::size(FGW_TYPE_str)))
        return "Gateway";
    return FGW_TYPE_str[type];
}

}  // namespace

// ---- Senders ----------------------------------------------------------------------

void TCoreEngine::SendAddGwReqMessage(H323GWType type, int baud, const std::string& gwName,
                                      const std::string& pfxName, const std::string& callString)
{
    send_guarded(*this, "TCoreEngine::SendAddGwReqMessage", [&] {
        TMessageM2M_ADDGW_REQ message;
        fill_add_request(message, type, baud, gwName, pfxName, callString);
        send_from(*this, message, "TMessageM2M_ADDGW_REQ");
    });
}

void TCoreEngine::SendAddGwAdvReqMessage(H323GWType type, H323GWCallType callType, int baud,
                                         const std::string& gwName, const std::string& pfxName,
                                         const std::string& callString)
{
    send_guarded(*this, "TCoreEngine::SendAddGwAdvReqMessage", [&] {
        TMessageM2M_ADDGW_ADV_REQ message;
        // The advanced request is filled through the plain request's type, so a field added to
        // fill_add_request goes out with both messages. Only calltype is set apart, because the
        // plain request does not take one.
        fill_add_request(message, type, baud, gwName, pfxName, callString);
        message.calltype = callType;
        send_from(*this, message, "TMessageM2M_ADDGW_ADV_REQ");
    });
}

void TCoreEngine::SendReqGwTemplMessage()
{
    send_guarded(*this, "TCoreEngine::SendReqGwTemplMessage", [&] {
        // No field is set here. The template lists that the server sends are taken in by
        // ReceivedRemGwTempl.
        TMessageM2M_REQ_GWTEMPL message;
        send_from(*this, message, "TMessageM2M_REQ_GWTEMPL");
    });
}

void TCoreEngine::SendGWCallMessage(H323GWCmdCallState state, int destId, const std::string& connection)
{
    send_guarded(*this, "TCoreEngine::SendGWCallMessage", [&] {
        TMessageM2M_HGW_CMD_CALL message;
        // UserID is this engine's own id and DestID the target the caller names; the connection
        // text is passed on unchanged.
        message.UserID = FUserId;
        message.DestID = destId;
        message.Con_str = connection;
        message.Mode = state;
        send_logged(*this, message, "TMessageM2M_HGW_CMD_CALL");
    });
}

void TCoreEngine::SendGWAcceptIncomingCallMessage(H323GWAcceptIncomingCallState state, int gid)
{
    send_guarded(*this, "TCoreEngine::SendGWAcceptIncomingCallMessage", [&] {
        TMessageM2M_HGW_CMD_ACCEPT_INCOMING_CALL message;
        // The incoming-call event hands the host a Gid, and this answer carries one back; unlike
        // the call command, it sets neither UserID nor DestID.
        message.Mode = state;
        message.Gid = gid;
        send_logged(*this, message, "TMessageM2M_HGW_CMD_ACCEPT_INCOMING_CALL");
    });
}

void TCoreEngine::SendH323MixerMessage(H323GWChannelMode mode, int firstChannelMode2, int firstChannel, int second,
                                       int third, int fourth, bool allAudio)
{
    send_guarded(*this, "TCoreEngine::SendH323MixerMessage", [&] {
        TMessageM2M_HGW_CMD_SELECT_CHANNEL message;
        message.UserID = FUserId;
        message.DestID = -1;
        message.Mode = mode;
        // Only one of the two first-channel arguments is sent and the other is dropped. With
        // firstChannelMode2 = 5 and firstChannel = 1, mode 2 sends C1 = 5 and every other mode
        // sends C1 = 1. C2 to C4 do not depend on the mode.
        message.C1 = mode == kMixerModeFirstArgument ? firstChannelMode2 : firstChannel;
        message.C2 = second;
        message.C3 = third;
        message.C4 = fourth;
        message.AllAudio = allAudio ? 1 : 0;
        send_logged(*this, message, "TMessageM2M_HGW_CMD_SELECT_CHANNEL");
    });
}

// ---- Handlers ---------------------------------------------------------------------

bool TCoreEngine::ReceivedGWIncommingCall(const TMessageM2M_HGW_EVT_INCOMING_CALL& message)
{
    // This handler has its own try block and does not go through handle_logged. An Exception from
    // the text or from the host's event is logged and gives false; an exception of an unrelated
    // type passes on to the caller. The text comes first, so if showing it throws, the host gets
    // no event.
    try {
        LogMsg("Received message from Server => TMessageM2M_HGW_EVT_INCOMING_CALL: ", 2);
        const std::string remote = message.Remote_part();
        ShowMessageToUser(LangT("conference.incoming_call_from") + ": " + remote);
        if (FEvents != nullptr)
            FEvents->OnGatewayIncomingCall(remote, message.Gid());
        LogMsg("Received message TMessageM2M_HGW_EVT_INCOMING_CALL processed properly", 2);
        return true;
    } catch (const Exception& e) {
        LogMsg(std::string("TCoreEngine::ReceivedGWIncommingCall => raised: ") + e.what(), 6);
        return false;
    }
}

bool TCoreEngine::ReceivedGWAnsCall(const TMessageM2M_HGW_ANS_CALL& message)
{
    return handle_logged(*this, "TMessageM2M_HGW_ANS_CALL", "TCoreEngine::ReceivedGWAnsCall", [&] {
        const int userId = message.UserID();
        // This is a copy, so the name used in the texts below stays valid even if the participant
        // leaves or changes in the meantime. Changes to it would not reach the conference, which
        // is why the update goes through change_participant.
        const std::optional<orv::Participant> user = ParticipantOf(userId);
        const int mode = message.Mode();
        // The mode is checked before anything is stored, shown or passed to the host, so an
        // unknown value only leaves a log line and gives false.
        if (mode != kCallEstablished && mode != kCallFailed) {
            LogMsg("TCoreEngine::ReceivedGWAnsCall => Mode not recognized: " + IntToStr(mode), 5);
            return false;
        }
        const std::string remote = message.Remote_part();
        if (!user) {
            LogMsg("TCoreEngine::ReceivedGWAnsCall => User = nullptr !!!", 5);
        } else {
            change_participant(*this, userId, [&](orv::Participant& p) {
                p.h323Connected = mode == kCallFailed;
                p.h323RemoteParty = remote;
            });
            // A failed call shows the server's own error text after the name. An established one
            // uses a catalogue template, whose placeholders must be spelled name and remoteName:
            // interpolate leaves a placeholder it cannot match in the text as it stands.
            const std::string name = user->shownName();
            if (mode == kCallFailed)
                ShowMessageToUser(name + ": " + message.ErrorStr());
            else
                ShowMessageToUser(LangTParams("conference.connection_established_with_template",
                                              {{"name", name}, {"remoteName", remote}}));
        }
        // This stands outside the participant check: the host hears of the answer, and the handler
        // returns true, even when the id is not in the conference.
        if (FEvents != nullptr)
            FEvents->OnGatewayCallAnswer(userId, mode, remote);
        return true;
    });
}

bool TCoreEngine::ReceivedGWLink(const TMessageM2M_HGW_EVT_LINK& message)
{
    return handle_logged(*this, "TMessageM2M_HGW_EVT_LINK", "TCoreEngine::ReceivedGWLink", [&] {
        const int userId = message.UserID();
        const std::optional<orv::Participant> user = ParticipantOf(userId);
        const int status = message.Status();
        // As with call answers, an unknown status is turned away before any state changes and
        // before the host hears of it.
        if (status != kLinkOffLine && status != kLinkOnLine) {
            LogMsg("TCoreEngine::ReceivedGWLink => Status not recognized: " + IntToStr(status), 5);
            return false;
        }
        if (!user) {
            LogMsg("TCoreEngine::ReceivedGWLink => User = nullptr !!!", 5);
        } else {
            // Either status clears h323Connected, an on-line event too; only h323GatewayLink tells
            // the two apart. h323RemoteParty is not touched and keeps its last value.
            change_participant(*this, userId, [&](orv::Participant& p) {
                p.h323Connected = false;
                p.h323GatewayLink = status == kLinkOnLine;
            });
            ShowMessageToUser(LangTParams(status == kLinkOnLine ? "conference.gateway_status_online_template"
                                                                : "conference.gateway_status_offline_template",
                                          {{"name", user->shownName()}}));
        }
        // The host gets the raw status for an unknown participant as well; only the state change
        // and the text need one.
        if (FEvents != nullptr)
            FEvents->OnGatewayLinkStatus(userId, status);
        return true;
    });
}

bool TCoreEngine::ReceivedRemGwTempl(const TMessageM2M_REM_GWTEMPL& message)
{
    return handle_logged(*this, "TMessageM2M_REM_GWTEMPL", "TCoreEngine::ReceivedRemGwTempl", [&] {
        const auto& elements = message.GwTemplates;
        std::vector<orv::GatewayTemplate> templates;
        templates.reserve(elements.size());
        // Summed wide and kept within an int: the counts come from outside.
        long long gwmax = 0;
        for (const auto& element : elements) {
            templates.push_back(orv::wire::fromWire(element));
            gwmax += element.gwmax();
        }
        // The clamp must come before the cast. Two templates with a gwmax of 2,000,000,000 each
        // add up to 4,000,000,000, which is passed on as 2,147,483,647, the largest 32-bit int.
        const int total = static_cast<int>(std::clamp<long long>(gwmax, INT_MIN, INT_MAX));
        // The host is told only when there is a template and the sum is above zero. Templates
        // whose gwmax values add up to 0, such as 5 and -5, raise no event although the list is
        // not empty.
        if (!templates.empty() && total > 0 && FEvents != nullptr)
            FEvents->OnGatewayTemplates(templates, total);
    });
}

bool TCoreEngine::ReceivedAddGwReply(const TMessageM2M_ADDGW_REPLY& message)
{
    return handle_logged(*this, "TMessageM2M_ADDGW_REPLY", "TCoreEngine::ReceivedAddGwReply", [&] {
        // A res of 0 means the gateway was added and any other value that it was not. The sentence
        // is put together here in English and does not come from the catalogue, so it stays the
        // same in every locale.
        ShowMessageToUser(gateway_type_text(message.gwtype()) + " by name of " + message.pfxname() +
                          (message.res() == 0 ? " IS added to your conference." : " was NOT added to your conference."));
    });
}
