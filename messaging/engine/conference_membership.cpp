// The engine's side of conference membership and delegation: received
// messages change the conference model and reach the host as events, and the
// host's presence and disconnect requests go out.  Every model access holds
// the conference lock for that access only; events, texts and sends happen
// outside it.
#include <optional>
#include <vector>

#include "TMessageM2M_CONFIG_REPLY_4.h"
#include "TMessageM2M_DELEGATE_ANS.h"
#include "TMessageM2M_DISCONCLIENT.h"
#include "TMessageM2M_DELEGATE_REQ.h"
#include "TMessageM2M_ENTER_4.h"
#include "TMessageM2M_LEAVE.h"
#include "TMessageM2M_REM_DELEGATE.h"
#include "TMessageM2M_ONLINE.h"
#include "core_engine.h"
#include "engine_frames.h"
#include "jvmp_utilities.h"
#include "lang_i18n.h"
#include "wire_conversion.h"

namespace {

constexpr int kRoleSpeaker = orv::Conference::kSpeakerRole;
constexpr int kDelegateFunctions = 4;
constexpr int kFunzScreenShare = 0;
constexpr int kFunzDesktopControl = 3;

// Must pass before a function number is used to pick a holder, to index FPendingDelegate or as a
// shift count.
bool valid_function(int funz)
{
    return funz >= 0 && funz < kDelegateFunctions;
}

// The holder of delegable function `funz` (0..3).
int& holder_of(orv::Conference& conference, int funz)
{
    // The default branch takes 3 and also any number out of range, so callers check with
    // valid_function first. The result refers into the conference itself and may be used only
    // while the conference lock is held.
    switch (funz) {
    case 0:
        return conference.delegateScreenShare;
    case 1:
        return conference.delegateMousePointer;
    case 2:
        return conference.delegateSyncPPT;
    default:
        return conference.delegateTakeDesktopControl;
    }
}

}  // namespace

// Returns a copy, so the caller can go on using it after the lock is released, even if the
// participant leaves meanwhile.
std::optional<orv::Participant> TCoreEngine::ParticipantOf(int userId) const
{
    std::lock_guard lock(FConferenceLock);
    return FConference.participant(userId);
}

std::string TCoreEngine::ConferenceWatermark() const
{
    std::lock_guard lock(FConferenceLock);
    return FConferenceWatermark;
}

// Moves a participant to an active channel, or off its channel when channel is 0. The changes are
// made under one lock and collected as moves, which are reported to the host afterwards in the
// same order. If user 7 goes from channel 2 to channel 3, held by user 9, the moves are 9 off 3, 7
// off 2, 7 on 3.
void TCoreEngine::ConferenceOnline(int userId, int channel)
{
    if (channel < 0 || channel > orv::Conference::kMaxActiveChannel)
        return;
    struct Move {
        bool on;
        orv::Participant participant;
        int channel;
    };
    std::vector<Move> moves;
    {
        std::lock_guard lock(FConferenceLock);
        // This copy is taken before any change, so its activeChannel still names the old channel
        // when the moves below are recorded. An unknown user changes nothing.
        const std::optional<orv::Participant> participant = FConference.participant(userId);
        if (!participant)
            return;
        if (channel != 0) {
            // A repeated message for the channel already held produces no events. This matters
            // because ReceivedOnline may report a change that SendOnlineMessage has already
            // applied.
            if (participant->activeChannel == channel)
                return;
            // The present occupant has to leave before the channel can be given to someone else.
            if (auto other = FConference.participantOnActiveChannel(channel); other && FConference.deactivate(other->id))
                moves.push_back({false, *other, channel});
            if (FConference.deactivate(userId))
                moves.push_back({false, *participant, participant->activeChannel});
            if (FConference.activate(userId, channel))
                moves.push_back({true, *participant, channel});
        } else if (FConference.deactivate(userId)) {
            moves.push_back({false, *participant, participant->activeChannel});
        }
    }
    // Checked only now, because the model must follow the change even when no host is listening.
    if (FEvents == nullptr)
        return;
    for (const Move& move : moves) {
        if (move.on)
            FEvents->OnParticipantOnChannel(move.participant.id, move.participant.name, move.channel,
                                            move.participant.channel);
        else
            FEvents->OnParticipantOffChannel(move.participant.id, move.participant.name, move.channel,
                                             move.participant.channel);
    }
}

