// Floor booking: the ordered list of participants who asked for the floor,
// kept in the conference model under the conference lock.
#include <algorithm>

#include "TMessageM2M_BOOKING.h"
#include "TMessageM2M_BOOKINGLIST.h"
#include "core_engine.h"
#include "jvmp_utilities.h"

namespace {

// Keeps the queue of floor requests, reports its changes to the host and exchanges it with the
// server. On a speaker client ReceivedBooking feeds RefreshBooking, which edits the list, replays
// it to the host and sends it out; ordinary clients take the whole list from ReceivedBookingList.
// FConferenceLock is held only around short accesses to FConference and released before logging,
// sending and host callbacks, so a callback can call these methods without its own thread holding
// the lock. User id 0 means no user and is not stored.
constexpr std::size_t kMaxBooked = 4999;
constexpr int kRoomKindO2W = 5;

}  // namespace

// Copies the list under the lock and formats it afterwards. Users 7 and 12 give "7,12" and an
// empty list gives an empty string; ReceivedBookingList splits the same format.
std::string TCoreEngine::BookingToString() const
{
    std::vector<int> list;
    {
        std::lock_guard lock(FConferenceLock);
        list = FConference.bookingList;
    }
    std::string text;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i > 0)
            text += ',';
        text += IntToStr(list[i]);
    }
    return text;
}

// Returns the zero-based position of the new entry, so the first user gets 0. Id 0, a user already
// in the list and a full list of kMaxBooked entries all return -1.
int TCoreEngine::InsertBookedUser(int userId)
{
    if (userId == 0)
        return -1;
    int position = -1;
    {
        std::lock_guard lock(FConferenceLock);
        std::vector<int>& list = FConference.bookingList;
        if (std::find(list.begin(), list.end(), userId) != list.end()) {
            // -2 is used only inside this method: it carries the duplicate case out of the locked
            // block so that logging happens without the lock.
            position = -2;
        } else if (list.size() < kMaxBooked) {
            list.push_back(userId);
            position = static_cast<int>(list.size()) - 1;
        }
    }
    if (position == -2) {
        LogMsg("UserId:" + IntToStr(userId) + " is already into BookingList.", 4);
        return -1;
    }
    if (position >= 0)
        LogMsg("UserId:" + IntToStr(userId) + " is added to BookingList.", 1);
    return position;
}

// Returns the position the user had, or -1 if absent. The lock is taken once for the search and
// again for the removal; erasing by value removes this id even if positions have shifted in
// between.
int TCoreEngine::DeleteBookedUser(int userId)
{
    const int position = GetBookedUserOrder(userId);
    if (position < 0)
        return -1;
    {
        std::lock_guard lock(FConferenceLock);
        std::erase(FConference.bookingList, userId);
    }
    LogMsg("Deleted UserId: " + IntToStr(userId) + " from BookingList.", 1);
    return position;
}

// On false, order keeps the caller's value.
bool TCoreEngine::BookedUserExists(int userId, int& order) const
{
    const int position = GetBookedUserOrder(userId);
    if (position < 0)
        return false;
    order = position;
    return true;
}

// Positions here count from 0, while those sent to the host in OnBookingListChanged count from 1.
int TCoreEngine::GetBookedUserOrder(int userId) const
{
    if (userId == 0)
        return -1;
    std::lock_guard lock(FConferenceLock);
    const std::vector<int>& list = FConference.bookingList;
    const auto it = std::find(list.begin(), list.end(), userId);
    return it == list.end() ? -1 : static_cast<int>(it - list.begin());
}

void TCoreEngine::ResetBookingList()
{
    std::lock_guard lock(FConferenceLock);
    FConference.bookingList.clear();
}

void TCoreEngine::RefreshBooking(int userId, BookingActivity activity)
{
    bool o2w = false;
    {
        std::lock_guard lock(FConferenceLock);
        o2w = FConference.roomKind == kRoomKindO2W;
    }
    // In such a room the call ends before any edit, host event or send.
    if (o2w) {
        LogMsg("TCoreEngine::RefreshBooking => RefreshBooking aborted, O2W conf type", 1);
        return;
    }
    switch (activity) {
    case BOOKING_INSERT:
        InsertBookedUser(userId);
        break;
    case BOOKING_DELETE:
        DeleteBookedUser(userId);
        break;
    case BOOKING_RESET:
        ResetBookingList();
        break;
    }
    // The host empties its view first, since the whole list is replayed below instead of the
    // single change.
    if (FEvents != nullptr)
        FEvents->OnBookingListChanged(BOOKING_RESET, -1, 0);
    std::vector<int> list;
    std::size_t participant_count = 0;
    {
        // Both values are read under one lock, so the count and the list belong to the same
        // moment.
        std::lock_guard lock(FConferenceLock);
        participant_count = FConference.participantsByChannel.size();
        list = FConference.bookingList;
    }
    // The test also protects the subtraction below: with no participants, the unsigned 0 - 1 would
    // wrap to a huge limit.
    if (FEvents != nullptr && participant_count > 1) {
        // At most one fewer than the participants is shown. With 4 participants and 5 booked users
        // the host gets the first 3, at positions 1 to 3; the stored list keeps all 5.
        const std::size_t shown = std::min(list.size(), participant_count - 1);
        for (std::size_t n = 1; n <= shown; ++n)
            FEvents->OnBookingListChanged(BOOKING_INSERT, list[n - 1], static_cast<int>(n));
    }
    // Only the speaker client sends the list out; the others just update their own view.
    if (FAppType == tvAppSpeaker)
        SendBookingToAll();
}

