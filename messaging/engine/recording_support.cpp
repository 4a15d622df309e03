// The engine's side of recording: the own recorder's state goes to the host
// and the conference, a recorder that starts late first receives the
// messages that describe the conference as it is, and the other
// participants' recorders are followed in the model.
#include <algorithm>
#include <optional>
#include <vector>

#include "TMessageM2M_AUTH_REPLY_4.h"
#include "TMessageM2M_CONFIG_REPLY_4.h"
#include "TMessageM2M_ENTER_4.h"
#include "TMessageM2M_ONLINE.h"
#include "TMessageM2M_REC.h"
#include "TMessageM2M_REC_CHAIN.h"
#include "TMessageM2M_SCREEN.h"
#include "TMessageM2M_WATERMARK.h"
#include "core_engine.h"
#include "engine_frames.h"
#include "jvmp_utilities.h"
#include "msg_m2m_enter_element_4.h"

namespace {

using orv::engine::deliver_rebuilt;
// Each rebuilding step runs guarded: a library Exception ends that step only.
using orv::engine::send_guarded;

// The user-flag word of the flags the model keeps.
int user_flags(const orv::Participant& p)
{
    using namespace orv::userflags;
    // Starts at 0, so bits that the model does not keep are absent from the rebuilt word.
    int flags = 0;
    set(UF_SPK, flags, p.flagSpk);
    set(UF_SR, flags, p.flagSr);
    set(UF_PSV, flags, p.flagPsv);
    set(UF_INT, flags, p.flagInt);
    set(UF_OAS, flags, p.flagOas);
    set(UF_OAR, flags, p.flagOar);
    set(UF_ROST, flags, p.flagRost);
    set(UF_DESK, flags, p.flagDesk);
    return flags;
}

// The participant element from which the participant list's reader rebuilds
// `p` as it is (its active channel apart, which presence messages carry).
msg_m2m_enter_element_4 enter_element(const orv::Participant& p)
{
    msg_m2m_enter_element_4 e;
    e.UserId = p.id;
    // This is the participant's own channel; LostMessageOnline sends the active one.
    e.UserIdx = p.channel;
    e.UserNameUNI = p.name;
    e.UserRole = p.role;
    e.UserFlag = user_flags(p);
    e.dbid = p.identity.dbId;
    e.user = p.identity.user;
    e.imageId = p.identity.imageId;
    e.comprole = p.identity.companyRole;
    e.email = p.email;
    e.department = p.department;
    e.client_type = p.clientType;
    e.h323_connected = p.h323Connected ? 1 : 0;
    e.h323_remote_part = p.h323RemoteParty;
    e.h323gw_link = p.h323GatewayLink ? 1 : 0;
    e.gwtype = p.gatewayType;
    e.watermark = p.watermark;
    e.h323_gid = p.h323Gid;
    e.clientivcvers = p.clientIvcVersion;
    return e;
}

// Both ends are valid channels. ReceivedRec uses -1 for an unknown participant, which this test
// rejects.
bool in_channel_range(int channel)
{
    return channel >= 0 && channel <= orv::Conference::kMaxChannel;
}

}  // namespace

// ---- The own recorder ---------------------------------------------------------------------------

std::size_t TCoreEngine::AddRecorders(const std::vector<int>& ids)
{
    // Counts the ids that found no room. An id already in the set is never counted, even when the
    // set is full. With one place left and the new ids 5 and 6, 5 is stored, 6 is dropped and the
    // result is 1.
    std::size_t dropped = 0;
    // Held for the whole batch. Since the lock is taken here, callers call this function without
    // holding FConferenceLock.
    std::lock_guard lock(FConferenceLock);
    for (int id : ids) {
        if (FConference.recorders.size() >= kMaxRecorders && !FConference.recorders.contains(id))
            ++dropped;
        else
            FConference.recorders.insert(id);
    }
    return dropped;
}

// Takes a state change of the own recorder through four steps: rebuilt messages on a start, the
// host event, the recorder set, and last the REC message to the others. A full recorder set is
// only logged and does not keep the message from being sent.
void TCoreEngine::SendSessRecorderStatusMessage(RecState state)
{
    try {
        // Comes first so that the rebuilt messages precede whatever the host does on the event.
        // CreateLostMessages catches an Exception itself, so a failed rebuild does not stop the
        // rest.
        if (state == REC_STARTED)
            CreateLostMessages();
        // Raised without FConferenceLock held, so the host may call back into methods that take
        // it.
        if (FEvents != nullptr)
            FEvents->OnRecorderStatus(FUserId, FUserChannel, state);
        if (state == REC_STOPPED) {
            // The lock covers only this branch; the other one calls AddRecorders, which locks for
            // itself.
            std::lock_guard lock(FConferenceLock);
            FConference.recorders.erase(FUserId);
        } else if (state == REC_STARTED && AddRecorders({FUserId}) > 0) {
            LogMsg("TCoreEngine::SendSessRecorderStatusMessage => recorders full, own id " + IntToStr(FUserId) +
                       " not kept",
                   5);
        }
        TMessageM2M_REC message;
        message.RecStatus = static_cast<int>(state);
        orv::engine::send_from(*this, message, "TMessageM2M_REC");
    } catch (const Exception& e) {
        LogMsg(std::string("TCoreEngine::SendSessRecorderStatusMessage => raised: ") + e.what(), 6);
    }
}