// Places each listed participant in the model and tells the host. Anyone in the way is removed
// first, and the app type and room kind then decide whether the participant is also announced as
// shown.
bool TCoreEngine::ReceivedEnter(const TMessageM2M_ENTER_4& list)
{
    return orv::engine::handle_logged(*this, "TMessageM2M_Enter_4", "TCoreEngine::ReceivedEnter", [&] {
        // Read once for the whole list. It stays empty while there is no configuration reply, and
        // the client branch below then treats the room as neither kind 5 nor kind 6.
        std::optional<int> room_kind;
        {
            std::lock_guard lock(FConfigLock);
            if (FConfigReply)
                room_kind = FConfigReply->room_kind();
        }
        for (const msg_m2m_enter_element_4& element : list.Elements()) {
            // The user's own channel is taken from the list before placement, so it is stored even
            // if the model refuses the entry.
            if (element.UserId() == FUserId)
                FUserChannel = element.UserIdx();
            const orv::Participant participant = orv::wire::fromWire(element);
            bool placed = false;
            {
                std::lock_guard lock(FConferenceLock);
                // Three possible conflicts are cleared under the same lock before connecting: an
                // older entry with this id, another participant on the same channel, and, for a
                // new speaker, the present speaker. These removals raise no leave event.
                FConference.disconnect(participant.id);
                if (auto same_channel = FConference.participantOnChannel(participant.channel))
                    FConference.disconnect(same_channel->id);
                if (participant.role == kRoleSpeaker)
                    if (auto speaker = FConference.speaker())
                        FConference.disconnect(speaker->id);
                placed = FConference.connect(participant);
            }
            // One refused entry does not stop the rest of the list from being handled.
            if (!placed) {
                LogMsg("TCoreEngine::ReceivedEnter => session " + IntToStr(participant.id) + " not placed on channel " +
                           IntToStr(participant.channel),
                       5);
                continue;
            }
            if (FEvents != nullptr)
                FEvents->OnParticipantEntered(element.UserId(), element.UserNameUNI(), element.UserIdx(),
                                              element.UserRole(), element.dbid(), element.imageId(),
                                              element.comprole());
            // A participant of client type 3 is entered in the model and reported as entered, but
            // never announced as shown here.
            if (participant.clientType == 3)
                continue;
            auto announce = [this, &participant] {
                if (FEvents != nullptr)
                    FEvents->OnParticipantShown(participant.shownName(), participant.id);
            };
            switch (FAppType) {
            case tvAppClient:
                if (participant.id == FUserId)
                    break;
                // In rooms of kind 5 or 6 a client announces only the speaker, and then sends a
                // reset with -1 for each entry, speaker or not. In other rooms, or with the kind
                // unknown, everyone but the user is announced.
                if (!room_kind || (*room_kind != 5 && *room_kind != 6)) {
                    announce();
                } else {
                    if (participant.role == kRoleSpeaker)
                        announce();
                    if (FEvents != nullptr)
                        FEvents->OnShownParticipantsReset(-1);
                }
                break;
            case tvAppSpeaker:
                if (participant.id != FUserId)
                    announce();
                break;
            case tvAppPlayer:
                announce();
                break;
            default:
                break;
            }
        }
    });
}

