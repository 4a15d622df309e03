// The engine's membership, screen-sharing, delegation, booking and watermark
// handling, driven by framed messages as a server or a recording sends them.
#include <gtest/gtest.h>

#include <memory>

#include "TMessageM2M_BOOKINGLIST.h"
#include "TMessageM2M_CONFIG_REPLY_4.h"
#include "TMessageM2M_DELEGATE_REQ.h"
#include "TMessageM2M_DELEGATE_ANS.h"
#include "TMessageM2M_ENTER_4.h"
#include "TMessageM2M_ENTER_PASV.h"
#include "TMessageM2M_LEAVE.h"
#include "TMessageM2M_LEAVE_PASV.h"
#include "TMessageM2M_ONLINE.h"
#include "TMessageM2M_SCREEN.h"
#include "engine_test_support.h"

namespace {

// Records the conference events as short texts, in order.
class EventSink : public RecordingSink {
public:
    // Tests compare the whole vector, so a missing, extra or reordered event fails them. Nothing
    // here empties it between steps; a test clears it itself before the step it checks.
    std::vector<std::string> events;

    // Keeps only id, name and channel, so entering participant 2, named B, on channel 20 gives
    // "entered 2 B 20". The unnamed arguments are dropped, and a change in them goes unnoticed by
    // these tests.
    void OnParticipantEntered(int id, const std::string& name, int channel, int, int, const std::string&,
                              const std::string&) override
    {
        events.push_back("entered " + std::to_string(id) + " " + name + " " + std::to_string(channel));
    }
    void OnParticipantOnChannel(int id, const std::string&, int active, int) override
    {
        events.push_back("on " + std::to_string(id) + " " + std::to_string(active));
    }
    void OnParticipantOffChannel(int id, const std::string&, int active, int) override
    {
        events.push_back("off " + std::to_string(id) + " " + std::to_string(active));
    }
    // The name comes before the id here, the reverse of the "entered" and "left" texts, because
    // the text follows the callback's own argument order.
    void OnParticipantShown(const std::string& name, int id) override
    {
        events.push_back("shown " + name + " " + std::to_string(id));
    }
    void OnShownParticipantsReset(int reason) override { events.push_back("reset " + std::to_string(reason)); }
    void OnParticipantLeft(int id, const std::string& name) override
    {
        events.push_back("left " + std::to_string(id) + " " + name);
    }
    // The text is activity, id, order. "booking 0 8 4" therefore means activity 0, id 8, fourth
    // position.
    void OnBookingListChanged(int activity, int id, int order) override
    {
        events.push_back("booking " + std::to_string(activity) + " " + std::to_string(id) + " " +
                         std::to_string(order));
    }
    void OnDelegateChanged(int mode, int funz, int id) override
    {
        events.push_back("delegate " + std::to_string(mode) + " " + std::to_string(funz) + " " + std::to_string(id));
    }
};

// Builds one entry for the participant list. The role defaults to 1; the tests pass 2 to make the
// entry the speaker. The name goes into UserNameUNI, and that is the name the events are expected
// to report.
msg_m2m_enter_element_4 element(int id, int channel, const std::string& name, int role = 1)
{
    msg_m2m_enter_element_4 e;
    e.UserId = id;
    e.UserIdx = channel;
    e.UserNameUNI = name;
    e.UserRole = role;
    return e;
}

struct MembershipFixture : ::testing::Test {
    TCoreEngine engine;
    EventSink sink;
    FakeTalk* talk = nullptr;

