// Passive (listen-only) participants: only the speaker keeps their list,
// while a leave removes its entries for every role.  No host event.
#include <algorithm>

#include "TMessageM2M_ENTER_PASV.h"
#include "TMessageM2M_LEAVE_PASV.h"
#include "core_engine.h"
#include "wire_conversion.h"

bool TCoreEngine::ReceivedEnterPasv(const TMessageM2M_ENTER_PASV& list)
{
    LogMsg("Received message from server => TMessageM2M_ENTER_PASV: ", 1);
    // The message counts as handled although nothing is stored, hence true.
    if (FAppType != tvAppSpeaker)
        return true;
    {
        std::lock_guard lock(FConferenceLock);
        auto& passive = FConference.passiveParticipants;
        for (const msg_m2m_suser_fep& element : list.Elements()) {
            orv::Conference::PassiveParticipant participant = orv::wire::fromWire(element);
            // Erasing before appending keeps the list free of repeated ids and moves a repeated
            // entry to the end: a list of 4 and 7 that receives 4 again becomes 7, 4. The erase
            // also has to precede the move, which empties the participant it compares with.
            std::erase_if(passive, [&](const auto& entry) { return entry.id == participant.id; });
            passive.push_back(std::move(participant));
        }
    }
    LogMsg("Received message TMessageM2M_ENTER_PASV processed properly", 1);
    return true;
}

bool TCoreEngine::ReceivedLeavePasv(const TMessageM2M_LEAVE_PASV& message)
{
    LogMsg("Received message from server => TMessageM2M_LEAVE_PASV: ", 1);
    const msg_m2m_suser_fep leaving = message.PasvUser();
    const int id = leaving.id();
    const std::string user = leaving.user();
    {
        std::lock_guard lock(FConferenceLock);
        std::erase_if(FConference.passiveParticipants, [&](const orv::Conference::PassiveParticipant& entry) {
            // Either the id or the user name is enough to match, so one leave may remove several
            // entries. A negative id or an empty name counts as not given; without the second
            // test, an empty name would remove every entry that has none.
            return (id >= 0 && entry.id == id) || (!user.empty() && entry.user == user);
        });
    }
    LogMsg("Received message TMessageM2M_LEAVE_PASV processed properly", 1);
    return true;
}