// Works from a copy of the participant as it was before the change. The model itself is updated by
// ConferenceOnline at the very end, so the texts and decisions in between still see the old
// channel.
bool TCoreEngine::ReceivedOnline(const TMessageM2M_ONLINE& message)
{
    return orv::engine::handle_logged(*this, "TMessageM2M_ONLINE", "TCoreEngine::ReceivedOnline", [&] {
        const int user_id = message.UserId();
        const int channel = message.Channel();
        std::optional<orv::Participant> participant;
        int room_kind = -1;
        {
            std::lock_guard lock(FConferenceLock);
            participant = FConference.participant(user_id);
            room_kind = FConference.roomKind;
        }
        auto announce = [this](const orv::Participant& p) {
            if (FEvents != nullptr)
                FEvents->OnParticipantShown(p.shownName(), p.id);
        };
        const bool own = user_id == FUserId;
        const bool speaker_app = FAppType == tvAppSpeaker;
        if (channel == 0) {
            if (participant) {
                // activeChannel is still the channel being left, because the model has not been
                // updated yet.
                const std::string text =
                    LangTParams("conference.user_disabled_from_channel_template",
                                {{"name", participant->name}, {"channel", IntToStr(participant->activeChannel)}});
                ShowMessageToUser(text);
                LogMsg(text, 2);
            }
            if (room_kind == 6) {
                // True in two cases: a client hears about its own user, or the speaker's app hears
                // about somebody else. A client hearing about another user, or the speaker's app
                // about its own, leaves the delegates alone.
                if (own != speaker_app)
                    RemoveAllDelegatesFromUser(user_id);
                // A client switched off in a room of kind 6 goes back to showing the speaker
                // alone. The reset comes first, as it would otherwise follow the announcement it
                // is meant to precede.
                if (!speaker_app && own) {
                    if (FEvents != nullptr)
                        FEvents->OnShownParticipantsReset(-3);
                    std::optional<orv::Participant> speaker;
                    {
                        std::lock_guard lock(FConferenceLock);
                        speaker = FConference.speaker();
                    }
                    if (speaker)
                        announce(*speaker);
                }
            }
        } else if (channel >= 1 && channel <= orv::Conference::kMaxActiveChannel) {
            if (participant) {
                const std::string text = LangTParams("conference.user_enabled_on_channel_template",
                                                     {{"name", participant->name}, {"channel", IntToStr(channel)}});
                ShowMessageToUser(text);
                LogMsg(text, 2);
            }
            if (room_kind == 6 && !speaker_app) {
                // When the client itself is switched on, the shown participants are reset and the
                // elite ones announced, leaving out the user. The list is copied under the lock so
                // that the events can be raised without it.
                if (own) {
                    if (FEvents != nullptr)
                        FEvents->OnShownParticipantsReset(-2);
                    std::vector<orv::Participant> elite;
                    {
                        std::lock_guard lock(FConferenceLock);
                        elite = FConference.eliteParticipants();
                    }
                    for (const orv::Participant& p : elite)
                        if (p.id != FUserId)
                            announce(p);
                } else if (FEvents != nullptr) {
                    // Somebody else's activation is announced only if this user is on an active
                    // channel too. A user on channel 0 gets no announcement from here.
                    const std::optional<orv::Participant> self = ParticipantOf(FUserId);
                    if (self && self->activeChannel > 0 && participant)
                        announce(*participant);
                }
            }
            if (speaker_app)
                RefreshBooking(user_id, BOOKING_DELETE);
        }
        // Called for every channel value; one outside 0 to kMaxActiveChannel is ignored there. It
        // also raises the on-channel and off-channel events, which therefore reach the host after
        // the announcements above.
        ConferenceOnline(user_id, channel);
    });
}

bool TCoreEngine::ReceivedLeave(const TMessageM2M_LEAVE& message)
{
    return orv::engine::handle_logged(*this, "TMessageM2M_LEAVE", "TCoreEngine::ReceivedLeave", [&] {
        const int user_id = message.SrcId();
        if (FEvents != nullptr) {
            // The name has to be read now, as the participant is taken out of the model at the
            // end. A user the model does not know is reported under the placeholder name.
            const std::optional<orv::Participant> participant = ParticipantOf(user_id);
            const std::string name = participant ? participant->name : std::string("_Unnamed_");
            RemoveAllDelegatesFromUser(user_id);
            FEvents->OnParticipantLeft(user_id, name);
        }
        if (FAppType == tvAppSpeaker)
            RefreshBooking(user_id, BOOKING_DELETE);
        {
            std::lock_guard lock(FConferenceLock);
            FConference.disconnect(user_id);
        }
    });
}

// Tells the host first and then frees every function the user holds. The host gets the event even
// if the user held none.
void TCoreEngine::RemoveAllDelegatesFromUser(int userId)
{
    if (FEvents != nullptr)
        FEvents->OnDelegatesRemoved(userId);
    std::lock_guard lock(FConferenceLock);
    // This test has to come before the loop, which sets the very holders it compares to -1. Only
    // screen share and desktop control are tied to the screen share state.
    if (FConference.delegateScreenShare == userId || FConference.delegateTakeDesktopControl == userId)
        FConference.screenShare = {};
    for (int funz = 0; funz < kDelegateFunctions; ++funz)
        if (int& holder = holder_of(FConference, funz); holder == userId)
            holder = -1;
}

