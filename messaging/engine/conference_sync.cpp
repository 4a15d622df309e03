// Synchronisation messages: snapshots of the participant list that the host's
// recorder stores, and that a player applies after it has jumped to another
// place of a recording.  The replacement of the list holds the conference
// lock from start to end, so no reader sees half of it.
#include <vector>

#include "TMessageM2M_SYNC.h"
#include "TMessageM2M_SYNC3.h"
#include "core_engine.h"
#include "engine_frames.h"
#include "msg_m2m_sync_user.h"
#include "wire_conversion.h"

namespace {

std::vector<orv::SyncUser> sync_users(const std::vector<msg_m2m_sync_user>& elements)
{
    // One result per element in the same order, so the host can match the list to the message by
    // position.
    std::vector<orv::SyncUser> users;
    users.reserve(elements.size());
    for (const msg_m2m_sync_user& element : elements)
        users.push_back(orv::wire::fromWire(element));
    return users;
}

// Builds the synchronisation message of the present participant list and
// hands it to the host's recorder.  "W" carries the whiteboard state.
template <class Message>
void create_sync(TCoreEngine& engine, bool flag, const char* builder)
{
    try {
        Message message;
        // GetSyncUserVector takes FConferenceLock itself, so this call must stay outside the
        // locked block below; moved inside, it would lock the same mutex twice on one thread.
        message.Su = engine.GetSyncUserVector();
        bool whiteboard = false;
        {
            std::lock_guard lock(engine.FConferenceLock);
            whiteboard = engine.FConference.legacy.whiteboardOn;
        }
        message.W = whiteboard ? 1 : 0;
        // "H" comes from the caller and not from the model. ConferenceSync reads it back into
        // screenShare.active, so the caller decides what sharing state a player will show.
        message.H = flag ? 1 : 0;
        orv::engine::deliver_rebuilt(engine, message, builder);
    } catch (const Exception& e) {
        engine.LogMsg(std::string(builder) + " => raised: " + e.what(), 6);
    }
}

template <class Message>
bool received_sync(TCoreEngine& engine, const Message& message, const char* className, const char* handler)
{
    return orv::engine::handle_logged(engine, className, handler, [&] {
        // The model is replaced first and its lock is free again on return, so a host that queries
        // the engine from within OnConferenceSync finds the new list and does not block.
        engine.ConferenceSync(message.W(), message.H(), message.Su);
        if (engine.FEvents != nullptr)
            engine.FEvents->OnConferenceSync(message.W(), message.H(), sync_users(message.Su));
    });
}

}  // namespace

std::vector<msg_m2m_sync_user> TCoreEngine::GetSyncUserVector() const
{
    std::vector<orv::Participant> participants;
    {
        std::lock_guard lock(FConferenceLock);
        // Only the copy is made under the lock; the wire elements are built from it afterwards,
        // which keeps the lock short.
        participants = FConference.participants();
    }
    std::vector<msg_m2m_sync_user> users;
    users.reserve(participants.size());
    for (const orv::Participant& p : participants) {
        msg_m2m_sync_user& user = users.emplace_back();
        user.Name = p.name;
        user.Id = p.id;
        user.Cchan = p.channel;
        user.Achan = p.activeChannel;
    }
    return users;
}

void TCoreEngine::CreateSyncMessage(bool flag)
{
    create_sync<TMessageM2M_SYNC>(*this, flag, "TCoreEngine::CreateSyncMessage");
}

void TCoreEngine::CreateSync3Message(bool flag)
{
    create_sync<TMessageM2M_SYNC3>(*this, flag, "TCoreEngine::CreateSync3Message");
}

void TCoreEngine::ConferenceSync(int w, int h, const std::vector<msg_m2m_sync_user>& users)
{
    std::lock_guard lock(FConferenceLock);
    // This copy must be taken before clearParticipants, since the loop looks up each known
    // participant's other fields in it. With ids 7 and 9 before and a snapshot of 7 and 12, 7
    // keeps its fields, 9 is gone and 12 starts from a default Participant. An empty snapshot
    // leaves an empty list.
    orv::Conference old = FConference;
    FConference.clearParticipants();
    for (const msg_m2m_sync_user& element : users) {
        const orv::SyncUser user = orv::wire::fromWire(element);
        orv::Participant participant = old.participant(user.id).value_or(orv::Participant{});
        participant.id = user.id;
        participant.channel = user.channel;
        // The snapshot's name only fills a gap: a known participant that already has a name keeps
        // it, even if the snapshot has another.
        if (participant.name.empty())
            participant.name = user.name;
        // Activation depends on connect having accepted the participant, so connect must come
        // first. An activeChannel of 0 or less asks for no activation.
        if (FConference.connect(participant) && user.activeChannel > 0)
            FConference.activate(user.id, user.activeChannel);
    }
    // Any value other than 0 counts as on, for both flags.
    FConference.legacy.whiteboardOn = w != 0;
    FConference.screenShare.active = h != 0;
}

bool TCoreEngine::ReceivedSync(const TMessageM2M_SYNC& message)
{
    return received_sync(*this, message, "TMessageM2M_SYNC", "TCoreEngine::ReceivedSync");
}

bool TCoreEngine::ReceivedSync3(const TMessageM2M_SYNC3& message)
{
    return received_sync(*this, message, "TMessageM2M_SYNC3", "TCoreEngine::ReceivedSync3");
}