void TCoreEngine::SendBookingMessage(int status)
{
    LogMsg("SendBookingMessage!", 1);
    if (FAppType == tvAppSpeaker) {
        LogMsg("SendBookingMessage => You are supervisor, you can't Book!!!", 5);
        return;
    }
    TMessageM2M_BOOKING message;
    message.SrcId = FUserId;
    message.Status = status;
    // SendBaseMessage returns 0 when the message went out.
    if (SendBaseMessage(message.Encode(), TMessageM2M_BOOKING::type_id) == 0)
        LogMsg("Sent => TMessageM2M_BOOKING: ", 1);
}

bool TCoreEngine::BookingDisabled() const
{
    std::lock_guard lock(FConferenceLock);
    return FConference.bookingDisabled;
}

// The code here sends command 1 with the current list and command 3 for a reset. On the receiving
// side, 2 and 3 clear the list and other commands replace it.
void TCoreEngine::SendBookingList(int cmd)
{
    TMessageM2M_BOOKINGLIST message;
    message.SrcId = FUserId;
    message.Cmd = cmd;
    message.List = BookingToString();
    if (SendBaseMessage(message.Encode(), TMessageM2M_BOOKINGLIST::type_id) == 0)
        LogMsg("Sent => TMessageM2M_BOOKINGLIST: ", 1);
}

void TCoreEngine::SendBookingResetMessage()
{
    if (BookingDisabled()) {
        LogMsg("TCoreEngine::SendBookingResetMessage => booking disabled in this conference (UF_BLNS)", 1);
        return;
    }
    if (FEvents != nullptr)
        FEvents->OnBookingListChanged(BOOKING_RESET, -1, 0);
    // Comes before the send, because SendBookingList builds its text from the stored list and a
    // reset should carry an empty one.
    ResetBookingList();
    SendBookingList(3);
}

void TCoreEngine::SendBookingToAll()
{
    if (BookingDisabled()) {
        LogMsg("TCoreEngine::SendBookingToAll => booking disabled in this conference (UF_BLNS)", 1);
        return;
    }
    SendBookingList(1);
}

bool TCoreEngine::ReceivedBooking(const TMessageM2M_BOOKING& message)
{
    LogMsg("Received message from server => TMessageM2M_BOOKING: ", 1);
    bool handled = false;
    if (FAppType == tvAppPassClient || FAppType == tvAppPlayer) {
        LogMsg("TCoreEngine::ReceivedBooking => (AppType = tvAppPlayer) or (AppType = tvAppPassClient) !!!", 1);
    } else {
        // The speaker's list is updated before OnBookingStatus, so the host sees the new queue
        // first. Status 0 removes the sender; other values add it.
        if (FAppType == tvAppSpeaker)
            RefreshBooking(message.SrcId(), message.Status() == 0 ? BOOKING_DELETE : BOOKING_INSERT);
        if (FEvents != nullptr)
            FEvents->OnBookingStatus(message.SrcId(), message.Status());
        handled = true;
    }
    LogMsg("Received message TMessageM2M_BOOKING processed properly", 1);
    return handled;
}

bool TCoreEngine::ReceivedBookingList(const TMessageM2M_BOOKINGLIST& message)
{
    LogMsg("Received message from server => TMessageM2M_BOOKINGLIST: ", 1);
    bool handled = false;
    // The speaker is refused as well, because it maintains the list itself and sends it to the
    // others.
    if (FAppType == tvAppSpeaker || FAppType == tvAppPassClient || FAppType == tvAppPlayer) {
        LogMsg("TCoreEngine::ReceivedBookingList => (AppType = tvAppPlayer) or (AppType = tvAppPassClient) or "
               "(AppType = tvAppSpeaker) !!!",
               4);
    } else if (const int cmd = message.Cmd(); cmd == 2 || cmd == 3) {
        ResetBookingList();
        if (FEvents != nullptr) {
            FEvents->OnBookingListChanged(BOOKING_RESET, -1, 0);
            if (FAppType == tvAppClient)
                FEvents->OnBookingStatus(message.SrcId(), 0);
        }
        handled = true;
    } else {
        if (FEvents != nullptr)
            FEvents->OnBookingListChanged(BOOKING_RESET, -1, 0);
        std::vector<int> kept;
        const std::vector<std::string> pieces = orv::system::split(message.List(), ',');
        // Positions follow the pieces, while zeros stay out of the stored list: "7,0,12" stores 7
        // and 12, and the host gets 12 at position 3.
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            const int value = StrToInt(pieces[i]);
            if (value != 0)
                kept.push_back(value);
            if (FEvents != nullptr)
                FEvents->OnBookingListChanged(BOOKING_INSERT, value, static_cast<int>(i) + 1);
        }
        // The finished list replaces the old one in a single step under the lock, so readers see
        // one or the other. A host that reads the list during the callbacks above still gets the
        // old one.
        std::lock_guard lock(FConferenceLock);
        FConference.bookingList = std::move(kept);
        handled = true;
    }
    LogMsg("Received message TMessageM2M_BOOKINGLIST processed properly", 1);
    return handled;
}
