// Synchronisation messages: built from the model for the host's recorder,
// and applied to the model after the player has jumped.
#include <gtest/gtest.h>

#include "TMessageM2M_SYNC.h"
#include "TMessageM2M_SYNC3.h"
#include "engine_test_support.h"

namespace {

// Turns each synchronisation that reaches the host into one text, such as "0 1 [Ann 5 1 1]": the
// two flags, then name, id, channel and active channel of each user.
class SyncSink : public RecordingSink {
public:
    std::vector<std::string> syncs;

    void OnConferenceSync(int w, int h, std::vector<orv::SyncUser> users) override
    {
        std::string text = std::to_string(w) + " " + std::to_string(h);
        for (const orv::SyncUser& u : users)
            text += " [" + u.name + " " + std::to_string(u.id) + " " + std::to_string(u.channel) + " " +
                    std::to_string(u.activeChannel) + "]";
        syncs.push_back(text);
    }
};

struct SyncFixture : ::testing::Test {
    TCoreEngine engine;
    SyncSink sink;

    void SetUp() override
    {
        engine.FEvents = &sink;
        engine.SetLogLevel(1);
    }

    static orv::Participant person(int id, int channel, const std::string& name)
    {
        orv::Participant p;
        p.id = id;
        p.channel = channel;
        p.name = name;
        return p;
    }

    // Builds a user in the form the messages carry. Cchan ends up as the participant's channel and
    // Achan as the active one.
    static msg_m2m_sync_user user(const std::string& name, int id, int cchan, int achan)
    {
        msg_m2m_sync_user u;
        u.Name = name;
        u.Id = id;
        u.Cchan = cchan;
        u.Achan = achan;
        return u;
    }

    void feed(int type, const std::string& body) { engine.ManageSessPlayerMessage(Frame(type, body)); }