// ---- The messages of a recording started late ---------------------------------------------------

void TCoreEngine::CreateLostMessages()
{
    // The order matters to whoever reads the recording: the participant list has to come before
    // the presence messages, which refer to its members by id only. Because each step is guarded
    // separately, a missing configuration, for example, does not keep the participants from being
    // written.
    try {
        LostMessageAuthReply();
        LostMessageConfReply();
        LostMessageEnter();
        LostMessageOnline();
        LostMessageScreen();
        LostMessageWatermark();
    } catch (const Exception& e) {
        LogMsg(std::string("TCoreEngine::LostMessages => raised: ") + e.what(), 6);
    }
}

void TCoreEngine::LostMessageAuthReply()
{
    send_guarded(*this, "TCoreEngine::LostMessageAuthReply", [&] {
        TMessageM2M_AUTH_REPLY_4 reply;
        // Only the own id and the result are filled in; the other fields keep their defaults.
        reply.UserId = FUserId;
        reply.Result = 0;
        deliver_rebuilt(*this, reply, "TCoreEngine::LostMessageAuthReply");
    });
}

void TCoreEngine::LostMessageConfReply()
{
    send_guarded(*this, "TCoreEngine::LostMessageConfReply", [&] {
        // A copy is taken under FConfigLock because the keys are ciphered in place below. Doing
        // that on the kept reply would spoil the keys that mediaConfigString reads.
        std::optional<TMessageM2M_CONFIG_REPLY_4> reply;
        {
            std::lock_guard lock(FConfigLock);
            if (FConfigReply)
                reply.emplace(*FConfigReply);
        }
        if (!reply) {
            LogMsg("TCoreEngine::LostMessageConfReply => Stored server config null", 5);
            return;
        }
        // As the server sent it: the recording keeps no key in the clear,
        // and its reader deciphers the keys as the live engine did.
        CipherConfigKeys(*reply, false);
        deliver_rebuilt(*this, *reply, "TCoreEngine::LostMessageConfReply");
    });
}

void TCoreEngine::LostMessageEnter()
{
    send_guarded(*this, "TCoreEngine::LostMessageEnter", [&] {
        // Works on a snapshot, so FConferenceLock is free while the messages are built and
        // delivered.
        std::vector<orv::Participant> participants;
        {
            std::lock_guard lock(FConferenceLock);
            participants = FConference.participants();
        }
        // Splits the list into messages of at most kLostEnterElements entries. If that limit were
        // 10, 25 participants would go out as 10, 10 and 5. An empty conference produces no
        // message.
        for (std::size_t first = 0; first < participants.size(); first += kLostEnterElements) {
            const std::size_t last = std::min(participants.size(), first + kLostEnterElements);
            TMessageM2M_ENTER_4 list;
            for (std::size_t i = first; i < last; ++i) {
                // Guarded per participant, so one that cannot be converted is logged and skipped
                // while the rest of its batch is still delivered.
                try {
                    list.Elements.push_back(enter_element(participants[i]));
                } catch (const std::exception& e) {
                    LogMsg(std::string("TCoreEngine::LostMessageEnter => Failed add a user => raised: ") + e.what(),
                           6);
                }
            }
            deliver_rebuilt(*this, list, "TCoreEngine::LostMessageEnter");
        }
    });
}

void TCoreEngine::LostMessageOnline()
{
    send_guarded(*this, "TCoreEngine::LostMessageOnline", [&] {
        std::vector<orv::Participant> active;
        {
            std::lock_guard lock(FConferenceLock);
            active = FConference.activeParticipants();
        }
        TMessageM2M_ONLINE online;
        // One message per active participant. The same object is reused, which works because both
        // fields are overwritten on each pass; a field added later must be set here too.
        for (const orv::Participant& p : active) {
            online.UserId = p.id;
            online.Channel = p.activeChannel;
            deliver_rebuilt(*this, online, "TCoreEngine::LostMessageOnline");
        }
    });
}

