// H.323 gateways: the bytes of the six requests, and what the call, link,
// template and add answers do to the model, the user texts and the host.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "TMessageM2M_HGW_ANS_CALL.h"
#include "TMessageM2M_HGW_EVT_LINK.h"
#include "TMessageM2M_REM_GWTEMPL.h"
#include "engine_feature_fixture.h"
#include "lang_i18n.h"
#include "m2m_message_type.h"

namespace {

// Types of the incoming gateway messages, as the tests pass them to receive.
constexpr int kAnsCall = 65;
constexpr int kIncomingCall = 66;
constexpr int kLink = 72;
constexpr int kAddReply = 119;
constexpr int kTemplates = 120;

// Adds the gateway as participant 12. The spaces round its name matter: the expected user texts
// say "Rome GW", so they also check that the name is trimmed.
struct GatewayFixture : FeatureFixture {
    void SetUp() override
    {
        FeatureFixture::SetUp();
        addParticipant(12, 3, " Rome GW ");
    }
    // Returns a copy, so a check after a message has to call it again; an earlier copy would still
    // show the old state.
    orv::Participant gateway() const { return *model().participant(12); }
};

TEST_F(GatewayFixture, RequestsCarryTheirFields)
{
    // Read from the message class, so the expected body follows a change of the default.
    const std::string callstring = M2mMessageAddgwReq::GW_DEFAULT_CALLSTRING.get();
    // One field value that holds the three pairs T=1, N=1 and M=10. Their equals signs are escaped
    // as __U.U__ so that they are not taken for the one between a field's name and its value.
    const std::string callmode = "callmode=T__U.U__1,N__U.U__1,M__U.U__10";
    struct Row {
        const char* what;
        std::function<void(TCoreEngine&)> send;
        std::string sent;
        std::string log;
    };
    // addmode is 0 in the row with an empty call string and 1 in the two rows that give one. An
    // own call string is escaped like other text, so "h=1" goes out as h__U.U__1. The mixer rows
    // pass the same numbers 7 to 11: mode 2 puts 7 in C1 and mode 1 puts 8 there, while 9, 10 and
    // 11 go to C2, C3 and C4 in both.
    const std::vector<Row> rows = {
        {"add, default call string",
         [](TCoreEngine& e) { e.SendAddGwReqMessage(0, 512, "gw one", "Rome", ""); },
         "118:1$-1$addmode=0?" + callmode + "?callstring=" + callstring +
             "?gwbaud=512?gwname=gw one?gwtype=0?pfxname=Rome?tid=-1?vid=-1",
         "Sent => TMessageM2M_ADDGW_REQ: "},
        {"add, own call string",
         [](TCoreEngine& e) { e.SendAddGwReqMessage(2, 350, "g", "p", "10.1.2.3#99"); },
         "118:1$-1$addmode=1?" + callmode + "?callstring=10.1.2.3#99?gwbaud=350?gwname=g?gwtype=2?pfxname=p?tid=-1?vid=-1",
         "Sent => TMessageM2M_ADDGW_REQ: "},
        {"add with call type",
         [](TCoreEngine& e) { e.SendAddGwAdvReqMessage(1, 4, 128, "g", "p", "h=1"); },
         "139:1$-1$addmode=1?" + callmode +
             "?callstring=h__U.U__1?calltype=4?gwbaud=128?gwname=g?gwtype=1?pfxname=p?tid=-1?vid=-1",
         "Sent => TMessageM2M_ADDGW_ADV_REQ: "},
        {"templates", [](TCoreEngine& e) { e.SendReqGwTemplMessage(); },
         "122:1$-1$ClientAllocType=0?IVCversion=22082025", "Sent => TMessageM2M_REQ_GWTEMPL: "},
        {"call", [](TCoreEngine& e) { e.SendGWCallMessage(3, 12, "room-7@host"); },
         "64:Con_str=room-7@host?DestID=12?Mode=3?Tid=-1?UserID=1?Vid=-1", "Sent => TMessageM2M_HGW_CMD_CALL: "},
        {"accept", [](TCoreEngine& e) { e.SendGWAcceptIncomingCallMessage(0, 77); }, "67:Gid=77?Mode=0",
         "Sent => TMessageM2M_HGW_CMD_ACCEPT_INCOMING_CALL: "},
        {"mixer, mode 2 takes the first int", [](TCoreEngine& e) { e.SendH323MixerMessage(2, 7, 8, 9, 10, 11, true); },
         "68:AllAudio=1?C1=7?C2=9?C3=10?C4=11?DestID=-1?Mode=2?UserID=1",
         "Sent => TMessageM2M_HGW_CMD_SELECT_CHANNEL: "},
        {"mixer, other modes take the second", [](TCoreEngine& e) { e.SendH323MixerMessage(1, 7, 8, 9, 10, 11, false); },
         "68:AllAudio=0?C1=8?C2=9?C3=10?C4=11?DestID=-1?Mode=1?UserID=1",
         "Sent => TMessageM2M_HGW_CMD_SELECT_CHANNEL: "},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Compares the whole list of sent frames, so a second, unexpected frame fails the row too.
        EXPECT_EQ(sentBy(row.send), std::vector<std::string>{row.sent});
        EXPECT_TRUE(sink.logged(row.log, 1));
    }
}

TEST_F(GatewayFixture, RefusedRequestIsNotLoggedAsSent)
{
    // The transport now refuses what it is given, which must keep the "Sent => " line out of the
    // log.
    attachTalk(-1);
    engine.SendGWCallMessage(1, 12, "x");
    engine.SendAddGwReqMessage(1, 350, "g", "p", "");
    // The prefix covers both requests at once, whatever message name follows it.
    EXPECT_FALSE(sink.loggedPrefix("Sent => ", 1));
}

TEST_F(GatewayFixture, CallAnswersFollowTheParticipant)
{
    struct Row {
        const char* what;
        std::string body;
        bool result;
        std::vector<std::string> events;
        std::vector<std::string> texts;
        bool connected;
        std::string remote;
        std::vector<std::string> level5;
    };
    // The rows run in order on the same participant, so a row that must change nothing is checked
    // against what the one before it left: after "room-7" is stored, modes 2 and -1 and the
    // unknown user 99 leave it there. User 99 still counts as handled and reaches the host, but
    // without a participant there is no name for a user text, and a level 5 line notes it.
    const Row rows[] = {
        {"mode 1: failed call", "ErrorStr=busy?Mode=1?Remote_part=room-3?UserID=12", true, {"call 12 1 room-3"},
         {"Rome GW: busy"}, true, "room-3", {}},
        {"mode 0: established", "Mode=0?Remote_part=room-7?UserID=12", true, {"call 12 0 room-7"},
         {"conference.connection_established_with_template"}, false, "room-7", {}},
        {"mode 2", "Mode=2?Remote_part=x?UserID=12", false, {}, {}, false, "room-7",
         {"TCoreEngine::ReceivedGWAnsCall => Mode not recognized: 2"}},
        {"mode -1", "Mode=-1?Remote_part=x?UserID=12", false, {}, {}, false, "room-7",
         {"TCoreEngine::ReceivedGWAnsCall => Mode not recognized: -1"}},
        {"unknown participant", "Mode=1?Remote_part=y?UserID=99", true, {"call 99 1 y"}, {}, false, "room-7",
         {"TCoreEngine::ReceivedGWAnsCall => User = nullptr !!!"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Clears what the sink recorded but not the model, which carries over to the next row.
        sink.events.clear();
        sink.userTexts.clear();
        sink.logs.clear();
        // Calls the handler directly, since its return value is part of what is checked; receive
        // would not show it here.
        EXPECT_EQ(engine.ReceivedGWAnsCall(TMessageM2M_HGW_ANS_CALL(row.body)), row.result);
        EXPECT_EQ(sink.events, row.events);
        EXPECT_EQ(sink.userTexts, row.texts);
        EXPECT_EQ(gateway().h323Connected, row.connected);
        EXPECT_EQ(gateway().h323RemoteParty, row.remote);
        // The level 5 lines are compared as a whole, so a stray warning in a row that expects none
        // fails as well.
        EXPECT_EQ(logsAt(5), row.level5);
        // The success line must appear exactly when the handler returns true, so a mode it does
        // not recognise must not log it.
        EXPECT_EQ(sink.logged("Received message TMessageM2M_HGW_ANS_CALL processed properly", 1), row.result);
    }
}

TEST_F(GatewayFixture, LinkEventsFollowTheParticipant)
{
    struct Row {
        std::string body;
        bool result;
        std::vector<std::string> events;
        std::vector<std::string> texts;
        bool link;
        std::vector<std::string> level5;
    };
    // The link goes on, off and on again, so the last two rows start from true: status 3 is
    // rejected and user 99 is not in the model, and both must leave it true.
    const Row rows[] = {
        {"Status=1?UserID=12", true, {"link 12 1"}, {"conference.gateway_status_online_template"}, true, {}},
        {"Status=0?UserID=12", true, {"link 12 0"}, {"conference.gateway_status_offline_template"}, false, {}},
        {"Status=1?UserID=12", true, {"link 12 1"}, {"conference.gateway_status_online_template"}, true, {}},
        {"Status=3?UserID=12", false, {}, {}, true, {"TCoreEngine::ReceivedGWLink => Status not recognized: 3"}},
        {"Status=0?UserID=99", true, {"link 99 0"}, {}, true, {"TCoreEngine::ReceivedGWLink => User = nullptr !!!"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.body);
        {
            // The inner block releases the lock before the handler and gateway() run. The call is
            // marked as connected again for every row, because otherwise the first link event
            // would clear it and later rows could not show the effect.
            std::lock_guard lock(engine.FConferenceLock);
            engine.FConference.find(12)->second.h323Connected = true;
        }
        sink.events.clear();
        sink.userTexts.clear();
        sink.logs.clear();
        EXPECT_EQ(engine.ReceivedGWLink(TMessageM2M_HGW_EVT_LINK(row.body)), row.result);
        EXPECT_EQ(sink.events, row.events);
        EXPECT_EQ(sink.userTexts, row.texts);
        EXPECT_EQ(gateway().h323GatewayLink, row.link);
        // A recognised event for this participant ends its call.
        EXPECT_EQ(gateway().h323Connected, !(row.result && row.body.find("=12") != std::string::npos));
        EXPECT_EQ(logsAt(5), row.level5);
    }
}

TEST_F(GatewayFixture, UserTextsFillTheTranslatedTemplates)
{
    // With these templates loaded the texts come out translated and filled in; the other tests
    // load none and so expect the bare keys, such as "conference.gateway_status_online_template".
    ASSERT_TRUE(InitLangI18nFromJson({{"en", R"({"conference": {
        "connection_established_with_template": "{{name}} is connected to {{remoteName}}",
        "gateway_status_online_template": "{{name}} on line",
        "incoming_call_from": "Call from"}})"}}));
    SetLangI18nLocale(0);
    receive(kAnsCall, "Mode=0?Remote_part=room-7?UserID=12");
    receive(kLink, "Status=1?UserID=12");
    receive(kIncomingCall, "Gid=5?Remote_part=desk 4");
    // The translations are not part of the fixture and would outlive this test, so they are
    // emptied again for the tests that expect bare keys.
    InitLangI18nFromJson({});
    // The first two texts have their placeholders filled from the participant's name and the
    // remote party. In the third the engine adds ": " and the caller itself, as the template has
    // no placeholder.
    EXPECT_EQ(sink.userTexts,
              (std::vector<std::string>{"Rome GW is connected to room-7", "Rome GW on line", "Call from: desk 4"}));
}

TEST_F(GatewayFixture, IncomingCallGoesToTheUserAndTheHost)
{
    // The second body leaves out Remote_part: the call is still reported, with an empty caller, so
    // the user text ends in ": " and the host event has two spaces before the 5.
    const std::pair<std::string, std::string> rows[] = {
        {"Gid=5?Remote_part=desk 4?UserID=12", "desk 4"},
        {"Gid=5", ""},
    };
    for (const auto& [body, remote] : rows) {
        SCOPED_TRACE(body);
        sink.events.clear();
        sink.userTexts.clear();
        sink.logs.clear();
        receive(kIncomingCall, body);
        EXPECT_EQ(sink.userTexts, std::vector<std::string>{"conference.incoming_call_from: " + remote});
        EXPECT_EQ(sink.events, std::vector<std::string>{"incoming " + remote + " 5"});
        // This message logs both its arrival and its success line at level 2, whereas the success
        // lines of the call answers and templates are checked at level 1.
        EXPECT_EQ(logsAt(2), (std::vector<std::string>{
                                 "Received message from Server => TMessageM2M_HGW_EVT_INCOMING_CALL: ",
                                 "Received message TMessageM2M_HGW_EVT_INCOMING_CALL processed properly"}));
    }
}

TEST_F(GatewayFixture, TemplatesReachTheHostWhenTheirCountsAddUp)
{
    // GwType, GwBaud, GwName, PfxName and the named "gwmax", 0xA7 between.
    auto element = [](const std::string& text, int gwmax) {
        // A hex escape takes in as many hex digits as follow it. Here the g ends it, but in the
        // rows below the literals are split after \xa7 wherever a digit or a letter from a to f
        // comes next.
        return text + "\xa7gwmax=" + std::to_string(gwmax);
    };
    struct Row {
        const char* what;
        std::string body;
        std::vector<std::string> events;
    };
    // The first number of the event is the sum of the gwmax values: 3 and -1 give 2, so a negative
    // count is subtracted and not skipped. A sum of 0 keeps the templates from the host, though
    // the message still counts as processed. Twice 2147483647 does not fit an int and is held at
    // 2147483647 instead of wrapping to a negative number.
    const Row rows[] = {
        {"3 and -1", element("0\xa7" "512\xa7video\xa7V", 3) + "$" + element("1\xa7" "64\xa7" "audio\xa7" "A", -1) +
             "$ClientAllocType=0",
         {"templates 2 0/512/video/V 1/64/audio/A"}},
        {"0 and 0", element("0\xa7" "512\xa7video\xa7V", 0) + "$" + element("1\xa7" "64\xa7" "audio\xa7" "A", 0) +
             "$ClientAllocType=0",
         {}},
        {"empty list", "=", {}},
        {"counts past an int", element("0\xa7" "1\xa7" "a\xa7" "A", 2147483647) + "$" +
                                   element("0\xa7" "1\xa7" "b\xa7" "B", 2147483647) + "$ClientAllocType=0",
         {"templates 2147483647 0/1/a/A 0/1/b/B"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        sink.events.clear();
        receive(kTemplates, row.body);
        EXPECT_EQ(sink.events, row.events);
        EXPECT_TRUE(sink.logged("Received message TMessageM2M_REM_GWTEMPL processed properly", 1));
    }
}

TEST_F(GatewayFixture, AddReplyNamesTheGatewayType)
{
    // gwtype 0, 1 and 2 give video, audio and media streaming; 3 and -1 fall back to plain
    // "Gateway". For res, 0 means added, and both 5 and -1 mean not added. An empty pfxname is
    // left as a gap, hence the two spaces before "IS".
    const std::pair<std::string, std::string> rows[] = {
        {"-1$1$gwtype=1?pfxname=Rome?res=0", "Gateway audio by name of Rome IS added to your conference."},
        {"-1$1$gwtype=0?pfxname=Rome?res=5", "Gateway video by name of Rome was NOT added to your conference."},
        {"-1$1$gwtype=2?pfxname=?res=0", "Gateway media streaming by name of  IS added to your conference."},
        {"-1$1$gwtype=3?pfxname=X?res=0", "Gateway by name of X IS added to your conference."},
        {"-1$1$gwtype=-1?pfxname=X?res=-1", "Gateway by name of X was NOT added to your conference."},
    };
    for (const auto& [body, text] : rows) {
        SCOPED_TRACE(body);
        sink.userTexts.clear();
        receive(kAddReply, body);
        EXPECT_EQ(sink.userTexts, std::vector<std::string>{text});
    }
    // The events were not cleared between rows, so this covers the five replies together: they
    // reach the user as text and cause no host event.
    EXPECT_TRUE(sink.events.empty());
}

TEST_F(GatewayFixture, WithoutASinkTheModelStillFollows)
{
    // Without a sink the engine has to skip its callbacks and still update the participant.
    engine.FEvents = nullptr;
    receive(kAnsCall, "Mode=1?Remote_part=room-3?UserID=12");
    EXPECT_TRUE(gateway().h323Connected);
    EXPECT_EQ(gateway().h323RemoteParty, "room-3");
    // The link event must end the call that the answer above marked as connected, as it does with
    // a sink.
    receive(kLink, "Status=1?UserID=12");
    EXPECT_FALSE(gateway().h323Connected);
    EXPECT_TRUE(gateway().h323GatewayLink);
    // The sink still exists but is detached, so a line here would mean that the engine had kept
    // using it.
    EXPECT_TRUE(sink.logs.empty());
    EXPECT_TRUE(sink.userTexts.empty());
}

}  // namespace