// Mode 1 says that the answerer has taken the function, mode 0 that it has given it up. After a
// mode 0 answer the function may be offered to a user waiting in FPendingDelegate, which completes
// the handover begun by SendDelegateMessage.
bool TCoreEngine::ReceivedDelegateAns(const TMessageM2M_DELEGATE_ANS& answer)
{
    LogMsg("Received message from server => TMessageM2M_DELEGATE_ANS: ", 1);
    const int mode = answer.Mode();
    if (mode != 0 && mode != 1) {
        LogMsg("TCoreEngine::ReceivedDelegateAns => Mode not recognized: " + IntToStr(mode), 5);
        return false;
    }
    const int funz = answer.Funz();
    if (!valid_function(funz)) {
        LogMsg("TCoreEngine::ReceivedDelegateAns => Funz not recognized: " + IntToStr(funz), 5);
        return false;
    }
    const int answerer = answer.SrcId();
    const auto slot = static_cast<std::size_t>(funz);
    if (mode == 1) {
        {
            std::lock_guard lock(FConferenceLock);
            holder_of(FConference, funz) = answerer;
        }
        if (FEvents != nullptr)
            FEvents->OnDelegateChanged(1, funz, answerer);
        std::lock_guard lock(FConferenceLock);
        // The wait is over only if the one who accepted is the one waited for. An entry for
        // another user stays.
        if (FPendingDelegate[slot] == answerer)
            FPendingDelegate[slot] = -1;
    } else {
        {
            std::lock_guard lock(FConferenceLock);
            holder_of(FConference, funz) = -1;
            if (funz == kFunzScreenShare || funz == kFunzDesktopControl)
                FConference.screenShare = {};
        }
        if (FEvents != nullptr)
            FEvents->OnDelegateChanged(0, funz, -1);
        // Suppose 5 holds function 0 and the host picks 8. SendDelegateMessage stores 8 as pending
        // and asks 5 to release. The mode 0 answer from 5 brings us here, pending becomes 8, and 8
        // is sent a request with mode 1. The stored entry stays until 8 accepts, or until 8 itself
        // answers with mode 0.
        int pending = -1;
        {
            std::lock_guard lock(FConferenceLock);
            // If the waiting user is the one answering with mode 0, the entry is cleared and no
            // new request goes out, so a refusal is not followed by the same request again.
            if (FPendingDelegate[slot] == answerer)
                FPendingDelegate[slot] = -1;
            else
                pending = FPendingDelegate[slot];
        }
        if (pending != -1) {
            TMessageM2M_DELEGATE_REQ request;
            request.SrcId = FUserId;
            request.DstId = pending;
            request.Funz = funz;
            request.Mode = 1;
            if (SendBaseMessage(request.Encode(), TMessageM2M_DELEGATE_REQ::type_id) == 0)
                LogMsg("Sent => TMessageM2M_DELEGATE_REQ: ", 1);
        }
    }
    LogMsg("Received message TMessageM2M_DELEGATE_ANS processed properly", 1);
    return true;
}


// A send result other than 0 is not passed on to the caller; only the log line is left out.
void TCoreEngine::SendDelegateReq(int dstId, int funz, int mode)
{
    TMessageM2M_DELEGATE_REQ request;
    request.SrcId = FUserId;
    request.DstId = dstId;
    request.Funz = funz;
    request.Mode = mode;
    if (SendBaseMessage(request.Encode(), TMessageM2M_DELEGATE_REQ::type_id) == 0)
        LogMsg("Sent => TMessageM2M_DELEGATE_REQ: ", 1);
}

// Acts as a toggle for the host: a free function is offered to the user, one held by that user is
// taken back, and one held by another is released first and handed over later. Holders are not
// changed here; ReceivedDelegateAns does that when the answer arrives.
void TCoreEngine::SendDelegateMessage(int function, int userId)
{
    if (!valid_function(function))
        return;
    const auto slot = static_cast<std::size_t>(function);
    int dst = -1;
    int mode = -1;
    {
        // The holder and the pending entry are read and decided on together,
        // so that an answer handled meanwhile cannot interleave.
        std::lock_guard lock(FConferenceLock);
        const int holder = holder_of(FConference, function);
        int& pending = FPendingDelegate[slot];
        // Nobody holds the function but someone is waiting for it, so a handover is under way and
        // a second request would compete with it.
        if (holder == -1 && pending != -1)
            return;
        if (holder == -1) {
            dst = userId;
            mode = 1;
        } else if (holder == userId) {
            // Taking the function back also cancels a handover that was waiting for its release.
            pending = -1;
            dst = userId;
            mode = 0;
        } else {
            // The last choice wins: picking a third user before the holder has answered replaces
            // the one waiting and repeats the release request.
            pending = userId;
            dst = holder;
            mode = 0;
        }
    }
    SendDelegateReq(dst, function, mode);
}

