// Floor booking on the speaker's client, the delegations a client is told
// of and the take requests it accepts, the conference queries, and the
// generic request and reply senders.
#include <gtest/gtest.h>

#include <memory>

#include "TMessageM2M_BOOKING.h"
#include "TMessageM2M_BOOKINGLIST.h"
#include "TMessageM2M_CONFIG_REPLY_4.h"
#include "TMessageM2M_DELEGATE_REQ.h"
#include "TMessageM2M_REM_DELEGATE.h"
#include "engine_test_support.h"

namespace {

// Turns the host callbacks it overrides into short text lines, so a test can compare a whole
// sequence of effects, order included, with one vector. Log lines still go to the inherited logs,
// but user messages are redirected here, so userTexts stays empty.
class FeatureSink : public RecordingSink {
public:
    std::vector<std::string> events;

    void OnRawMessage(const std::string&) override {}
    void OnBookingListChanged(int activity, int id, int order) override
    {
        events.push_back("list " + std::to_string(activity) + " " + std::to_string(id) + " " +
                         std::to_string(order));
    }
    void OnBookingStatus(int id, int status) override
    {
        events.push_back("status " + std::to_string(id) + " " + std::to_string(status));
    }
    void OnDelegateChanged(int mode, int funz, int id) override
    {
        events.push_back("delegate " + std::to_string(mode) + " " + std::to_string(funz) + " " + std::to_string(id));
    }
    void OnOwnDelegateChanged(int mode, int funz, int id) override
    {
        events.push_back("own " + std::to_string(mode) + " " + std::to_string(funz) + " " + std::to_string(id));
    }
    void OnDelegateRequest(int requester, int mode, int funz) override
    {
        events.push_back("request " + std::to_string(requester) + " " + std::to_string(mode) + " " +
                         std::to_string(funz));
    }
    // The brackets keep an empty address visible: command 1 without one reads "screen 1 []".
    void OnScreenCommand(int command, const std::string& ip) override
    {
        events.push_back("screen " + std::to_string(command) + " [" + ip + "]");
    }
    void OnUserMessage(const std::string& text) override { events.push_back("user " + text); }
};

// A talk that records each send as an event of the sink, in order.
class OrderedTalk : public FakeTalk {
public:
    explicit OrderedTalk(FeatureSink& sink) : sink_(sink) {}
    // Decodes the packet back into type and payload and notes it in the sink's own list before
    // handing it on. That shared list is what shows whether a frame left before or after a
    // callback.
    int CommSend(const TwspChanIPinfo& info, const TwspTXPacket& packet) override
    {
        const TM2MBaseMessage frame(packet.Payload);
        sink_.events.push_back("sent " + std::to_string(frame.Type()) + " " + frame.Payload());
        return FakeTalk::CommSend(info, packet);
    }

private:
    FeatureSink& sink_;
};

// A speaker's engine with user id 1 in a conference of participants 1, 7 and 9. Incoming messages
// enter as whole frames through feed, and callbacks and sends come out in sink.events.
struct FeatureFixture : ::testing::Test {
    TCoreEngine engine;
    FeatureSink sink;

