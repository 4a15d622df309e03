// Screen sharing, the shared-screen cursor, video pointers and the host's
// presence and disconnect requests: received frames go through the engine's
// dispatcher, sent ones are read back from the transport.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "TMessageM2M_ENTER_4.h"
#include "engine_test_support.h"

namespace {

// Records the events of these features as short texts, in order.
class PointerSink : public RecordingSink {
public:
    // Compared whole by the tests, so a missing, extra or misplaced event fails them. Tests with
    // several rows clear it before each one.
    std::vector<std::string> events;

    void OnScreenCommand(int cmd, const std::string& ip) override
    {
        // An empty address leaves a trailing space, which is why the expected texts read "screen 1
        // ".
        events.push_back("screen " + std::to_string(cmd) + " " + ip);
    }
    void OnCursorReceived(int status) override { events.push_back("cursor in " + std::to_string(status)); }
    void OnCursorSent(int cmd) override { events.push_back("cursor out " + std::to_string(cmd)); }
    void OnVideoPointerReceived(int status, int channel) override
    {
        events.push_back("pointer in " + std::to_string(status) + " " + std::to_string(channel));
    }
    void OnVideoPointerSent(int cmd, int channel) override
    {
        events.push_back("pointer out " + std::to_string(cmd) + " " + std::to_string(channel));
    }
    void OnScreenShareSize() override { events.push_back("size"); }
    // The name and the last number are left out of the text, so the tests do not check them.
    void OnParticipantOnChannel(int id, const std::string&, int active, int) override
    {
        events.push_back("on " + std::to_string(id) + " " + std::to_string(active));
    }
    void OnParticipantOffChannel(int id, const std::string&, int active, int) override
    {
        events.push_back("off " + std::to_string(id) + " " + std::to_string(active));
    }
    void OnBookingListChanged(int activity, int, int) override
    {
        // Other booking activities are dropped, so a test that expects no event says nothing about
        // them.
        if (activity == TCoreEngine::BOOKING_RESET)
            events.push_back("booking refreshed");
    }
    void OnDelegatesRemoved(int id) override { events.push_back("delegates off " + std::to_string(id)); }
};

// Player has a transport that would accept packets, but runs the engine as a player, which sends
// nothing. It differs from Refuses in that the engine's app type stops the sending, not the
// transport.
enum class Transport { Accepts, Refuses, Player };

struct PointerFixture : ::testing::Test {
    TCoreEngine engine;
    PointerSink sink;
    // Not owned: it points into engine.FTalk and is null until attachTalk. sent() dereferences it,
    // so attachTalk has to come first.
    FakeTalk* talk = nullptr;

