// The own recorder's state, the messages that a recording started late
// begins with, and the other participants' recorders.
#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "TMessageM2M_CONFIG_REPLY_4.h"
#include "TMessageM2M_ENTER_4.h"
#include "TMessageM2M_ONLINE.h"
#include "TMessageM2M_REC.h"
#include "TMessageM2M_SCREEN.h"
#include "TMessageM2M_WATERMARK.h"
#include "engine_test_support.h"
#include "jvmp_api.h"
#include "opaque.h"

namespace {

// Puts raw messages and recorder callbacks into one list, so that a test can compare the order
// between the two kinds and not just their counts.
class RecorderSink : public RecordingSink {
public:
    std::vector<std::string> events;  // in order, raw messages included

    void OnRawMessage(const std::string& frame) override
    {
        // The base call has to stay: the tests read whole frames back from `raw`, which this
        // override does not fill itself.
        RecordingSink::OnRawMessage(frame);
        // Only the type goes into the list, so a participant list shows up as "raw 46" whatever it
        // holds.
        events.push_back("raw " + std::to_string(TM2MBaseMessage(frame).Type()));
    }
    void OnRecorderStatus(int id, int channel, int state) override
    {
        // Id, channel and state in that order, for example "recorder 1999999999 9 1" for the own
        // recorder starting on channel 9.
        events.push_back("recorder " + std::to_string(id) + " " + std::to_string(channel) + " " +
                         std::to_string(state));
    }
};

struct RecordingFixture : ::testing::Test {
    TCoreEngine engine;
    RecorderSink sink;
    // Not owned: the engine holds the object through FTalk, so the pointer is good only while the
    // engine keeps that talk.
    FakeTalk* talk = nullptr;

    // Lies above the ids that person() hands out (1000000000 + n), so it cannot collide with
    // another participant of these tests.
    static constexpr int kOwnId = 1999999999;

    void SetUp() override
    {
        engine.FEvents = &sink;
        engine.FAppType = tvAppClient;
        engine.FUserId = kOwnId;
        engine.SetLogLevel(1);
        auto t = std::make_unique<FakeTalk>();
        // Taken before the move below, after which `t` is empty.
        talk = t.get();
        engine.FTalk = std::move(t);
    }

    // Frames the body and passes it in as a received message, so the test runs the engine's own
    // dispatch by type.
    void feed(int type, const std::string& body) { engine.ManageSessPlayerMessage(Frame(type, body)); }

    // A participant whose every field the participant list carries differs
    // from the defaults.
    static orv::Participant person(int n)
    {
        orv::Participant p;
        p.id = 1000000000 + n;
        p.channel = n;
        // Only participant 1 gets the speaker role; the rest share role 1.
        p.role = n == 1 ? orv::Conference::kSpeakerRole : 1;
        // The name holds a two-byte UTF-8 letter, so a replay that damages non-ASCII text shows up
        // in the comparison. The hex escape ends by itself at 'r', which is not a hex digit.
        p.name = "P\xC3\xA9rson " + std::to_string(n);
        // The role holds a "$", and further down the department a "?" and the remote party a "=".
        // These characters also separate fields in the encoded records, so the values come back
        // whole only if they are escaped.
        p.identity = {5000 + n, "user" + std::to_string(n), "img" + std::to_string(n), "role$" + std::to_string(n)};
        p.email = "p" + std::to_string(n) + "@example.org";
        p.department = "dept?" + std::to_string(n);
        // Each flag follows a different prime, so two flags swapped on the way give different
        // results somewhere among the 85 participants. Participant 14, for example, has only
        // flagSpk (2) and flagInt (7) set.
        p.flagSpk = n % 2 == 0;
        p.flagSr = n % 3 == 0;
        p.flagPsv = n % 5 == 0;
        p.flagInt = n % 7 == 0;
        p.flagOas = n % 11 == 0;
        p.flagOar = n % 13 == 0;
        p.flagRost = n % 17 == 0;
        p.flagDesk = n % 19 == 0;
        p.clientType = n % 4;
        p.h323Connected = n % 2 == 1;
        p.h323RemoteParty = "party=" + std::to_string(n);
        p.h323GatewayLink = n % 3 == 1;
        p.gatewayType = n % 3;
        p.watermark = "wm " + std::to_string(n);
        // Offset by 7 so that it cannot be mistaken for the channel, which is n.
        p.h323Gid = n + 7;
        p.clientIvcVersion = "0101" + std::to_string(n);
        return p;
    }