void TCoreEngine::LostMessageScreen()
{
    send_guarded(*this, "TCoreEngine::LostMessageScreen", [&] {
        // Sharing state and delegate are read under one lock, so they belong to the same moment.
        bool active = false;
        int delegate = -1;
        {
            std::lock_guard lock(FConferenceLock);
            active = FConference.screenShare.active;
            delegate = FConference.delegateScreenShare;
        }
        // Without a running share nothing is written, and the reader of the recording sees no
        // activation.
        if (!active)
            return;
        // The owner that the participant text names: the sharer, else the
        // holder of the screen-share delegation, else this client.
        int owner = FScreenSharerId;
        // With no sharer and delegate 7 the owner is 7; with no delegate either it is FUserId.
        // participantConfigString lacks this last fallback and names nobody in that case.
        if (owner == -1)
            owner = delegate != -1 ? delegate : FUserId;
        TMessageM2M_SCREEN screen;
        screen.SrcId = owner;
        screen.Cmd = SCREEN_ACTIVATED;
        deliver_rebuilt(*this, screen, "TCoreEngine::LostMessageScreen");
    });
}

void TCoreEngine::LostMessageWatermark()
{
    send_guarded(*this, "TCoreEngine::LostMessageWatermark", [&] {
        const std::string watermark = ConferenceWatermark();
        // An empty watermark is the same as none, so no message is written for it.
        if (watermark.empty())
            return;
        TMessageM2M_WATERMARK message;
        message.SrcId = -1;
        message.DstId = -1;
        message.Watermark = watermark;
        deliver_rebuilt(*this, message, "TCoreEngine::LostMessageWatermark");
    });
}

// ---- Other participants' recorders --------------------------------------------------------------

bool TCoreEngine::ReceivedRec(const TMessageM2M_REC& message)
{
    return orv::engine::handle_logged(*this, "TMessageM2M_REC", "TCoreEngine::ReceivedRec", [&] {
        const int src_id = message.SrcId();
        const std::optional<orv::Participant> participant = ParticipantOf(src_id);
        // An unknown sender gets -1 and thereby fails the range test below.
        const int channel = participant ? participant->channel : -1;
        const int status = message.RecStatus();
        // Checked before anything is changed, so an unknown status reaches neither the host nor
        // the recorder set.
        if (status != REC_STOPPED && status != REC_STARTED) {
            LogMsg("TCoreEngine::ReceivedRec => RecStatus not recognized: " + IntToStr(status), 5);
            return false;
        }
        // The channel decides only whether the host is told. The recorder set below is updated by
        // id even when the channel is out of range.
        if (in_channel_range(channel)) {
            if (FEvents != nullptr)
                FEvents->OnRecorderStatus(src_id, channel, status);
        } else {
            LogMsg("TCoreEngine::ReceivedRec => (UserChan < 0) or (UserChan > MAX_CUSER) !!!", 5);
        }
        if (status == REC_STOPPED) {
            std::lock_guard lock(FConferenceLock);
            // Erasing an id that is not in the set does nothing, so a repeated stop is harmless.
            FConference.recorders.erase(src_id);
        } else if (AddRecorders({src_id}) > 0) {
            LogMsg("TCoreEngine::ReceivedRec => recorders full, ID: " + IntToStr(src_id) + " dropped", 5);
        }
        return true;
    });
}

// Adds every listed id to the recorder set and removes none: a recorder missing from the list
// stays until its own stop message arrives.
bool TCoreEngine::ReceivedRecChain(const TMessageM2M_REC_CHAIN& message)
{
    return orv::engine::handle_logged(*this, "TMessageM2M_REC_CHAIN", "TCoreEngine::ReceivedRecChain", [&] {
        const std::vector<std::string>& items = message.RecList();
        std::vector<int> ids;
        ids.reserve(items.size());
        for (const std::string& item : items) {
            // The list carries the ids as text.
            const int id = StrToInt(item);
            const std::optional<orv::Participant> participant = ParticipantOf(id);
            if (participant && in_channel_range(participant->channel)) {
                if (FEvents != nullptr)
                    FEvents->OnRecorderStatus(id, participant->channel, REC_STARTED);
            } else {
                LogMsg("TCoreEngine::ReceivedRecChain => ID: " + IntToStr(id) +
                           " (CurrUserChan < 0) or (CurrUserChan > MAX_CUSER) !!!",
                       5);
            }
            // Collected whether or not the host was told, so a recorder whose participant is not
            // known yet is still kept. Adding them after the loop means that FConferenceLock is
            // taken once and is not held during the host events.
            ids.push_back(id);
        }
        if (const std::size_t dropped = AddRecorders(ids); dropped > 0)
            LogMsg("TCoreEngine::ReceivedRecChain => recorders full, " + std::to_string(dropped) + " IDs dropped", 5);
    });
}