    void SetUp() override
    {
        engine.FEvents = &sink;
        engine.FAppType = tvAppPlayer;  // as a recording is read: nothing is sent
        engine.FUserId = 1;
        engine.SetLogLevel(1);
    }
    // Each call installs a new transport, so sent() afterwards holds only frames sent since. With
    // Transport::Player the appType argument is ignored.
    void attachTalk(Transport transport, int appType = tvAppClient)
    {
        auto t = std::make_unique<FakeTalk>(transport == Transport::Refuses ? -1 : 0);
        // Read before the move, which leaves t empty.
        talk = t.get();
        engine.FTalk = std::move(t);
        engine.FAppType = transport == Transport::Player ? tvAppPlayer : appType;
    }
    // Goes through the dispatcher, so the trace lines and the handler's result are tested along
    // with the handler.
    void receive(int type, const std::string& body) { engine.ManageSessPlayerMessage(Frame(type, body)); }
    std::vector<std::string> sent() const { return SentFrames(*talk); }
    bool loggedSent() const { return sink.loggedPrefix("Sent => ", 1); }
    // A copy made under the lock. It does not follow later changes, so a test has to call this
    // again after each step it wants to look at.
    orv::Conference model() const
    {
        std::lock_guard lock(engine.FConferenceLock);
        return engine.FConference;
    }
    orv::Conference::ScreenShareState screen() const { return model().screenShare; }
};

// The checks are not fatal, so one failing call reports all the fields that differ.
void expectScreen(const orv::Conference::ScreenShareState& s, bool active, bool power, int holder,
                  const std::string& ip)
{
    EXPECT_EQ(s.active, active);
    EXPECT_EQ(s.pointerPower, power);
    EXPECT_EQ(s.pointerHolder, holder);
    EXPECT_EQ(s.controlIp, ip);
}

// The rows build on each other, since the model is not reset between them; their order matters.
// Command 1 starts sharing and makes the sender, 7, the sharer. Command 2 gives this client the
// pointer: power is true and the holder is 1. Command 3 takes it back. Command 0 clears it all,
// even though it comes from 8 and not from the sharer.
TEST_F(PointerFixture, ScreenCommandsFollowEachOther)
{
    struct Row {
        std::string body;  // SrcId$DstId$Cmd$Ip
        std::vector<std::string> events;
        std::vector<std::string> texts;
        bool active, power;
        int holder;
        std::string ip;
        // FScreenSharerId after the row; -1 when nobody shares.
        int sharer;
    };
    const Row rows[] = {
        {"7$-1$1$", {"screen 1 "}, {"conference.screen_sharing_is conference.activated"}, true, false, -1, "", 7},
        {"7$1$2$", {"screen 2 "}, {"conference.received_mouse_pointer_power"}, true, true, 1, "", 7},
        {"7$1$3$10.0.0.9", {"screen 3 10.0.0.9"}, {"conference.lost_mouse_pointer_power"}, true, false, -1, "", 7},
        {"7$1$2$10.0.0.9", {"screen 2 10.0.0.9"}, {"conference.received_mouse_pointer_power"}, true, true, 1,
         "10.0.0.9", 7},
        {"7$1$4$", {}, {}, true, true, 1, "10.0.0.9", 7},
        {"7$1$-1$", {}, {}, true, true, 1, "10.0.0.9", 7},
        {"8$-1$0$", {"screen 0 "}, {"conference.screen_sharing_is conference.deactivated"}, false, false, -1, "", -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.body);
        sink.events.clear();
        sink.userTexts.clear();
        sink.logs.clear();
        receive(20, row.body);
        EXPECT_EQ(sink.events, row.events);
        EXPECT_EQ(sink.userTexts, row.texts);
        expectScreen(screen(), row.active, row.power, row.holder, row.ip);
        EXPECT_EQ(engine.FScreenSharerId, row.sharer);
        EXPECT_TRUE(sink.logged("Received message from server => TMessageM2M_SCREEN: ", 1));
        // Commands 4 and -1 raise no event. They leave the model as it was, log a level 5 text and
        // get no "processed properly" line.
        const bool known = !row.events.empty();
        EXPECT_EQ(sink.logged("Received message TMessageM2M_SCREEN processed properly", 1), known);
        EXPECT_EQ(sink.loggedPrefix("TCoreEngine::ReceivedScreen => Command not recognized: ", 5), !known);
    }
    // The first reset clears what the rows left. The second one must leave FScreenSharerId at 9,
    // because it is a member of the engine and not of FConference.
    engine.ResetConference();
    receive(20, "9$-1$1$");
    engine.ResetConference();
    EXPECT_EQ(engine.FScreenSharerId, 9) << "the sharer outlives a reset of the model";
}

// The model moves in the same steps whether the frames are accepted, refused or not sent at all.
// pointerPower stays false throughout, because the pointer goes to others and not to this client.
TEST_F(PointerFixture, OwnScreenStatusAndPointerPowerChangeTheModelAlsoWhenRefused)
{
    for (Transport transport : {Transport::Accepts, Transport::Refuses, Transport::Player}) {
        SCOPED_TRACE(static_cast<int>(transport));
        // The previous transport's run left its marks in the same engine, so each run starts from
        // a reset model.
        engine.ResetConference();
        sink.logs.clear();
        attachTalk(transport);
        // Set so that the check two lines below can see that activating the screen ends this
        // delegation.
        engine.FConference.delegateScreenShare = 4;
        engine.SendScreenStatus(TCoreEngine::SCREEN_ACTIVATED);
        EXPECT_EQ(engine.get_DelegateScreenShare(), -1);
        expectScreen(screen(), true, false, -1, "");
        engine.SendScreenMessage(5);
        expectScreen(screen(), true, false, 5, "");
        // Moving the pointer takes two frames: 5 loses it with command 3, then 7 receives it with
        // command 2. The next call, with -1, only takes it from 7.
        engine.SendScreenMessage(7);
        expectScreen(screen(), true, false, 7, "");
        engine.SendScreenMessage(-1);
        expectScreen(screen(), true, false, -1, "");
        engine.SendScreenStatus(TCoreEngine::SCREEN_DEACTIVATED);
        expectScreen(screen(), false, false, -1, "");
        if (transport == Transport::Accepts) {
            // Five calls, six frames: the change from 5 to 7 accounts for the extra one. Status
            // frames are addressed to -1, pointer frames to the participant concerned.
            EXPECT_EQ(sent(), (std::vector<std::string>{"20:1$-1$1$", "20:1$5$2$", "20:1$5$3$", "20:1$7$2$",
                                                        "20:1$7$3$", "20:1$-1$0$"}));
            EXPECT_TRUE(sink.logged("Sent => TMessageM2M_SCREEN: ", 1));
        } else {
            EXPECT_TRUE(talk->sent.empty());
            EXPECT_FALSE(loggedSent());
        }
    }
}

// Type 48 with MODE=-1 or no MODE changes the shared-screen cursor; with a channel in MODE it
// changes the video pointer and raises the same event as type 125. Type 48 stores first, and a
// status other than 0 counts as on: "12$5$MODE=-1" sets cursorOn but raises no event. Type 125
// checks first, so status 5 or -1 leaves the pointer over channel 9.
TEST_F(PointerFixture, ReceivedCursorStoresBeforeItChecksTheStatusAndVideoPointerDoesNot)
{
    struct Row {
        int type;
        std::string body;
        bool startOn;  // cursorOn and videoPointer.on before; the pointer is over channel 9
        bool cursorOn;
        // The pointer expected afterwards. A received "off" keeps its channel, so MODE=3 with
        // status 0 gives {false, 3}.
        orv::Conference::VideoPointerState pointer;
        std::vector<std::string> events;
    };
    const Row rows[] = {
        {48, "12$1$MODE=-1", false, true, {false, 9}, {"cursor in 1"}},
        {48, "12$0$", true, false, {true, 9}, {"cursor in 0"}},  // no MODE: the shared-screen cursor
        {48, "12$5$MODE=-1", false, true, {false, 9}, {}},
        {48, "12$0$MODE=3", true, true, {false, 3}, {"pointer in 0 3"}},
        {48, "12$1$MODE=4", false, false, {true, 4}, {"pointer in 1 4"}},
        {48, "12$-2$MODE=4", false, false, {true, 4}, {}},
        {125, "12$1$7$", false, false, {true, 7}, {"pointer in 1 7"}},
        {125, "12$0$7$", true, true, {false, 7}, {"pointer in 0 7"}},
        {125, "12$5$3$", false, false, {false, 9}, {}},
        {125, "12$-1$3$", true, true, {true, 9}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.body);
        engine.FConference.cursorOn = row.startOn;
        // Both states start from startOn, so a row also shows that the one it does not address
        // stays as it was.
        engine.FConference.videoPointer = {row.startOn, 9};
        sink.events.clear();
        sink.logs.clear();
        receive(row.type, row.body);
        const orv::Conference m = model();
        EXPECT_EQ(m.cursorOn, row.cursorOn);
        EXPECT_EQ(m.videoPointer.on, row.pointer.on);
        EXPECT_EQ(m.videoPointer.channel, row.pointer.channel);
        EXPECT_EQ(sink.events, row.events);
        const std::string name = row.type == 48 ? "TMessageM2M_CURSOR" : "TMessageM2M_VIDEOPOINTER";
        const std::string handler = row.type == 48 ? "ReceivedCursor" : "ReceivedVideoPointer";
        // Rows without events are those with a status other than 0 or 1. For these the handler
        // logs at level 5 and the closing trace is missing.
        const bool known = !row.events.empty();
        EXPECT_TRUE(sink.logged("Received message from server => " + name + ": ", 1));
        EXPECT_EQ(sink.logged("Received message " + name + " processed properly", 1), known);
        EXPECT_EQ(sink.loggedPrefix("TCoreEngine::" + handler + " => Status not recognized: ", 5), !known);
    }
}

// Unlike the screen messages, these change the model and raise the event only after the transport
// has taken the frame. Switching the pointer off here also sets its channel to -1, while a
// received "off" keeps it; the event still names the channel, as in "pointer out 0 3".
TEST_F(PointerFixture, OwnCursorAndPointerChangeTheModelOnlyWhenSent)
{
    using Call = std::function<void(TCoreEngine&)>;
    struct Row {
        const char* what;
        Call call;
        // A single frame, since every call sends one.
        std::string sent;
        bool cursorOn;
        orv::Conference::VideoPointerState pointer;
        std::string event;
    };
    // Every row starts with the cursor on and the pointer on over channel 9.
    const Row rows[] = {
        {"cursor on", [](TCoreEngine& e) { e.SendCursorMessage(TCoreEngine::CURSOR_ON, -1); }, "48:1$1$MODE=-1",
         true, {true, 9}, "cursor out 1"},
        {"cursor off", [](TCoreEngine& e) { e.SendCursorMessage(TCoreEngine::CURSOR_OFF, -1); }, "48:1$0$MODE=-1",
         false, {true, 9}, "cursor out 0"},
        {"cursor pointer off", [](TCoreEngine& e) { e.SendCursorMessage(TCoreEngine::CURSOR_OFF, 3); },
         "48:1$0$MODE=3", true, {false, -1}, "pointer out 0 3"},
        {"cursor pointer on", [](TCoreEngine& e) { e.SendCursorMessage(TCoreEngine::CURSOR_ON, 4); },
         "48:1$1$MODE=4", true, {true, 4}, "pointer out 1 4"},
        {"video pointer on",
         [](TCoreEngine& e) { e.SendVideoPointerMessage(TCoreEngine::VIDEOPOINTER_ON, 6); }, "125:1$1$6$", true,
         {true, 6}, "pointer out 1 6"},
        {"video pointer off",
         [](TCoreEngine& e) { e.SendVideoPointerMessage(TCoreEngine::VIDEOPOINTER_OFF, 6); }, "125:1$0$6$", true,
         {false, -1}, "pointer out 0 6"},
    };
    for (Transport transport : {Transport::Accepts, Transport::Refuses, Transport::Player}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.what) + " / " + std::to_string(static_cast<int>(transport)));
            // A new transport for each row, so sent() holds this row's frame alone.
            attachTalk(transport);
            engine.FConference.cursorOn = true;
            engine.FConference.videoPointer = {true, 9};
            sink.events.clear();
            sink.logs.clear();
            row.call(engine);
            const orv::Conference m = model();
            if (transport == Transport::Accepts) {
                EXPECT_EQ(sent(), std::vector<std::string>{row.sent});
                EXPECT_TRUE(loggedSent());
                EXPECT_EQ(m.cursorOn, row.cursorOn);
                EXPECT_EQ(m.videoPointer.on, row.pointer.on);
                EXPECT_EQ(m.videoPointer.channel, row.pointer.channel);
                EXPECT_EQ(sink.events, std::vector<std::string>{row.event});
            } else {
                EXPECT_TRUE(talk->sent.empty());
                EXPECT_FALSE(loggedSent());
                // The starting values must survive: a refused frame or a player leaves the cursor
                // on and the pointer over channel 9.
                EXPECT_TRUE(m.cursorOn);
                EXPECT_TRUE(m.videoPointer.on);
                EXPECT_EQ(m.videoPointer.channel, 9);
                EXPECT_TRUE(sink.events.empty());
            }
        }
    }
}