    // 85 participants, the own one among them on channel 9; three on active
    // channels; a configuration reply and a conference watermark.
    void meeting()
    {
        // 85 is chosen against the list size of 40: it gives two full lists and a remainder of 5.
        for (int n = 1; n <= 85; ++n) {
            orv::Participant p = person(n);
            // Only the id is replaced, before connecting; channel 9 and the other values of
            // person(9) stay.
            if (n == 9)
                p.id = kOwnId;
            // A failed ASSERT leaves only this helper, not the test that called it; the streamed
            // number tells which participant was refused.
            ASSERT_TRUE(engine.FConference.connect(p)) << n;
        }
        // Has to agree with the channel of the own participant above; the recorder event reports
        // this number.
        engine.FUserChannel = 9;
        // Activated neither in channel order nor in id order: channel 1 belongs to 1000000040 and
        // channel 2 to 1000000003. The presence messages can thus be seen to follow the active
        // channel.
        ASSERT_TRUE(engine.FConference.activate(1000000003, 2));
        ASSERT_TRUE(engine.FConference.activate(1000000040, 1));
        ASSERT_TRUE(engine.FConference.activate(kOwnId, 7));
        engine.FConfigReply = std::make_unique<TMessageM2M_CONFIG_REPLY_4>();
        engine.FConfigReply->VideoChannel = 12;
        // The same text goes into the engine and into its conference, so both agree whichever of
        // them is read.
        engine.FConferenceWatermark = "Confidential";
        engine.FConference.watermark = "Confidential";
    }