    // Each test starts as a player whose own user id is 1, so participant 1 in any list is the
    // engine's own user. Tests for other roles overwrite FAppType afterwards.
    void SetUp() override
    {
        engine.FEvents = &sink;
        engine.FAppType = tvAppPlayer;
        engine.FUserId = 1;
    }
    // Must run before sent(), which reads through talk and would otherwise dereference null. It
    // also switches the engine to the client type, so a test that needs another type has to set it
    // after this call.
    void attachTalk()
    {
        engine.FAppType = tvAppClient;  // the player sends nothing
        auto t = std::make_unique<FakeTalk>();
        // The plain pointer is taken before the move. The engine then owns the object, and talk
        // stays usable for as long as the engine keeps it.
        talk = t.get();
        engine.FTalk = std::move(t);
    }
    // Encodes the list and passes it in as a framed message of type 46, so each call runs the
    // codec and the dispatcher as well as the membership handling.
    void enter(std::vector<msg_m2m_enter_element_4> elements)
    {
        TMessageM2M_ENTER_4 list;
        for (auto& e : elements)
            list.Elements.push_back(e);
        engine.ManageSessPlayerMessage(Frame(46, list.Encode()));
    }
    // Sends a presence message of type 10. Channel 0 takes the user off its active channel; tests
    // that want to skip the message layer call ConferenceOnline directly.
    void online(int userId, int channel)
    {
        TMessageM2M_ONLINE m;
        m.SrcId = 0;
        m.UserId = userId;
        m.Channel = channel;
        engine.ManageSessPlayerMessage(Frame(10, m.Encode()));
    }
    // Type id and body of each packet sent so far.
    std::vector<std::pair<int, std::string>> sent() const
    {
        std::vector<std::pair<int, std::string>> out;
        for (const auto& packet : talk->sent) {
            // Each sent payload is itself a framed message, so it is unwrapped to compare type and
            // body separately.
            const TM2MBaseMessage frame(packet.Payload);
            out.emplace_back(frame.Type(), frame.Payload());
        }
        return out;
    }
};

TEST_F(MembershipFixture, AListReplacesEntriesWithTheSameIdChannelOrSpeakerRole)
{
    // Entries are handled in order: the second 6 drops the first one by id, and 9 drops 7 because
    // both use channel 150. That leaves 5, 6 on 201 and 9.
    enter({element(5, 100, "A", 2), element(6, 200, "B"), element(6, 201, "B2"), element(7, 150, "C"),
           element(9, 150, "D")});
    enter({element(8, 300, "E", 2)});  // a second speaker replaces the first
    std::vector<std::pair<int, int>> placed;
    for (const auto& p : engine.participants())
        placed.emplace_back(p.id, p.channel);
    // Participant 9 arrived after 6 yet is expected first: the result runs by channel, 150, 201,
    // 300, and not by arrival. Participant 5 is gone because 8 took over the speaker role.
    EXPECT_EQ(placed, (std::vector<std::pair<int, int>>{{9, 150}, {6, 201}, {8, 300}}));
    enter({element(9, 5001, "X")});
    EXPECT_TRUE(sink.loggedPrefix("TCoreEngine::ReceivedEnter => session 9 not placed on channel 5001", 5));
}

TEST_F(MembershipFixture, AnnouncementsFollowTheApplicationType)
{
    // Own id 1 is in the list on purpose. The player shows everyone including itself, the speaker
    // and the client show only the other participant, and the pass client shows nobody.
    struct Row {
        int appType;
        std::vector<std::string> shown;
    };
    const Row rows[] = {
        {tvAppPlayer, {"shown A 1", "shown B 2"}},
        {tvAppSpeaker, {"shown B 2"}},
        {tvAppPassClient, {}},
        {tvAppClient, {"shown B 2"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.appType);
        // Without the reset the second row would find 1 and 2 already entered. The events are
        // cleared after it, so whatever the reset raises is not counted.
        engine.ResetConference();
        engine.FAppType = row.appType;
        sink.events.clear();
        // The first name carries spaces on both sides, and the player row expects "shown A 1", so
        // the name is trimmed before it is announced.
        enter({element(1, 10, " A "), element(2, 20, "B")});
        std::vector<std::string> shown;
        for (const auto& e : sink.events)
            if (e.rfind("shown", 0) == 0)
                shown.push_back(e);
        EXPECT_EQ(shown, row.shown);
    }
}

TEST_F(MembershipFixture, AnOrdinaryClientInAOneToManyRoomShowsOnlyTheSpeaker)
{
    engine.FAppType = tvAppClient;
    engine.FConfigReply = std::make_unique<TMessageM2M_CONFIG_REPLY_4>();
    engine.FConfigReply->room_kind = 5;
    enter({element(2, 20, "B"), element(3, 30, "S", 2), element(4, 40, "D")});
    // Each entry ends with a reset of reason -1, but only 3, with role 2, is shown. Participants 2
    // and 4 still raise their "entered" event.
    EXPECT_EQ(sink.events, (std::vector<std::string>{"entered 2 B 20", "reset -1", "entered 3 S 30", "shown S 3",
                                                     "reset -1", "entered 4 D 40", "reset -1"}));
}

TEST_F(MembershipFixture, AClientOfTypeThreeIsEnteredButNeverShown)
{
    for (int appType : {tvAppPlayer, tvAppSpeaker, tvAppClient}) {
        SCOPED_TRACE(appType);
        engine.ResetConference();
        engine.FAppType = appType;
        sink.events.clear();
        // Id 5 differs from the engine's own id 1, so the missing "shown" event comes from
        // client_type 3 and not from the rule about oneself. The participant is still kept in the
        // list.
        msg_m2m_enter_element_4 e = element(5, 50, "G");
        e.client_type = 3;
        enter({e});
        EXPECT_EQ(sink.events, (std::vector<std::string>{"entered 5 G 50"}));
        EXPECT_EQ(engine.participants().size(), 1U);
    }
}

TEST_F(MembershipFixture, PresenceInARoomOfKindSixResetsWhatTheClientSees)
{
    engine.FAppType = tvAppClient;
    {
        // The lock covers only this write; the block ends before the messages below are handled.
        std::lock_guard lock(engine.FConferenceLock);
        engine.FConference.roomKind = 6;
    }
    enter({element(1, 10, "Me"), element(2, 20, "S", 2), element(3, 30, "C")});
    online(3, 4);
    sink.events.clear();

    // The client's own move: the elite as it was, with 3 still on channel 4.
    online(1, 4);
    // Taking channel 4 pushes 3 off it, yet 3 is still shown: the visible set is rebuilt from the
    // state before the move, and the "off" and "on" events follow.
    EXPECT_EQ(sink.events,
              (std::vector<std::string>{"reset -2", "shown C 3", "shown S 2", "off 3 4", "on 1 4"}));
    sink.events.clear();
    online(2, 5);  // seen now that the client is on a channel
    EXPECT_EQ(sink.events, (std::vector<std::string>{"shown S 2", "on 2 5"}));
    sink.events.clear();
    // Leaving the channel resets with reason -3 and shows only the speaker, 2, again; 2 stays on
    // channel 5 and raises no event of its own.
    online(1, 0);
    EXPECT_EQ(sink.events, (std::vector<std::string>{"reset -3", "shown S 2", "off 1 4"}));
}

TEST_F(MembershipFixture, AMoveOntoAHeldChannelRaisesThreeEvents)
{
    enter({element(4, 40, "P"), element(9, 90, "Q")});
    engine.ConferenceOnline(4, 3);
    engine.ConferenceOnline(9, 5);
    sink.events.clear();
    engine.ConferenceOnline(4, 5);
    // The order is fixed: first the previous holder leaves channel 5, then the mover leaves its
    // old channel 3, then it appears on 5.
    EXPECT_EQ(sink.events, (std::vector<std::string>{"off 9 5", "off 4 3", "on 4 5"}));
    sink.events.clear();
    engine.ConferenceOnline(4, 5);   // already there
    engine.ConferenceOnline(9, 0);   // on no channel
    engine.ConferenceOnline(77, 2);  // unknown
    engine.ConferenceOnline(4, 21);  // out of range
    EXPECT_TRUE(sink.events.empty());
}

TEST_F(MembershipFixture, PresenceShowsTextsAndIgnoresBadChannels)
{
    enter({element(4, 40, "Pia")});
    online(4, 7);
    sink.events.clear();
    online(4, 25);
    online(4, -1);
    EXPECT_TRUE(sink.events.empty());
    // The single text comes from the move to channel 7; channels 25 and -1 add none and leave the
    // active channel at 7.
    EXPECT_EQ(sink.userTexts.size(), 1U);
    EXPECT_EQ(engine.participants()[0].activeChannel, 7);
    online(4, 0);
    EXPECT_EQ(sink.userTexts, (std::vector<std::string>{"conference.user_enabled_on_channel_template",
                                                          "conference.user_disabled_from_channel_template"}));
    // Channel 0 in the message is stored as -1, the value for no active channel.
    EXPECT_EQ(engine.participants()[0].activeChannel, -1);
}

TEST_F(MembershipFixture, LeaveWithoutASinkKeepsDelegations)
{
    enter({element(4, 40, "P")});
    engine.FConference.delegateMousePointer = 4;
    // With no sink the participant is still removed, but the mouse pointer delegation keeps
    // pointing at 4.
    engine.FEvents = nullptr;
    TMessageM2M_LEAVE leave;
    leave.SrcId = 4;
    engine.ManageSessPlayerMessage(Frame(9, leave.Encode()));
    EXPECT_TRUE(engine.participants().empty());
    EXPECT_EQ(engine.FConference.delegateMousePointer, 4);
}

TEST_F(MembershipFixture, BookingListMessages)
{
    engine.FAppType = tvAppClient;
    TMessageM2M_BOOKINGLIST list;
    list.SrcId = 5;
    list.Cmd = 1;
    list.List = "5,0,x,8";
    engine.ManageSessPlayerMessage(Frame(55, list.Encode()));
    EXPECT_EQ(engine.BookingToString(), "5,8");
    // The opening event "2 -1 0" precedes the entries. All four pieces are announced with
    // positions 1 to 4, and "0" and "x" both appear as id 0, while the stored list keeps just 5
    // and 8.
    EXPECT_EQ(sink.events, (std::vector<std::string>{"booking 2 -1 0", "booking 0 5 1", "booking 0 0 2",
                                                     "booking 0 0 3", "booking 0 8 4"}));

    sink.events.clear();
    engine.ResetBookingList();
    for (int id : {7, 3, 9, 11, 12})
        engine.InsertBookedUser(id);
    EXPECT_EQ(engine.InsertBookedUser(7), -1);
    EXPECT_TRUE(sink.logged("UserId:7 is already into BookingList.", 4));
    EXPECT_EQ(engine.DeleteBookedUser(0), -1);
    enter({element(1, 10, "a"), element(2, 20, "b"), element(3, 30, "c")});
    sink.events.clear();
    engine.RefreshBooking(12, TCoreEngine::BOOKING_DELETE);
    // Deleting 12 leaves four bookings, but with three participants entered only the first two are
    // announced. Participant 7 is among them without having entered, so membership does not select
    // them.
    EXPECT_EQ(sink.events, (std::vector<std::string>{"booking 2 -1 0", "booking 0 7 1", "booking 0 3 2"}));
    EXPECT_EQ(engine.BookingToString(), "7,3,9,11");
}

TEST_F(MembershipFixture, PointerPowerMoves)
{
    attachTalk();
    // Builds the expected packet, type 20 sent by own id 1, in the same form that sent() returns.
    auto screen = [](int dst, int cmd) {
        TMessageM2M_SCREEN m;
        m.SrcId = 1;
        m.DstId = dst;
        m.Cmd = cmd;
        return std::make_pair(20, m.Encode());
    };
    engine.SendScreenMessage(-1);
    EXPECT_TRUE(talk->sent.empty());
    engine.SendScreenMessage(5);
    EXPECT_EQ(engine.FConference.screenShare.pointerHolder, 5);
    engine.SendScreenMessage(5);
    EXPECT_EQ(engine.FConference.screenShare.pointerHolder, -1);
    engine.SendScreenMessage(5);
    engine.SendScreenMessage(7);
    // Command 2 grants the pointer and 3 takes it back. The calls 5, 5, 5, 7 give grant, withdraw,
    // grant, and then two packets for the last call: 5 loses the pointer before 7 receives it.
    EXPECT_EQ(sent(), (std::vector<std::pair<int, std::string>>{screen(5, 2), screen(5, 3), screen(5, 2),
                                                                 screen(5, 3), screen(7, 2)}));
    EXPECT_EQ(engine.FConference.screenShare.pointerHolder, 7);
}

TEST_F(MembershipFixture, DelegationRequestChecksTheFunctionRangeFirst)
{
    attachTalk();
    for (int funz : {-1, 4, 32, 40}) {
        // Apart from Funz the request is ordinary and addressed to own id 1, so the range check
        // alone decides. A refused request is logged and gets no answer.
        TMessageM2M_DELEGATE_REQ req;
        req.SrcId = 3;
        req.DstId = 1;
        req.Funz = funz;
        req.Mode = 1;
        engine.ManageSessPlayerMessage(Frame(83, req.Encode()));
        EXPECT_TRUE(sink.logged("TCoreEngine::ReceivedDelegateReq => Funz not recognized: " + std::to_string(funz), 5));
    }
    EXPECT_TRUE(talk->sent.empty());
}

TEST_F(MembershipFixture, DelegationAnswerSendsTheDeferredRequest)
{
    attachTalk();
    engine.FConference.delegateScreenShare = 4;
    engine.SendDelegateMessage(0, 6);  // 4 holds it: ask 4 to give it up, 6 pending
    TMessageM2M_DELEGATE_ANS ans;
    ans.SrcId = 4;
    ans.DstId = 1;
    ans.Funz = 0;
    ans.Mode = 0;
    engine.ManageSessPlayerMessage(Frame(84, ans.Encode()));
    ans.SrcId = 6;
    ans.Mode = 1;
    engine.ManageSessPlayerMessage(Frame(84, ans.Encode()));
    // The first packet asks 4 to release function 0. Its answer with mode 0 clears the holder and
    // triggers the second packet, which offers the function to the pending 6; the answer from 6
    // with mode 1 makes it the holder.
    const auto packets = sent();
    ASSERT_EQ(packets.size(), 2U);
    EXPECT_EQ(packets[0].second, "1$4$0$0$");
    EXPECT_EQ(packets[1].second, "1$6$0$1$");
    EXPECT_EQ(engine.get_DelegateScreenShare(), 6);
    EXPECT_EQ(sink.events, (std::vector<std::string>{"delegate 0 0 -1", "delegate 1 0 6"}));
}

struct PassiveFixture : MembershipFixture {
    void SetUp() override
    {
        // The test framework calls only the most derived SetUp, so the base version has to be
        // called here or the engine would have no sink and no user id.
        MembershipFixture::SetUp();
        engine.SetLogLevel(1);
    }
    static msg_m2m_suser_fep record(int id, const std::string& user)
    {
        msg_m2m_suser_fep r;
        r.id = id;
        r.user = user;
        r.name = "n" + std::to_string(id);
        return r;
    }
    void enterPassive(const std::vector<std::pair<int, std::string>>& users)
    {
        TMessageM2M_ENTER_PASV list;
        for (const auto& [id, user] : users)
            list.Elements.push_back(record(id, user));
        engine.ManageSessPlayerMessage(Frame(88, list.Encode()));
    }
    // The body is a single record encoded with MSG_DEL between its fields, without a list around
    // it.
    void leavePassive(int id, const std::string& user)
    {
        engine.ManageSessPlayerMessage(Frame(89, record(id, user).Encode(MessageSerializerOperator::MSG_DEL)));
    }
    std::vector<std::pair<int, std::string>> passive()
    {
        // Reads the engine's list directly, so it takes the conference lock and returns a copy
        // that the test can compare after the lock is released.
        std::lock_guard lock(engine.FConferenceLock);
        std::vector<std::pair<int, std::string>> out;
        for (const auto& p : engine.FConference.passiveParticipants)
            out.emplace_back(p.id, p.user);
        return out;
    }
};

TEST_F(PassiveFixture, OnlyTheSpeakerListsPassiveParticipantsOnceEach)
{
    for (int appType : {tvAppClient, tvAppPassClient, tvAppPlayer}) {
        engine.FAppType = appType;
        enterPassive({{5, "a"}});
        EXPECT_TRUE(passive().empty()) << appType;
    }
    engine.FAppType = tvAppSpeaker;
    enterPassive({{5, "a"}, {6, "b"}});
    enterPassive({{5, "a2"}, {7, "c"}});
    using List = std::vector<std::pair<int, std::string>>;
    // The second message replaces 5 by removing it and appending the new record, so 5 now stands
    // behind 6.
    EXPECT_EQ(passive(), (List{{6, "b"}, {5, "a2"}, {7, "c"}}));
    EXPECT_TRUE(sink.logged("Received message TMessageM2M_ENTER_PASV processed properly", 1));
    EXPECT_TRUE(sink.events.empty());
}

TEST_F(PassiveFixture, ALeaveRemovesByIdOrByUserForEveryRole)
{
    using List = std::vector<std::pair<int, std::string>>;
    struct Row {
        int id;
        std::string user;
        List left;
    };
    // The id and the user name each remove on their own: {5, "u"} takes out 5 by id and 6 and 7 by
    // name. An id of -1 with an empty name removes nobody.
    const Row rows[] = {
        {-1, "", {{5, "x"}, {6, "u"}, {7, "u"}, {8, "v"}}},
        {-1, "u", {{5, "x"}, {8, "v"}}},
        {5, "u", {{8, "v"}}},
        {6, "", {{5, "x"}, {7, "u"}, {8, "v"}}},
        {9, "U", {{5, "x"}, {6, "u"}, {7, "u"}, {8, "v"}}},  // names match byte for byte
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id);
        engine.ResetConference();
        // Only a speaker fills the list, so the row enters as speaker and then changes to client
        // to show that a leave is handled in another role too.
        engine.FAppType = tvAppSpeaker;
        enterPassive({{5, "x"}, {6, "u"}, {7, "u"}, {8, "v"}});
        engine.FAppType = tvAppClient;
        leavePassive(row.id, row.user);
        EXPECT_EQ(passive(), row.left);
    }
    EXPECT_TRUE(sink.logged("Received message TMessageM2M_LEAVE_PASV processed properly", 1));
}

}  // namespace