    void SetUp() override
    {
        engine.FEvents = &sink;
        engine.FAppType = tvAppSpeaker;
        engine.FUserId = 1;
        engine.SetLogLevel(1);
        engine.FTalk = std::make_unique<OrderedTalk>(sink);
        for (int id : {1, 7, 9})
            connect(id);
    }
    // ASSERT_TRUE returns from the function it stands in, so this helper must return void, and a
    // failed connect does not by itself stop the loop in SetUp.
    void connect(int id)
    {
        orv::Participant p;
        p.id = id;
        p.channel = id;
        ASSERT_TRUE(engine.FConference.connect(p));
    }
    // Uses the engine's message entry point rather than a handler, so decoding and the choice of
    // handler by type are tested as well.
    void feed(int type, const std::string& body) { engine.ManageSessPlayerMessage(Frame(type, body)); }
    void booking(int src, int status)
    {
        TMessageM2M_BOOKING m;
        m.SrcId = src;
        m.Status = status;
        feed(7, m.Encode());
    }
    // The expected payload of frame 55, made with the message class's own encoder: the tests pin
    // the field values, not the encoding. SrcId 1 is the fixture's own user id.
    static std::string list_body(const std::string& list)
    {
        TMessageM2M_BOOKINGLIST m;
        m.SrcId = 1;
        m.Cmd = 1;
        m.List = list;
        return m.Encode();
    }
};

// ---- Floor booking on the speaker's client ------------------------------------------------------

TEST_F(FeatureFixture, TheSpeakerKeepsAndSendsTheBookingList)
{
    struct Row {
        const char* what;
        void (*before)(TCoreEngine&);
        int src;
        int status;
        std::vector<std::string> events;
        std::string list;
    };
    // The rows build on one another, so their order matters: the list goes from empty to "7",
    // "7,9", "9" and "9,7". A change is announced as "list 2 -1 0" followed by one line per entry,
    // numbered from 1, so when 7 withdraws, 9 moves from 2 to 1. bookingDisabled, set in the
    // fourth row, stays set for the rest of the test.
    const Row rows[] = {
        {"a booking", [](TCoreEngine&) {}, 7, 1,
         {"list 2 -1 0", "list 0 7 1", "sent 55 " + list_body("7"), "status 7 1"}, "7"},
        {"a second one", [](TCoreEngine&) {}, 9, 1,
         {"list 2 -1 0", "list 0 7 1", "list 0 9 2", "sent 55 " + list_body("7,9"), "status 9 1"}, "7,9"},
        {"a withdrawal", [](TCoreEngine&) {}, 7, 0,
         {"list 2 -1 0", "list 0 9 1", "sent 55 " + list_body("9"), "status 7 0"}, "9"},
        {"booking disabled: the list changes, nothing is sent",
         [](TCoreEngine& e) { e.FConference.bookingDisabled = true; }, 7, 1,
         {"list 2 -1 0", "list 0 9 1", "list 0 7 2", "status 7 1"}, "9,7"},
        {"one-to-web: only the status", [](TCoreEngine& e) { e.FConference.roomKind = 5; }, 1, 1, {"status 1 1"},
         "9,7"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        sink.events.clear();
        row.before(engine);
        booking(row.src, row.status);
        EXPECT_EQ(sink.events, row.events);
        EXPECT_EQ(engine.BookingToString(), row.list);
    }

    // Booking disabled: a reset only logs and leaves the list alone.
    sink.events.clear();
    // bookingDisabled is still set from the fourth row, so neither call may leave an event.
    engine.SendBookingResetMessage();
    engine.SendBookingToAll();
    EXPECT_TRUE(sink.events.empty());
    EXPECT_EQ(engine.BookingToString(), "9,7");
    EXPECT_TRUE(sink.logged(
        "TCoreEngine::SendBookingResetMessage => booking disabled in this conference (UF_BLNS)", 1));
}

// Covers two limits: the speaker's own request for the floor is refused with a log line, and the
// list stops growing at 4999 entries.
TEST_F(FeatureFixture, TheSpeakerCannotBookAndTheListIsBounded)
{
    engine.SendBookingMessage(1);
    EXPECT_TRUE(sink.events.empty());
    EXPECT_TRUE(sink.logged("SendBookingMessage => You are supervisor, you can't Book!!!", 5));

    // Fills the list directly with 4998 ids. The next insert returns its zero-based position,
    // 4998, and brings the size to 4999; the one after that is refused with -1.
    for (int id = 1; id <= 4998; ++id)
        engine.FConference.bookingList.push_back(id);
    EXPECT_EQ(engine.InsertBookedUser(5000), 4998);
    // Emptied so that the check below shows that the refusal itself logs nothing.
    sink.logs.clear();
    EXPECT_EQ(engine.InsertBookedUser(5001), -1);
    EXPECT_TRUE(sink.logs.empty());
    EXPECT_EQ(engine.FConference.bookingList.size(), 4999U);
    // Deleting returns the position the id held, or -1 for an id that is not listed; 5000 was
    // last, at 4998.
    EXPECT_EQ(engine.DeleteBookedUser(6000), -1);
    EXPECT_EQ(engine.DeleteBookedUser(5000), 4998);
}

// ---- Delegations --------------------------------------------------------------------------------

TEST_F(FeatureFixture, TheDelegationListIsTakenOverExceptTheOwnEntries)
{
    auto element = [](int user, int funz) {
        msg_m2m_delegate_element e;
        e.UserId = user;
        e.Funz = funz;
        return e;
    };
    // A preset holder for funz 1, the mouse pointer. If the own entry for that function were
    // applied, this 4 would be overwritten.
    engine.FConference.delegateMousePointer = 4;
    TMessageM2M_REM_DELEGATE list;
    list.Elements.push_back(element(7, 0));
    list.Elements.push_back(element(1, 1));  // the own entry
    list.Elements.push_back(element(9, 3));
    feed(85, list.Encode());
    // The own entry leaves no line. Both delegate lines come before the screen commands, so the
    // sharing view changes after the list has been gone through.
    EXPECT_EQ(sink.events,
              (std::vector<std::string>{"delegate 1 0 7", "delegate 1 3 9", "screen 1 []",
                                        "user conference.screen_sharing_is conference.activated", "screen 3 []"}));
    EXPECT_EQ(engine.get_DelegateScreenShare(), 7);
    EXPECT_EQ(engine.get_DelegateMousePointer(), 4);
    EXPECT_EQ(engine.get_DelegateTakeDesktopControl(), 9);
    EXPECT_TRUE(engine.FConference.screenShare.active);
    EXPECT_TRUE(sink.logged("Received message TMessageM2M_REM_DELEGATE processed properly", 1));

    // A function outside the four stops the list where it stands.
    sink.events.clear();
    // The first list logged the same success line, so it has to go before its absence can be
    // checked.
    sink.logs.clear();
    // The bad element sits between two good ones. Funz 2 for user 9 is still announced and not
    // rolled back, but the entry giving funz 1 to 7 is not reached, so the mouse pointer stays
    // with 4.
    TMessageM2M_REM_DELEGATE bad;
    bad.Elements.push_back(element(9, 2));
    bad.Elements.push_back(element(7, 9));
    bad.Elements.push_back(element(7, 1));
    feed(85, bad.Encode());
    EXPECT_EQ(sink.events, std::vector<std::string>{"delegate 1 2 9"});
    EXPECT_EQ(engine.get_DelegateMousePointer(), 4);
    EXPECT_FALSE(sink.logged("Received message TMessageM2M_REM_DELEGATE processed properly", 1));
}

TEST_F(FeatureFixture, TakeRequestsAreAnsweredOrLeftToTheHost)
{
    auto request = [](int mode, int funz) {
        TMessageM2M_DELEGATE_REQ m;
        m.SrcId = 5;
        m.DstId = 1;
        m.Funz = funz;
        m.Mode = mode;
        return m.Encode();
    };
    struct Row {
        int mode;
        int funz;
        std::vector<std::string> events;
        std::string log;  // at level 5; empty: none
    };
    // In the answer 1$5$0$1$ the first two fields are the own id and the requester, and the third
    // is the funz asked for, so the mouse pointer gives 1$5$1$1$.
    const Row rows[] = {
        // Screen sharing: answered first, then taken.
        {1, 0,
         {"sent 84 1$5$0$1$", "own 1 0 -1", "user conference.received_screen_share_power"}, ""},
        // Desktop control waits for the host.
        {1, 3, {"request 5 1 3"}, ""},
        // The mouse pointer: answered, with no handler of its own.
        {1, 1, {"sent 84 1$5$1$1$"},
         "TCoreEngine::SendDelegateAns => ASSIGNED: add handler for DELEGATE_FUNZ_MP and DELEGATE_FUNZ_SyncPPT if "
         "you need them !!!"},
        {2, 0, {}, "TCoreEngine::ReceivedDelegateReq => Mode not recognized: 2"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.mode) + " " + std::to_string(row.funz));
        // The logs are kept across rows, because the check after the loop looks for a line that
        // the first row caused.
        sink.events.clear();
        feed(83, request(row.mode, row.funz));
        EXPECT_EQ(sink.events, row.events);
        if (!row.log.empty()) {
            EXPECT_TRUE(sink.logged(row.log, 5));
        }
    }
    // Without host support each take request is noted, and handled all the same.
    EXPECT_TRUE(sink.logged("TCoreEngine::ReceivedDelegateReq => funz not supported: 0", 2));
}

// ---- Conference queries -------------------------------------------------------------------------

TEST_F(FeatureFixture, QueriesReadTheModelTheReplyAndTheKey)
{
    using namespace orv::userflags;
    // The flag is set for the own id too, so IsOAS(1) being false below shows that the model is
    // not consulted for it.
    engine.FConference.find(7)->second.flagOas = true;
    engine.FConference.find(1)->second.flagOas = true;

    // Before any configuration reply.
    EXPECT_FALSE(engine.serverConfig());
    EXPECT_FALSE(engine.IsOAS(1));  // the own id asks the reply, not the model
    EXPECT_TRUE(engine.IsOAS(7));
    EXPECT_FALSE(engine.IsOAS(9));
    EXPECT_FALSE(engine.IsOAS(404));
    EXPECT_FALSE(engine.IsInterruptor());
    EXPECT_FALSE(engine.CanRecordSession());

    engine.FConfigReply = std::make_unique<TMessageM2M_CONFIG_REPLY_4>();
    engine.FConfigReply->Uf = UF_OAS | UF_INT | UF_SR;
    engine.FConfigReply->mki = 3;
    engine.FConfigReply->mk = "reply-mk";
    EXPECT_TRUE(engine.IsOAS(1));
    EXPECT_TRUE(engine.IsInterruptor());
    EXPECT_TRUE(engine.CanRecordSession());
    ASSERT_TRUE(engine.serverConfig());
    EXPECT_EQ(engine.serverConfig()->mki, 3);
    EXPECT_EQ(engine.serverConfig()->mk, "reply-mk");

    // Once a key has been exchanged, its values replace those of the reply: mki goes from 3 to 8
    // and mk from "reply-mk" to "mk8", while flagOas still comes from the reply.
    engine.FExchangedKey = TCoreEngine::ExchangedKey{8, "mk8", "ms8", "mk7", "ms7", 1234};
    const orv::ServerConfig keyed = *engine.serverConfig();
    EXPECT_EQ(std::make_tuple(keyed.mki, keyed.mk, keyed.ms, keyed.mkOld, keyed.msOld, keyed.kd),
              std::make_tuple(8, std::string("mk8"), std::string("ms8"), std::string("mk7"), std::string("ms7"), 1234));
    EXPECT_TRUE(keyed.flagOas);

    struct Row {
        bool o2m;
        int roomKind;
        int permission;
        bool isO2M, isO2W, menuFixed;
    };
    // IsO2W holds for room kind 5 but not for -1, 6 or 4. The menu is fixed in the two rows that
    // carry UF_SPK; UF_SR without it does not fix the menu.
    for (const Row row : {Row{false, -1, 0, false, false, false}, Row{true, 5, UF_SPK, true, true, true},
                          Row{false, 6, UF_SPK | UF_SR, false, false, true}, Row{true, 4, UF_SR, true, false, false}}) {
        engine.FConference.o2m = row.o2m;
        engine.FConference.roomKind = row.roomKind;
        engine.FPermission = row.permission;
        EXPECT_EQ(engine.IsO2M(), row.isO2M) << row.roomKind;
        EXPECT_EQ(engine.IsO2W(), row.isO2W) << row.roomKind;
        EXPECT_EQ(engine.IsMenuFixed(), row.menuFixed) << row.roomKind;
    }
}

// ---- Generic requests and replies ---------------------------------------------------------------

TEST_F(FeatureFixture, GenericSendersBuildTheDocumentedBodies)
{
    engine.FUserId = 7;
    engine.SendGenericReq(3, 2, "hello");
    engine.SendGenericReply(3, 2, "hello");
    // The text holds three characters that the body uses as separators, and they must go out as
    // __A.A__, __U.U__ and __S.S__, or the receiver would split the message in the wrong place.
    engine.SendGenericReq(4, 1, "a?b=c$d");
    const std::string hello = "7$3$Date=1970-01-01 00-00-00-000?IVCversion=22082025?Msg=hello?Tipo=2?tid=-1?vid=-1";
    EXPECT_EQ(sink.events,
              (std::vector<std::string>{"sent 111 " + hello, "sent 112 " + hello,
                                        "sent 111 7$4$Date=1970-01-01 00-00-00-000?IVCversion=22082025?"
                                        "Msg=a__A.A__b__U.U__c__S.S__d?Tipo=1?tid=-1?vid=-1"}));
    EXPECT_TRUE(sink.logged("Sent => TMessageM2M_GENERIC_REQ: ", 1));
    EXPECT_TRUE(sink.logged("Sent => TMessageM2M_GENERIC_REPLY: ", 1));

    // A refused send is not logged as sent.
    sink.logs.clear();
    // A non-zero result is a refusal. This talk replaces the OrderedTalk, so the attempt leaves no
    // "sent" event either.
    engine.FTalk = std::make_unique<FakeTalk>(-5);
    engine.SendGenericReply(3, 2, "x");
    EXPECT_FALSE(sink.logged("Sent => TMessageM2M_GENERIC_REPLY: ", 1));
}

}  // namespace