// Nothing is checked on the way in: a size of -1 and the text "EMPTY" are stored as they are.
TEST_F(PointerFixture, SizesAndDesktopAreStoredAsTheyCome)
{
    receive(90, "4$-1$-1");
    receive(22, "4$800$600");
    receive(93, "4$2$EMPTY$");
    orv::Conference m = model();
    EXPECT_EQ(m.screenShareWidth, -1);
    EXPECT_EQ(m.screenShareHeight, -1);
    EXPECT_EQ(m.legacy.windowWidth, 800);
    EXPECT_EQ(m.legacy.windowHeight, 600);
    EXPECT_EQ(m.legacy.desktop.cmd, 2);
    EXPECT_EQ(m.legacy.desktop.desk, "EMPTY");
    EXPECT_EQ(sink.events, std::vector<std::string>{"size"}) << "only the screen size raises an event";
    for (const char* name : {"TMessageM2M_SSSIZE", "TMessageM2M_WSIZE", "TMessageM2M_DESKTOP_2"})
        EXPECT_TRUE(sink.logged(std::string("Received message ") + name + " processed properly", 1)) << name;

    // Gives the fields values that differ from the reset ones, so that the checks after
    // ResetConference can tell that it cleared them. Command 2 is used because it sets the pointer
    // power, the holder and the address.
    receive(90, "4$1920$1080");
    receive(48, "4$1$MODE=-1");
    receive(125, "4$1$2$");
    receive(20, "4$1$2$10.0.0.1");
    m = model();
    EXPECT_EQ(m.screenShareWidth, 1920);
    EXPECT_EQ(m.screenShareHeight, 1080);
    engine.ResetConference();
    m = model();
    // A reset size is 0, not -1, while the desktop command and the pointer channel go back to -1.
    EXPECT_EQ(m.screenShareWidth, 0);
    EXPECT_EQ(m.legacy.windowWidth, 0);
    EXPECT_EQ(m.legacy.desktop.cmd, -1);
    EXPECT_FALSE(m.cursorOn);
    EXPECT_FALSE(m.videoPointer.on);
    EXPECT_EQ(m.videoPointer.channel, -1);
    expectScreen(m.screenShare, false, false, -1, "");

    // Needed before sending: until now there was no transport, and the engine ran as a player.
    attachTalk(Transport::Accepts);
    engine.SendScreenSizeMessage();
    // The frame carries -1 for both sizes although the reset model holds a width of 0, so the
    // numbers do not come from the stored size.
    EXPECT_EQ(sent(), std::vector<std::string>{"90:1$-1$-1"});
    EXPECT_TRUE(sink.logged("Sent => TMessageM2M_SSSIZE: ", 1));
}