    // Returns the payloads without their frames, in the order of arrival. The result is empty when
    // no such message came, so a caller has to make sure of the count before it indexes.
    std::vector<std::string> raw_of_type(int type) const
    {
        std::vector<std::string> bodies;
        for (const std::string& frame : sink.raw)
            if (TM2MBaseMessage(frame).Type() == type)
                bodies.push_back(TM2MBaseMessage(frame).Payload());
        return bodies;
    }
};

// Plays the frames into the process-wide engine behind the Jvmp functions and returns its
// participant text. That engine keeps the replayed conference afterwards; the caller inspects it
// and then has to reset it.
std::string replayed_participant_text(const std::vector<std::string>& frames)
{
    // Anything left by an earlier replay would mix with these frames.
    JvmpReset();
    for (const std::string& frame : frames)
        JvmpDecodeConferenceConfiguration(frame.data(), static_cast<int>(frame.size()));
    // `length` goes in as the room available, 65536 bytes, and is used afterwards as the length of
    // the text; without the resize the string would keep its padding of zero bytes.
    std::string text(1 << 16, '\0');
    int length = static_cast<int>(text.size());
    JvmpGetParticipantConfiguration(text.data(), &length);
    text.resize(static_cast<std::size_t>(length));
    return text;
}

// Uses EXPECT throughout, so one run reports every field that differs; the trace adds the
// participant's id to each failure.
void expect_same_participant(const orv::Participant& a, const orv::Participant& b)
{
    SCOPED_TRACE(a.id);
    EXPECT_EQ(a.identity.dbId, b.identity.dbId);
    EXPECT_EQ(a.identity.user, b.identity.user);
    EXPECT_EQ(a.identity.imageId, b.identity.imageId);
    EXPECT_EQ(a.identity.companyRole, b.identity.companyRole);
    EXPECT_EQ(a.name, b.name);
    EXPECT_EQ(a.email, b.email);
    EXPECT_EQ(a.department, b.department);
    EXPECT_EQ(a.id, b.id);
    EXPECT_EQ(a.channel, b.channel);
    // Not set by person(): in meeting() it comes from activate(), for three participants.
    EXPECT_EQ(a.activeChannel, b.activeChannel);
    EXPECT_EQ(a.role, b.role);
    // The eight flags are compared as one vector, so a failure prints them side by side. Both
    // lists must name them in the same order.
    EXPECT_EQ(std::vector<bool>({a.flagSpk, a.flagSr, a.flagPsv, a.flagInt, a.flagOas, a.flagOar, a.flagRost,
                                 a.flagDesk}),
              std::vector<bool>({b.flagSpk, b.flagSr, b.flagPsv, b.flagInt, b.flagOas, b.flagOar, b.flagRost,
                                 b.flagDesk}));
    EXPECT_EQ(a.clientType, b.clientType);
    EXPECT_EQ(a.h323Connected, b.h323Connected);
    EXPECT_EQ(a.h323RemoteParty, b.h323RemoteParty);
    EXPECT_EQ(a.h323GatewayLink, b.h323GatewayLink);
    EXPECT_EQ(a.gatewayType, b.gatewayType);
    EXPECT_EQ(a.watermark, b.watermark);
    EXPECT_EQ(a.h323Gid, b.h323Gid);
    EXPECT_EQ(a.clientIvcVersion, b.clientIvcVersion);
}

// A recording that starts late rebuilds the conference as the live engine
// holds it: the recording's reader finds the same participants, names,
// watermarks and screen-share owner.  The screen is shared by someone else
// than the recorder, in a second run through the screen-share delegation.
TEST_F(RecordingFixture, RecordingStartedLateRebuildsTheConference)
{
    struct Row {
        const char* what;
        int sharer;    // FScreenSharerId
        int delegate;  // the screen-share delegation
        int owner;     // "SrcId" of the screen message
    };
    // -1 means nobody. The first row names the sharer directly; the second has no sharer, so the
    // owner must come from the delegation.
    const Row rows[] = {
        {"shared by a participant", 1000000040, -1, 1000000040},
        {"held by the delegate", -1, 1000000003, 1000000003},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Both rows run on the same fixture. The event list, the raw frames and the count of sent
        // messages are compared exactly, so everything the first row left has to go. The own id
        // must also leave the recorders, or the check that starting adds it would prove nothing.
        engine.ResetConference();
        engine.FConference.recorders.clear();
        sink.raw.clear();
        sink.events.clear();
        talk->sent.clear();
        meeting();
        engine.FScreenSharerId = row.sharer;
        engine.FConference.delegateScreenShare = row.delegate;
        // Together with the sharer or the delegate this brings message 20 into the rebuilt
        // sequence.
        engine.FConference.screenShare.active = true;

        // One call does three things in order: it rebuilds the conference as raw messages, reports
        // the own recorder's state, and sends that state to the others.
        engine.SendSessRecorderStatusMessage(TCoreEngine::REC_STARTED);

        // The configuration (45) comes before the participant lists (46), and the lists before the
        // presence messages (10), which refer to participants by id. The own state (86) comes
        // last; the replay below relies on that when it drops the final frame.
        const std::vector<std::string> expected_events = {
            "raw 43", "raw 45", "raw 46", "raw 46", "raw 46", "raw 10", "raw 10", "raw 10", "raw 20", "raw 141",
            "recorder " + std::to_string(kOwnId) + " 9 1",
            "raw 86",  // the copy of the sent recorder state
        };
        EXPECT_EQ(sink.events, expected_events);
        const auto lists = raw_of_type(46);
        // ASSERT, because the next lines index the three lists.
        ASSERT_EQ(lists.size(), 3U);
        EXPECT_EQ(TMessageM2M_ENTER_4(lists[0]).Elements().size(), 40U);
        EXPECT_EQ(TMessageM2M_ENTER_4(lists[1]).Elements().size(), 40U);
        EXPECT_EQ(TMessageM2M_ENTER_4(lists[2]).Elements().size(), 5U);
        std::vector<int> presence;
        for (const std::string& body : raw_of_type(10))
            presence.push_back(TMessageM2M_ONLINE(body).UserId());
        // Ordered by active channel: 1, 2, 7.
        EXPECT_EQ(presence, (std::vector<int>{1000000040, 1000000003, kOwnId}));
        EXPECT_EQ(TMessageM2M_SCREEN(raw_of_type(20)[0]).SrcId(), row.owner);
        EXPECT_EQ(TMessageM2M_SCREEN(raw_of_type(20)[0]).Cmd(), 1);
        EXPECT_EQ(TMessageM2M_WATERMARK(raw_of_type(141)[0]).Watermark(), "Confidential");
        EXPECT_TRUE(engine.FConference.recorders.contains(kOwnId));
        // Exactly one message goes out: the rebuilt ones reach the sink but are not sent to the
        // other participants.
        ASSERT_EQ(talk->sent.size(), 1U);
        const TM2MBaseMessage sent(talk->sent[0].Payload);
        EXPECT_EQ(sent.Type(), 86);
        EXPECT_EQ(TMessageM2M_REC(sent.Payload()).RecStatus(), 1);
        EXPECT_EQ(TMessageM2M_REC(sent.Payload()).SrcId(), kOwnId);

        // The rebuilt frames, without the recorder state, read back.
        std::vector<std::string> rebuilt(sink.raw.begin(), sink.raw.end() - 1);
        const std::string live = engine.participantConfigString();
        // Checked on the live text first: if both texts lacked the owner or the watermark, the
        // comparison below would still pass.
        EXPECT_NE(live.find("screenshare_owner_name="), std::string::npos);
        EXPECT_NE(live.find("conference_watermark=Confidential"), std::string::npos);
        EXPECT_EQ(replayed_participant_text(rebuilt), live);
        // Read from the engine that the helper has just filled, so no reset may come between.
        const std::vector<orv::Participant> replayed = jvmp::ProcessEngine()->participants();
        const std::vector<orv::Participant> original = engine.participants();
        ASSERT_EQ(replayed.size(), original.size());
        for (std::size_t i = 0; i < original.size(); ++i)
            expect_same_participant(replayed[i], original[i]);
        // The reading engine was given nothing but the frames, so it must have learned the own id
        // from them.
        EXPECT_EQ(jvmp::ProcessEngine()->FUserId, kOwnId);
        // Leaves the process-wide engine empty for the next row and for other tests.
        JvmpReset();
    }
}

// Runs without meeting(), so each source of a rebuilt message is absent. Only message 43, which
// needs none of them, and the recorder state remain.
TEST_F(RecordingFixture, WhatIsMissingIsNotRebuilt)
{
    // No configuration reply, no participant, no watermark, no sharing.
    engine.SendSessRecorderStatusMessage(TCoreEngine::REC_STARTED);
    // The channel is -1 because FUserChannel was not set.
    EXPECT_EQ(sink.events, (std::vector<std::string>{"raw 43", "recorder " + std::to_string(kOwnId) + " -1 1",
                                                     "raw 86"}));
    EXPECT_TRUE(sink.logged("TCoreEngine::LostMessageConfReply => Stored server config null", 5));

    // Screen shared with no sharer and no delegate: this client is named.
    sink.raw.clear();
    engine.FConference.screenShare.active = true;
    // Called directly, so only the rebuilding runs and no recorder state is reported or sent.
    engine.CreateLostMessages();
    // at() throws if no screen message was rebuilt, where plain indexing would be undefined.
    EXPECT_EQ(TMessageM2M_SCREEN(raw_of_type(20).at(0)).SrcId(), kOwnId);
}

TEST_F(RecordingFixture, StoppingAndUnknownStatesRebuildNothing)
{
    // With a full conference in place a rebuild would have plenty to write, so the short event
    // lists below show that none took place.
    meeting();
    // Gives the stop something to remove.
    engine.FConference.recorders.insert(kOwnId);
    engine.SendSessRecorderStatusMessage(TCoreEngine::REC_STOPPED);
    EXPECT_EQ(sink.events, (std::vector<std::string>{"recorder " + std::to_string(kOwnId) + " 9 0", "raw 86"}));
    EXPECT_FALSE(engine.FConference.recorders.contains(kOwnId));

    sink.events.clear();
    // A foreign id: the unknown state must neither remove it nor add the own one.
    engine.FConference.recorders = {5};
    // The number 2 is still reported and sent as it is; only the set of recorders and the
    // rebuilding are left alone.
    engine.SendSessRecorderStatusMessage(static_cast<TCoreEngine::RecState>(2));
    EXPECT_EQ(sink.events, (std::vector<std::string>{"recorder " + std::to_string(kOwnId) + " 9 2", "raw 86"}));
    EXPECT_EQ(engine.FConference.recorders, std::set<int>{5});
    EXPECT_EQ(TMessageM2M_REC(TM2MBaseMessage(talk->sent.back().Payload).Payload()).RecStatus(), 2);
    EXPECT_TRUE(sink.logged("Sent => TMessageM2M_REC: ", 1));
}

// The configuration a recording starts with carries its keys as the
// server sent them, enciphered: the recording holds no key in the clear, and
// its reader deciphers them to the live engine's keys. (Deciphered text read
// back as if enciphered gave an empty key, or now and then garbage.)
TEST_F(RecordingFixture, RebuiltConfigurationKeepsItsKeysEnciphered)
{
    OPAQUE_InitSecrets();
    // Four different values, 32, 28, 32 and 26 digits long, so that a key landing in the wrong
    // field is noticed.
    const std::string plain[] = {"00112233445566778899aabbccddeeff", "0011223344556677889900112233",
                                 "ffeeddccbbaa99887766554433221100", "ffeeddccbbaa99887766554433"};
    TMessageM2M_CONFIG_REPLY_4 received;
    // Same order as `plain`, since the loop pairs the two by index.
    orv_property<std::string>* fields[] = {&received.mk, &received.ms, &received.mk_old, &received.ms_old};
    for (std::size_t i = 0; i < 4; ++i) {
        std::string enciphered;
        OPAQUE_encode_AES256_HEX(CM_Password_Key, plain[i], enciphered);
        *fields[i] = enciphered;
    }
    // Goes in through the receiving path, so the engine itself deciphers the keys; the check on
    // mk() confirms that before the rebuilt message is examined.
    feed(45, received.Encode());
    ASSERT_TRUE(engine.FConfigReply);
    ASSERT_EQ(engine.FConfigReply->mk(), plain[0]);

    // Received messages can reach the sink raw as well, and only the rebuilt reply should be
    // counted.
    sink.raw.clear();
    engine.LostMessageConfReply();
    const auto replies = raw_of_type(45);
    ASSERT_EQ(replies.size(), 1U);
    EXPECT_EQ(replies[0].find(plain[0]), std::string::npos);
    // A second engine in the player role stands for the recording's reader; it shares no state
    // with the first and knows only the rebuilt payload.
    TCoreEngine reader;
    reader.FAppType = tvAppPlayer;
    reader.ManageSessPlayerMessage(Frame(45, replies[0]));
    ASSERT_TRUE(reader.FConfigReply);
    EXPECT_EQ(reader.FConfigReply->mk(), plain[0]);
    EXPECT_EQ(reader.FConfigReply->ms(), plain[1]);
    EXPECT_EQ(reader.FConfigReply->mk_old(), plain[2]);
    EXPECT_EQ(reader.FConfigReply->ms_old(), plain[3]);
    // The live engine's own copy stays deciphered.
    EXPECT_EQ(engine.FConfigReply->ms_old(), plain[3]);
}

// A participant list that no frame can carry is left out; the others go.
TEST_F(RecordingFixture, AListTooLongForAFrameIsLeftOut)
{
    // 45 participants make one list of 40 and one of 5. Number 3, with its watermark of 70000
    // characters, falls into the first.
    for (int n = 1; n <= 45; ++n) {
        orv::Participant p = person(n);
        if (n == 3)
            p.watermark.assign(70000, 'w');
        ASSERT_TRUE(engine.FConference.connect(p));
    }
    engine.LostMessageEnter();
    const auto lists = raw_of_type(46);
    ASSERT_EQ(lists.size(), 1U);
    // These are participants 41 to 45. The whole first list is dropped, not just the entry that is
    // too long, and the error is logged instead of reaching the caller.
    EXPECT_EQ(TMessageM2M_ENTER_4(lists[0]).Elements().size(), 5U);
    EXPECT_TRUE(sink.loggedPrefix("TCoreEngine::LostMessageEnter => raised: ", 5));
}

// The rows run in order on one engine and the set of recorders carries over: 77 joins in the
// second row and is all that remains after the last.
TEST_F(RecordingFixture, OtherRecordersAreFollowed)
{
    // The only participant the conference knows, on channel 4. Id 77 has no channel, so it raises
    // no recorder event, yet it is still added to the set.
    ASSERT_TRUE(engine.FConference.connect(person(4)));
    const std::string unknown = "TCoreEngine::ReceivedRec => (UserChan < 0) or (UserChan > MAX_CUSER) !!!";
    struct Row {
        std::string body;
        std::vector<std::string> events;
        std::set<int> recorders;
        std::string log;  // at level 5; empty: none
    };
    // The body is id, then state, each closed by "$". State 1 adds and 0 removes; 2 and -1 are
    // logged and leave the set as it was. In each row the raw copy comes after the recorder event,
    // if there is one.
    const Row rows[] = {
        {"1000000004$1$", {"recorder 1000000004 4 1", "raw 86"}, {1000000004}, ""},
        {"77$1$", {"raw 86"}, {77, 1000000004}, unknown},
        {"1000000004$2$", {"raw 86"}, {77, 1000000004}, "TCoreEngine::ReceivedRec => RecStatus not recognized: 2"},
        {"77$-1$", {"raw 86"}, {77, 1000000004}, "TCoreEngine::ReceivedRec => RecStatus not recognized: -1"},
        {"1000000004$0$", {"recorder 1000000004 4 0", "raw 86"}, {77}, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.body);
        sink.events.clear();
        sink.logs.clear();
        feed(86, row.body);
        EXPECT_EQ(sink.events, row.events);
        EXPECT_EQ(engine.FConference.recorders, row.recorders);
        // A row without a level 5 text must instead log the normal end of processing at level 1.
        if (!row.log.empty()) {
            EXPECT_TRUE(sink.logged(row.log, 5));
        } else {
            EXPECT_TRUE(sink.logged("Received message TMessageM2M_REC processed properly", 1));
        }
    }

    // A list only adds; an item that is not a number is id 0.
    sink.events.clear();
    // The literal is cut after each \xA7 because a hex escape would swallow the digits and the
    // letters "abc" that follow. The items are 12, "abc" and 1000000004; 77 is still in the set
    // from the rows above.
    feed(87, "12\xA7" "abc\xA7" "1000000004$");
    EXPECT_EQ(engine.FConference.recorders, (std::set<int>{0, 12, 77, 1000000004}));
    // Only the connected participant gives an event; 12 and 0 are stored too, but logged as having
    // no valid channel.
    EXPECT_EQ(sink.events, (std::vector<std::string>{"recorder 1000000004 4 1", "raw 87"}));
    for (int id : {12, 0})
        EXPECT_TRUE(sink.logged("TCoreEngine::ReceivedRecChain => ID: " + std::to_string(id) +
                                    " (CurrUserChan < 0) or (CurrUserChan > MAX_CUSER) !!!",
                                5));
}

TEST_F(RecordingFixture, RecordersAreBounded)
{
    // Ids 0 to 4998 leave exactly one free place below the limit.
    for (int id = 0; id < 4999; ++id)
        engine.FConference.recorders.insert(id);
    std::string list;
    // Of these four, 5 is already in the set and takes no place, 100000 takes the last one, and
    // the other two are refused.
    for (int id : {5, 100000, 100001, 100002})
        list += std::to_string(id) + "\xA7";
    // The separator after the last id becomes the "$" that closes the body.
    list.back() = '$';
    feed(87, list);
    EXPECT_EQ(engine.FConference.recorders.size(), TCoreEngine::kMaxRecorders);
    EXPECT_TRUE(engine.FConference.recorders.contains(100000));
    EXPECT_FALSE(engine.FConference.recorders.contains(100001));
    int full_lines = 0;
    // Adds 1 for each matching line. Two ids were refused, but the message may log the full set
    // only once.
    for (const LogLine& line : sink.logs)
        full_lines += line.text.find("recorders full") != std::string::npos && line.level == 5;
    EXPECT_EQ(full_lines, 1);

    // A single start is held to the same limit as a list.
    feed(86, "100003$1$");
    EXPECT_FALSE(engine.FConference.recorders.contains(100003));
    // A stop frees a place, so the start refused just before is now accepted.
    feed(86, "100000$0$");
    feed(86, "100003$1$");
    EXPECT_TRUE(engine.FConference.recorders.contains(100003));
}

}  // namespace