bool TCoreEngine::ReceivedDelegateReq(const TMessageM2M_DELEGATE_REQ& message)
{
    LogMsg("Received message from server => TMessageM2M_DELEGATE_REQ: ", 1);
    const int mode = message.Mode();
    if (mode != 0 && mode != 1) {
        LogMsg("TCoreEngine::ReceivedDelegateReq => Mode not recognized: " + IntToStr(mode), 5);
        return false;
    }
    const int funz = message.Funz();
    // The range comes first: a shift by a negative or too wide "Funz" is
    // undefined.
    if (!valid_function(funz)) {
        if (mode == 1)
            LogMsg("TCoreEngine::ReceivedDelegateReq => funz not supported: " + IntToStr(funz), 2);
        LogMsg("TCoreEngine::ReceivedDelegateReq => Funz not recognized: " + IntToStr(funz), 5);
        return false;
    }
    // The mask has one bit per function, so a mask of 9 covers functions 0 and 3. A missing bit is
    // only logged, and the request is handled further below as usual.
    if (mode == 1 && (FSupportedDelegates.load() & (1 << funz)) == 0)
        LogMsg("TCoreEngine::ReceivedDelegateReq => funz not supported: " + IntToStr(funz), 2);
    // Being given desktop control is put to the host as an event and no answer is sent from here.
    // Other requests, including the withdrawal of desktop control, are answered at once.
    if (mode == 1 && funz == kFunzDesktopControl) {
        if (FEvents != nullptr)
            FEvents->OnDelegateRequest(message.SrcId(), 1, kFunzDesktopControl);
    } else {
        SendDelegateAns(message.SrcId(), mode, funz);
    }
    LogMsg("Received message TMessageM2M_DELEGATE_REQ processed properly", 1);
    return true;
}

// The order depends on the mode. When a function is given up, the local state and the host are
// dealt with before the answer goes out; when it is taken, the answer goes first and the rest
// follows.
void TCoreEngine::SendDelegateAns(int requesterId, int mode, int function)
{
    if (mode != 0 && mode != 1)
        return;
    TMessageM2M_DELEGATE_ANS answer;
    answer.SrcId = FUserId;
    answer.DstId = requesterId;
    answer.Funz = function;
    answer.Mode = mode;
    auto send = [this, &answer] {
        if (SendBaseMessage(answer.Encode(), TMessageM2M_DELEGATE_ANS::type_id) == 0)
            LogMsg("Sent => TMessageM2M_DELEGATE_ANS: ", 1);
    };
    auto user_message = [this](const char* key) {
        if (FEvents != nullptr)
            FEvents->OnUserMessage(LangT(key));
    };
    if (mode == 0) {
        if (function == kFunzScreenShare || function == kFunzDesktopControl) {
            // The same call takes -1 when the function is given up and the requester's id when
            // desktop control is taken.
            SendScreenMessage(-1);
            if (FEvents != nullptr)
                FEvents->OnOwnDelegateChanged(0, function, -1);
            user_message("conference.lost_screen_share_power");
        } else if (function == 1 || function == 2) {
            LogMsg("TCoreEngine::SendDelegateAns => REMOVED: add handler for DELEGATE_FUNZ_MP and "
                   "DELEGATE_FUNZ_SyncPPT if you need them !!!",
                   5);
        }
        send();
        return;
    }
    send();
    if (function == 1 || function == 2) {
        LogMsg("TCoreEngine::SendDelegateAns => ASSIGNED: add handler for DELEGATE_FUNZ_MP and "
               "DELEGATE_FUNZ_SyncPPT if you need them !!!",
               5);
    } else if (function == kFunzDesktopControl) {
        if (FEvents != nullptr)
            FEvents->OnOwnDelegateChanged(1, kFunzDesktopControl, -1);
        user_message("conference.received_screen_share_power");
        // Only desktop control sends a screen message on assignment; for screen share the host is
        // told and nothing more is sent.
        SendScreenMessage(requesterId);
    } else if (function == kFunzScreenShare) {
        if (FEvents != nullptr)
            FEvents->OnOwnDelegateChanged(1, kFunzScreenShare, -1);
        user_message("conference.received_screen_share_power");
    }
}