// Participants 1 (this client, channel 10), 4 (channel 40, on active channel
// 3) and 5 (channel 50); 4 holds the mouse-pointer delegation and 4 and 5
// have booked the floor.
struct PresenceFixture : PointerFixture {
    // Builds the same conference for each row, whatever the row before left behind. The transport
    // and the row's app type come last, so the set-up itself sends nothing, and the events and
    // logs it caused are cleared at the end.
    void prepare(int appType, int roomKind, orv::Conference::VideoPointerState pointer, Transport transport)
    {
        engine.ResetConference();
        // attachTalk of the previous row may have left another app type, and the list has to be
        // read as a player reads it.
        engine.FAppType = tvAppPlayer;
        TMessageM2M_ENTER_4 list;
        for (auto [id, channel] : {std::pair{1, 10}, std::pair{4, 40}, std::pair{5, 50}}) {
            msg_m2m_enter_element_4 e;
            e.UserId = id;
            e.UserIdx = channel;
            e.UserNameUNI = "P" + std::to_string(id);
            list.Elements.push_back(e);
        }
        receive(46, list.Encode());
        // Has to follow the list, which is what makes 4 a participant. It is the only one with an
        // active channel.
        engine.ConferenceOnline(4, 3);
        engine.FConference.roomKind = roomKind;
        engine.FConference.videoPointer = pointer;
        engine.FConference.delegateMousePointer = 4;
        engine.FConference.bookingList = {4, 5};
        attachTalk(transport, appType);
        sink.events.clear();
        sink.logs.clear();
    }
    // id must be one of the listed participants 1, 4 or 5, as the result is dereferenced directly.
    // -1 stands for no active channel.
    int activeChannelOf(int id) const { return engine.ParticipantOf(id)->activeChannel; }
};