    // The model as one text, in the order participants() gives. The watermark comes last, so a
    // participant without one leaves a blank before the bracket, as in "[Ann 5 1 1 ]". An empty
    // conference gives "".
    std::string summary() const
    {
        std::string text;
        for (const orv::Participant& p : engine.participants())
            text += "[" + p.name + " " + std::to_string(p.id) + " " + std::to_string(p.channel) + " " +
                    std::to_string(p.activeChannel) + " " + p.watermark + "]";
        return text;
    }
};

TEST_F(SyncFixture, BuildsTheListInChannelOrderWithBothFlags)
{
    // Channel 4 is connected before channel 2, so a list in order of connection would fail the
    // checks below.
    ASSERT_TRUE(engine.FConference.connect(person(40, 4, "Dan")));
    // The literal is split because the "a" would otherwise be read as part of the hex escape.
    ASSERT_TRUE(engine.FConference.connect(person(20, 2, "B\xC3\xA9" "a")));
    ASSERT_TRUE(engine.FConference.activate(40, 3));

    engine.CreateSyncMessage(false);
    // Switched on between the two calls, so the first message starts with "0$0$" and the second
    // with "1$1$".
    engine.FConference.legacy.whiteboardOn = true;
    engine.CreateSync3Message(true);

    ASSERT_EQ(sink.raw.size(), 2U);
    const TM2MBaseMessage plain(sink.raw[0]);
    const TM2MBaseMessage base64(sink.raw[1]);
    EXPECT_EQ(plain.Type(), 23);
    EXPECT_EQ(base64.Type(), 138);
    // "W" follows the whiteboard, "H" the flag.
    EXPECT_EQ(plain.Payload().substr(0, 4), "0$0$");
    EXPECT_EQ(base64.Payload().substr(0, 4), "1$1$");
    EXPECT_NE(base64.Payload().find("QsOpYQ=="), std::string::npos);  // the name as Base64

    // Both forms must read back as the same list, so one set of checks serves both. A participant
    // without an active channel is sent as -1.
    for (const auto& list : {TMessageM2M_SYNC(plain.Payload()).Su, TMessageM2M_SYNC3(base64.Payload()).Su}) {
        ASSERT_EQ(list.size(), 2U);
        EXPECT_EQ(list[0].Name(), "B\xC3\xA9" "a");
        EXPECT_EQ(list[0].Id(), 20);
        EXPECT_EQ(list[0].Cchan(), 2);
        EXPECT_EQ(list[0].Achan(), -1);
        EXPECT_EQ(list[1].Id(), 40);
        EXPECT_EQ(list[1].Achan(), 3);
    }
}

// A list that no frame carries is left out, and the next one still goes.
TEST_F(SyncFixture, AListTooLongForAFrameIsNotDelivered)
{
    // A name of 70000 characters is more than one frame can hold.
    ASSERT_TRUE(engine.FConference.connect(person(1, 1, std::string(70000, 'n'))));
    engine.CreateSyncMessage(false);
    engine.CreateSync3Message(false);
    EXPECT_TRUE(sink.raw.empty());
    // The error stays inside the call: it is logged at level 5 and does not reach the caller.
    EXPECT_TRUE(sink.loggedPrefix("TCoreEngine::CreateSyncMessage => raised: ", 5));
    EXPECT_TRUE(sink.loggedPrefix("TCoreEngine::CreateSync3Message => raised: ", 5));

    ASSERT_TRUE(engine.FConference.disconnect(1));
    // The only participant has gone, and a message with an empty list is still delivered.
    engine.CreateSyncMessage(false);
    EXPECT_EQ(sink.raw.size(), 1U);
}

TEST_F(SyncFixture, ApplyingReplacesTheListAndKeepsWhatWasKnown)
{
    orv::Participant known = person(7, 1, "Known");
    known.watermark = "wm7";
    ASSERT_TRUE(engine.FConference.connect(known));
    ASSERT_TRUE(engine.FConference.connect(person(8, 2, "Dropped")));
    // Set up together with the screen share to show what a synchronisation leaves alone.
    engine.FConference.passiveParticipants.push_back({3, "u", "n", "d", "e", "w"});
    engine.FConference.screenShare = {true, true, 9, "ip"};

    // Id 7 is known, so it keeps its name and watermark and takes only channel 5 and active
    // channel 2. Active channels 0 and -1 both become -1. Channels 5001 and 0 drop their users,
    // and the second entry for id 7 is ignored. Id 15 asks for active channel 2, which 7 already
    // holds, and stays without one. Id 8 is not listed and goes.
    engine.ConferenceSync(-1, 0,
                          {user("Other", 7, 5, 2), user("New", 11, 6, 0), user("Neg", 12, 7, -1),
                           user("Far", 13, 5001, 3), user("Zero", 14, 0, 4), user("Twin", 7, 8, 0),
                           user("Clash", 15, 9, 2)});

    EXPECT_EQ(summary(), "[Known 7 5 2 wm7][New 11 6 -1 ][Neg 12 7 -1 ][Clash 15 9 -1 ]");
    // The first flag was -1: any value but 0 counts as on.
    EXPECT_TRUE(engine.FConference.legacy.whiteboardOn);
    EXPECT_FALSE(engine.FConference.screenShare.active);
    EXPECT_TRUE(engine.FConference.screenShare.pointerPower);
    EXPECT_EQ(engine.FConference.passiveParticipants.size(), 1U);
}

// Only the first synchronisation message after a jump applies, in either
// form, and it reaches the host with its users.
TEST_F(SyncFixture, OneMessageAppliesPerJump)
{
    struct Row {
        int type;
        std::string body;
    };
    // The flags are 0 and 1 here and 1 and 0 in the other message, so swapping them would show.
    TMessageM2M_SYNC plain;
    plain.W = 0;
    plain.H = 1;
    plain.Su.push_back(user("Ann", 5, 1, 1));
    TMessageM2M_SYNC3 base64;
    base64.W = 1;
    base64.H = 0;
    // The name contains "$", which also parts the fields of a message, and must come through
    // unchanged.
    base64.Su.push_back(user("B$b", 6, 2, 0));
    const Row rows[] = {{23, plain.Encode()}, {138, base64.Encode()}};
    const std::string results[] = {"[Ann 5 1 1 ]", "[B$b 6 2 -1 ]"};
    // The host gets the active channel as it was sent, 0 for the second user, while the model
    // above holds -1 for it.
    const std::string events[] = {"0 1 [Ann 5 1 1]", "1 0 [B$b 6 2 0]"};
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].type);
        sink.syncs.clear();
        sink.logs.clear();
        feed(rows[i].type, rows[i].body);  // no jump: dropped without a word
        EXPECT_TRUE(sink.logs.empty());
        EXPECT_TRUE(sink.syncs.empty());

        // Lets exactly one message through; the next needs another jump.
        engine.SetSessPlayerSeek(true);
        feed(rows[i].type, rows[i].body);
        EXPECT_EQ(summary(), results[i]);
        EXPECT_EQ(sink.syncs, std::vector<std::string>{events[i]});
        const std::string name = rows[i].type == 23 ? "TMessageM2M_SYNC" : "TMessageM2M_SYNC3";
        EXPECT_TRUE(sink.logged("Received message " + name + " processed properly", 1));

        // Called directly, this empties the model without a jump and without an event. If the
        // message fed next were applied, the user would be back.
        engine.ConferenceSync(0, 0, {});
        feed(rows[i].type, rows[i].body);  // the second after the jump
        EXPECT_EQ(summary(), "");
        EXPECT_EQ(sink.syncs.size(), 1U);
    }
    EXPECT_TRUE(sink.raw.empty());  // never copied to the recorder
}

}  // namespace