// Goes through a list of users and the functions they hold, and records each as the holder. An
// unknown function number ends the work with false, while the elements before it stay applied.
bool TCoreEngine::ReceivedRemDelegate(const TMessageM2M_REM_DELEGATE& message)
{
    LogMsg("Received message from server => TMessageM2M_REM_DELEGATE: ", 1);
    for (const msg_m2m_delegate_element& element : message.Elements()) {
        const int user = element.UserId();
        const int funz = element.Funz();
        // Elements about this user are skipped before their function number is looked at, so they
        // can neither change a holder nor end the loop.
        if (user == FUserId)
            continue;
        if (!valid_function(funz))
            return false;
        if (funz != kFunzDesktopControl) {
            {
                std::lock_guard lock(FConferenceLock);
                holder_of(FConference, funz) = user;
            }
            if (FEvents != nullptr)
                FEvents->OnDelegateChanged(1, funz, user);
            continue;
        }
        // Desktop control also starts the screen display, so the host gets its events in this
        // fixed order, with command 1 before the text and command 3 after it. The model is updated
        // afterwards, whether or not there is a host.
        if (FEvents != nullptr) {
            FEvents->OnDelegateChanged(1, kFunzDesktopControl, user);
            FEvents->OnScreenCommand(1, {});
            FEvents->OnUserMessage(LangT("conference.screen_sharing_is") + " " + LangT("conference.activated"));
            FEvents->OnScreenCommand(3, {});
        }
        std::lock_guard lock(FConferenceLock);
        FConference.delegateTakeDesktopControl = user;
        FConference.screenShare = {true, false, -1, {}};
    }
    LogMsg("Received message TMessageM2M_REM_DELEGATE processed properly", 1);
    return true;
}

// Sends the presence change and, in the speaker's app, applies it locally as well. In other apps
// the model's channels are not touched here.
void TCoreEngine::SendOnlineMessage(int srcId, int userId, int previousChannel, int channel)
{
    orv::engine::send_guarded(*this, "TCoreEngine::SendOnlineMessage", [&] {
        const bool speaker_app = FAppType == tvAppSpeaker;
        if (channel == 0 && speaker_app) {
            orv::Conference::VideoPointerState pointer;
            {
                std::lock_guard lock(FConferenceLock);
                pointer = FConference.videoPointer;
            }
            // The pointer is switched off only if it is on the channel being left, and this goes
            // out before the presence message. The state was copied so that the lock is not held
            // during the send.
            if (pointer.on && pointer.channel == previousChannel)
                SendVideoPointerMessage(VIDEOPOINTER_OFF, previousChannel);
        }
        if (speaker_app)
            ConferenceOnline(userId, channel);
        TMessageM2M_ONLINE message;
        message.SrcId = srcId;
        message.UserId = userId;
        message.Channel = channel;
        if (SendBaseMessage(message.Encode(), TMessageM2M_ONLINE::type_id) == 0)
            LogMsg("Sent => TMessageM2M_ONLINE: ", 1);
        if (channel != 0 && speaker_app)
            RefreshBooking(userId, BOOKING_DELETE);
        int room_kind = -1;
        {
            std::lock_guard lock(FConferenceLock);
            room_kind = FConference.roomKind;
        }
        // Same rule as in ReceivedOnline: a client frees only its own delegates, the speaker's app
        // only those of others.
        if (channel == 0 && room_kind == 6 && (userId == FUserId) != speaker_app)
            RemoveAllDelegatesFromUser(userId);
    });
}

// The participant stays in the model for now; ReceivedLeave is where it is taken out.
void TCoreEngine::SendOfflineMessage(int userId)
{
    orv::engine::send_guarded(*this, "TCoreEngine::SendOfflineMessage", [&] {
        TMessageM2M_DISCONCLIENT message;
        message.UserId = userId;
        orv::engine::send_from(*this, message, "TMessageM2M_DISCONCLIENT");
    });
}