// A speaker applies the change to its own model at once, even when the frame is refused; a client
// only asks and leaves the channels alone. Channel 0 takes a participant off. If the speaker's
// pointer is on over the channel being left, its "off" frame goes first: {true, 3} with previous
// channel 3 gives 125 and then 10, {true, 5} gives 10 alone.
TEST_F(PresenceFixture, OnlineRequestsMoveTheSpeakersOwnModelAndTidyUp)
{
    struct Row {
        const char* what;
        int appType;
        int roomKind;
        orv::Conference::VideoPointerState pointer;
        Transport transport;
        // The previous channel is what the caller states. The rows that take 1 off pass 3 or 0,
        // though 1 has no active channel in the model.
        int userId, previousChannel, channel;
        std::vector<std::string> sent;
        std::vector<std::string> events;
        int activeAfter;
        // The booking list afterwards. Putting 5 on removes it from "4,5", and frame 55 then
        // carries the remaining 4; taking someone off leaves the list alone.
        std::string booked;
    };
    const Row rows[] = {
        {"speaker takes 4 off; its pointer goes first", tvAppSpeaker, 0, {true, 3}, Transport::Accepts, 4, 3, 0,
         {"125:1$0$3$", "10:1$0$4"}, {"pointer out 0 3", "off 4 3"}, -1, "4,5"},
        {"refused: the model moves, the pointer stays", tvAppSpeaker, 0, {true, 3}, Transport::Refuses, 4, 3, 0,
         {}, {"off 4 3"}, -1, "4,5"},
        {"pointer over another channel", tvAppSpeaker, 0, {true, 5}, Transport::Accepts, 4, 3, 0, {"10:1$0$4"},
         {"off 4 3"}, -1, "4,5"},
        {"speaker puts 5 on: booking dropped", tvAppSpeaker, 0, {}, Transport::Accepts, 5, 0, 2,
         {"10:1$2$5", "55:1$-1$1$4$"}, {"on 5 2", "booking refreshed"}, 2, "4"},
        {"refused: booking still dropped", tvAppSpeaker, 0, {}, Transport::Refuses, 5, 0, 2, {},
         {"on 5 2", "booking refreshed"}, 2, "4"},
        {"speaker in kind 6 takes 4 off", tvAppSpeaker, 6, {}, Transport::Accepts, 4, 3, 0, {"10:1$0$4"},
         {"off 4 3", "delegates off 4"}, -1, "4,5"},
        {"speaker in kind 6 takes itself off", tvAppSpeaker, 6, {}, Transport::Accepts, 1, 0, 0, {"10:1$0$1"}, {},
         -1, "4,5"},
        {"client in kind 6 takes itself off", tvAppClient, 6, {true, 3}, Transport::Accepts, 1, 3, 0,
         {"10:1$0$1"}, {"delegates off 1"}, -1, "4,5"},
        {"client in kind 6 asks for 4", tvAppClient, 6, {true, 3}, Transport::Accepts, 4, 3, 0, {"10:1$0$4"}, {},
         3, "4,5"},
        {"client puts 5 on: only the request", tvAppClient, 0, {}, Transport::Accepts, 5, 0, 2, {"10:1$2$5"}, {},
         -1, "4,5"},
        {"player: nothing", tvAppClient, 6, {true, 3}, Transport::Player, 1, 3, 0, {}, {"delegates off 1"}, -1,
         "4,5"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        prepare(row.appType, row.roomKind, row.pointer, row.transport);
        engine.SendOnlineMessage(1, row.userId, row.previousChannel, row.channel);
        EXPECT_EQ(sent(), row.sent);
        // Order matters: "on 5 2" has to come before "booking refreshed". In the refused row the
        // pointer event is absent, because the pointer changes only once its frame is sent.
        EXPECT_EQ(sink.events, row.events);
        EXPECT_EQ(activeChannelOf(row.userId), row.activeAfter);
        EXPECT_EQ(engine.BookingToString(), row.booked);
        // Without a frame in the row there must be no such line, which covers the refused rows and
        // the player.
        EXPECT_EQ(sink.logged("Sent => TMessageM2M_ONLINE: ", 1), !row.sent.empty());
    }
}

// Same call, different room kind: in kind 6 the mouse-pointer delegation of 4 goes back to -1, in
// kind 5 it stays with 4.
TEST_F(PresenceFixture, DelegationsOfTheParticipantEndWithItsChannelInKindSix)
{
    prepare(tvAppSpeaker, 6, {}, Transport::Accepts);
    engine.SendOnlineMessage(1, 4, 3, 0);
    EXPECT_EQ(engine.get_DelegateMousePointer(), -1);
    // prepare gives the delegation and channel 3 back to 4, so the second call starts from the
    // same state as the first.
    prepare(tvAppSpeaker, 5, {}, Transport::Accepts);
    engine.SendOnlineMessage(1, 4, 3, 0);
    EXPECT_EQ(engine.get_DelegateMousePointer(), 4);
}

// The setting is one in which SendOnlineMessage would switch the pointer off and end delegations:
// a speaker, kind 6, and the pointer over the channel of 4. SendOfflineMessage does none of that;
// accepted or refused, it leaves channel, participants, delegation, booking and pointer untouched.
TEST_F(PresenceFixture, OfflineRequestOnlyAsks)
{
    for (Transport transport : {Transport::Accepts, Transport::Refuses}) {
        prepare(tvAppSpeaker, 6, {true, 3}, transport);
        engine.SendOfflineMessage(4);
        EXPECT_EQ(sent(), transport == Transport::Accepts ? std::vector<std::string>{"96:1$4$"}
                                                          : std::vector<std::string>{});
        EXPECT_EQ(sink.logged("Sent => TMessageM2M_DISCONCLIENT: ", 1), transport == Transport::Accepts);
        EXPECT_TRUE(sink.events.empty());
        EXPECT_EQ(activeChannelOf(4), 3);
        // 4 is still listed: the request alone does not remove it from the conference.
        EXPECT_EQ(engine.participants().size(), 3U);
        EXPECT_EQ(engine.get_DelegateMousePointer(), 4);
        EXPECT_EQ(engine.BookingToString(), "4,5");
        EXPECT_TRUE(model().videoPointer.on);
    }
}

}  // namespace
