// Remote audio control: the speaker's requests, the participants' answers,
// and which client hands what to its host.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "TMessageM2M_RC_ANS_READ_AUDIO_LVL.h"
#include "TMessageM2M_RC_ANS_READ_LEAKAGE.h"
#include "TMessageM2M_RC_REQ_READ_AUDIO_LVL.h"
#include "TMessageM2M_RC_REQ_READ_LEAKAGE.h"
#include "engine_feature_fixture.h"

namespace {

using AudioFixture = FeatureFixture;

// A received message, its handler and the event it raises where it is acted on.
struct ReceivedRow {
    // The first number of a frame, as receive takes it; it stands before the colon in the sent
    // texts, as 79 does in "79:1$12$60$80".
    int type;
    std::string body;
    // The name the dispatcher's trace lines use for this type.
    std::string className;
    // The TCoreEngine method whose name heads the text logged when the app type makes it decline.
    std::string handler;
    std::string event;
};

// SendRACMessage answers commands 0 and 1 with two frames, the level request first and the
// microphone request second. The levels swap places on the wire: the call passes 80, then 60, and
// the frame reads 60$80. A read carries no microphone state, so micOn changes nothing there.
// Commands 2 and 3 are answers, which this method only logs; 7 and -1 leave no frame and no text
// at level 5.
TEST_F(AudioFixture, SpeakerSendsRequestPairs)
{
    engine.FAppType = tvAppSpeaker;
    struct Row {
        const char* what;
        int command;
        bool micOn;
        std::vector<std::string> sent;
        // Expected texts at level 5, compared whole, so an empty list means that none may appear.
        std::vector<std::string> level5;
    };
    const Row rows[] = {
        {"write", 1, false, {"79:1$12$60$80", "101:1$12$0$"}, {}},
        {"write, microphone on", 1, true, {"79:1$12$60$80", "101:1$12$1$"}, {}},
        {"read", 0, true, {"77:1$12", "99:1$12$"}, {}},
        {"level answer", 2, true, {}, {"TCoreEngine::SendRACMessage => Trying to send RAC_GET_xxx_ANS !!!"}},
        {"microphone answer", 3, true, {}, {"TCoreEngine::SendRACMessage => Trying to send RAC_GET_xxx_ANS !!!"}},
        {"command 7", 7, true, {}, {}},
        {"command -1", -1, true, {}, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // The loop clears no logs itself, so the exact comparison below holds only if sentBy
        // starts each row with an empty log.
        EXPECT_EQ(sentBy([&](TCoreEngine& e) { e.SendRACMessage(row.command, 12, 80, 60, row.micOn); }), row.sent);
        EXPECT_EQ(logsAt(5), row.level5);
        EXPECT_EQ(sink.loggedPrefix("Sent => ", 1), !row.sent.empty());
    }
}

// The app type decides before the command does: commands 2 and 3, which log a text for the
// speaker, leave no log at all for the other three types.
TEST_F(AudioFixture, OnlyTheSpeakerSendsRequests)
{
    for (int app : {tvAppClient, tvAppPassClient, tvAppPlayer}) {
        SCOPED_TRACE(app);
        engine.FAppType = app;
        for (int command : {0, 1, 2, 3}) {
            sink.logs.clear();
            engine.SendRACMessage(command, 12, 80, 60, true);
            EXPECT_TRUE(sink.logs.empty());
        }
    }
    // The transport gathers frames over all twelve calls, so one check after the loops covers each
    // of them.
    EXPECT_TRUE(talk->sent.empty());
}

TEST_F(AudioFixture, SecondRequestGoesWhenTheFirstIsRefused)
{
    // The transport refuses every packet; both are still handed to it.
    struct CountingTalk : FakeTalk {
        // -1 is the result that makes the fake transport refuse a packet.
        CountingTalk() : FakeTalk(-1) {}
        std::vector<int> types;
        int CommSend(const TwspChanIPinfo& info, const TwspTXPacket& packet) override
        {
            // The type is the second byte of the payload. The cast keeps a type of 128 or more
            // from turning negative where char is signed.
            types.push_back(static_cast<unsigned char>(packet.Payload[1]));
            return FakeTalk::CommSend(info, packet);
        }
    };
    auto counting = std::make_unique<CountingTalk>();
    // Taken before the move, which leaves counting empty. The engine owns the object from then on,
    // so seen is valid only while FTalk holds it.
    auto* seen = counting.get();
    engine.FTalk = std::move(counting);
    engine.FAppType = tvAppSpeaker;
    engine.SendRACMessage(1, 12, 80, 60, true);
    // 101 must still follow 79: a refused level request does not end the pair. Neither of them may
    // be logged as sent.
    EXPECT_EQ(seen->types, (std::vector<int>{79, 101}));
    EXPECT_FALSE(sink.loggedPrefix("Sent => ", 1));
}

// The requester's id goes out as given, even -1, with one exception: the write-microphone answer
// replaces -1 by the speaker's id, here 4, and keeps an explicit 9. As in the requests, levels
// passed as 70, 30 are written 30$70.
TEST_F(AudioFixture, AnswersCarryTheRequester)
{
    // The fourth row needs this participant; without a speaker in the conference -1 cannot be
    // resolved and nothing is sent.
    addParticipant(4, 2, "Speaker", orv::Conference::kSpeakerRole);
    struct Row {
        const char* what;
        std::function<void(TCoreEngine&)> send;
        std::vector<std::string> sent;
        std::string log;
    };
    const std::vector<Row> rows = {
        {"read levels", [](TCoreEngine& e) { e.SendRCAnsReadAudioLvlMessage(4, 70, 30); }, {"78:1$4$30$70"},
         "Sent => TMessageM2M_RC_ANS_READ_AUDIO_LVL: "},
        {"write levels", [](TCoreEngine& e) { e.SendRCAnsWriteAudioLvlMessage(-1, 70, 30); }, {"80:1$-1$30$70"},
         "Sent => TMessageM2M_RC_ANS_WRITE_AUDIO_LVL: "},
        {"read microphone, no requester", [](TCoreEngine& e) { e.SendRCAnsReadMicStatusMessage(-1, 1); },
         {"100:1$-1$1$"}, "Sent => TMessageM2M_RC_ANS_READ_MIC_STATUS: "},
        {"write microphone, to the speaker", [](TCoreEngine& e) { e.SendRCAnsWriteMicStatusMessage(-1, 1); },
         {"102:1$4$1$"}, "Sent => TMessageM2M_RC_ANS_WRITE_MIC_STATUS: "},
        {"write microphone, to a requester", [](TCoreEngine& e) { e.SendRCAnsWriteMicStatusMessage(9, 0); },
         {"102:1$9$0$"}, "Sent => TMessageM2M_RC_ANS_WRITE_MIC_STATUS: "},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(sentBy(row.send), row.sent);
        EXPECT_TRUE(sink.logged(row.log, 1));
    }
}

// The conference holds no speaker here, so the -1 cannot be turned into an id. The method gives up
// with a text at level 2 and sends no frame to -1.
TEST_F(AudioFixture, MicrophoneAnswerWithoutASpeakerIsNotSent)
{
    engine.SendRCAnsWriteMicStatusMessage(-1, 1);
    EXPECT_TRUE(talk->sent.empty());
    EXPECT_EQ(logsAt(2), std::vector<std::string>{"TCoreEngine::SendRCAnsWriteMicStatusMessage => speaker = nullptr !!!"});
}

// Bodies start with the sender, 4, and the addressee, 1. The host gets the levels in call order
// again: 60$80 on the wire becomes "80 60". The last number of the microphone event is 0 because
// this client is not on a channel.
TEST_F(AudioFixture, RequestsReachEveryHostButTheSpeakers)
{
    const ReceivedRow rows[] = {
        {77, "4$1", "TMessageM2M_RC_REQ_READ_AUDIO_LVL", "ReceivedRCReqReadAudioLvl", "levels? 4"},
        {99, "4$1$", "TMessageM2M_RC_REQ_READ_MIC_STATUS", "ReceivedRCReqReadMicStatus", "mic? 4"},
        {79, "4$1$60$80", "TMessageM2M_RC_REQ_WRITE_AUDIO_LVL", "ReceivedRCReqWriteAudioLvl", "levels! 4 80 60"},
        {101, "4$1$0$", "TMessageM2M_RC_REQ_WRITE_MIC_STATUS", "ReceivedRCReqWriteMicStatus", "mic! 4 0 0"},
    };
    for (const auto& row : rows) {
        for (int app : {tvAppClient, tvAppPassClient, tvAppSpeaker}) {
            SCOPED_TRACE(row.className + " at app type " + std::to_string(app));
            engine.FAppType = app;
            sink.events.clear();
            sink.logs.clear();
            receive(row.type, row.body);
            // On a speaker the handler logs this instead of raising the event.
            const std::string speakerText = "TCoreEngine::" + row.handler + " => (FAppType = tvAppSpeaker) !!!";
            std::vector<std::string> traces{"Received message from server => " + row.className + ": "};
            if (app == tvAppSpeaker)
                traces.push_back(speakerText);
            // Expected on a speaker too: a handler that declines a request does not suppress the
            // closing trace. The list is compared whole, so the order of the lines counts as well.
            traces.push_back("Received message " + row.className + " processed properly");
            EXPECT_EQ(logsAt(1), traces);
            EXPECT_EQ(sink.events, app == tvAppSpeaker ? std::vector<std::string>{}
                                                       : std::vector<std::string>{row.event});
        }
    }
}

// The event's second number is the requested state, passed on unchecked (7 stays 7). The third is
// 1 only while this client has an active channel: 0 before it joins, 1 on channel 3, and 0 again
// after deactivate.
TEST_F(AudioFixture, MicrophoneRequestTellsWhetherThisClientIsOnAChannel)
{
    receive(101, "4$1$1$");  // not in the conference yet
    addParticipant(1, 5, "Me", 1, 3);
    receive(101, "4$1$1$");
    {
        // FConference is guarded by this lock. The block ends before the next receive, so the
        // handler runs without the test holding it.
        std::lock_guard lock(engine.FConferenceLock);
        engine.FConference.deactivate(1);
    }
    receive(101, "4$1$7$");
    EXPECT_EQ(sink.events, (std::vector<std::string>{"mic! 4 1 0", "mic! 4 1 1", "mic! 4 7 0"}));
}

// The event starts with 2 for levels and 3 for the microphone, the same numbers as the answer
// commands of SendRACMessage. Level answers end in 1. Microphone answers end in the state reduced
// to 0 or 1: a 2 in type 100 arrives as 1, a -1 in type 102 as 0.
TEST_F(AudioFixture, AnswersReachOnlyTheSpeakersHost)
{
    const ReceivedRow rows[] = {
        {78, "5$1$30$70", "TMessageM2M_RC_ANS_READ_AUDIO_LVL", "ReceivedRCAnsReadAudioLvl", "answer 2 5 70 30 1"},
        {80, "5$1$30$70", "TMessageM2M_RC_ANS_WRITE_AUDIO_LVL", "ReceivedRCAnsWriteAudioLvl", "answer 2 5 70 30 1"},
        {100, "5$1$2$", "TMessageM2M_RC_ANS_READ_MIC_STATUS", "ReceivedRCAnsReadMicStatus", "answer 3 5 0 0 1"},
        {100, "5$1$0$", "TMessageM2M_RC_ANS_READ_MIC_STATUS", "ReceivedRCAnsReadMicStatus", "answer 3 5 0 0 0"},
        {102, "5$1$-1$", "TMessageM2M_RC_ANS_WRITE_MIC_STATUS", "ReceivedRCAnsWriteMicStatus", "answer 3 5 0 0 0"},
        {102, "5$1$1$", "TMessageM2M_RC_ANS_WRITE_MIC_STATUS", "ReceivedRCAnsWriteMicStatus", "answer 3 5 0 0 1"},
    };
    for (const auto& row : rows) {
        for (int app : {tvAppSpeaker, tvAppClient, tvAppPassClient, tvAppPlayer}) {
            SCOPED_TRACE(row.className + " " + row.body + " at app type " + std::to_string(app));
            engine.FAppType = app;
            sink.events.clear();
            sink.logs.clear();
            receive(row.type, row.body);
            const bool speaker = app == tvAppSpeaker;
            EXPECT_EQ(sink.events, speaker ? std::vector<std::string>{row.event} : std::vector<std::string>{});
            // Every app type but the speaker logs the refusal, and the closing trace below follows
            // in both cases.
            EXPECT_EQ(sink.logged("TCoreEngine::" + row.handler + " => (FAppType <> tvAppSpeaker) !!!", 1), !speaker);
            EXPECT_TRUE(sink.logged("Received message " + row.className + " processed properly", 1));
        }
    }
}

// The handlers are called directly, without the dispatcher. True means that the host was told: a
// speaker acts on answers and not on requests, a client the other way round.
TEST_F(AudioFixture, HandlerResultsTellWhetherTheMessageWasActedOn)
{
    engine.FAppType = tvAppSpeaker;
    EXPECT_FALSE(engine.ReceivedRCReqReadAudioLvl(TMessageM2M_RC_REQ_READ_AUDIO_LVL("4$1")));
    EXPECT_TRUE(engine.ReceivedRCAnsReadAudioLvl(TMessageM2M_RC_ANS_READ_AUDIO_LVL("5$1$30$70")));
    engine.FAppType = tvAppClient;
    EXPECT_TRUE(engine.ReceivedRCReqReadAudioLvl(TMessageM2M_RC_REQ_READ_AUDIO_LVL("4$1")));
    EXPECT_FALSE(engine.ReceivedRCAnsReadAudioLvl(TMessageM2M_RC_ANS_READ_AUDIO_LVL("5$1$30$70")));
    // The leakage handlers return false and log at level 2 that the message is not managed.
    EXPECT_FALSE(engine.ReceivedRCReqReadLeakage(TMessageM2M_RC_REQ_READ_LEAKAGE("4$1")));
    EXPECT_FALSE(engine.ReceivedRCAnsReadLeakage(TMessageM2M_RC_ANS_READ_LEAKAGE("5$1$a$v")));
    EXPECT_EQ(logsAt(2), (std::vector<std::string>{"TMessageM2M_RC_REQ_READ_LEAKAGE message is not managed !!!",
                                                   "TMessageM2M_RC_ANS_READ_LEAKAGE message is not managed !!!"}));
    // No dispatcher ran here, so this line comes from the handler itself, even though it returned
    // false.
    EXPECT_TRUE(sink.logged("Received message TMessageM2M_RC_ANS_READ_LEAKAGE processed properly", 1));
}

}  // namespace
