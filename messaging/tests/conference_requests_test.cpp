// Generic requests and replies, bit-rate requests, file-storage settings,
// co-existence requests and replies, user variables and the watermark, as a
// server or a recording sends them and as the host asks for them.
#include <gtest/gtest.h>

#include <memory>

#include "TMessageM2M_FSTORAGE_CONFIG.h"
#include "TMessageM2M_GENERIC_REPLY.h"
#include "TMessageM2M_GENERIC_REQ.h"
#include "TMessageM2M_SETBITRATE_REQ.h"
#include "TMessageM2M_SOCOEX_REPLY.h"
#include "TMessageM2M_SOCOEX_REQ.h"
#include "TMessageM2M_WATERMARK.h"
#include "engine_test_support.h"

namespace {

// Records the relayed events as short texts, in order.
class RelaySink : public RecordingSink {
public:
    // One text per event. The tests compare the whole vector, so a surplus event or a changed
    // order fails just as a missing event does.
    std::vector<std::string> events;

    void OnSetBitrateRequest(int rate) override { events.push_back("bitrate " + std::to_string(rate)); }
    void OnGenericRequest(int src, int tipo, const std::string& msg, const std::string& date,
                          const std::string& version) override
    {
        // The fields are joined by single blanks without quotes, so an empty message shows as two
        // blanks in a row.
        events.push_back("request " + std::to_string(src) + " " + std::to_string(tipo) + " " + msg + " " + date +
                         " " + version);
    }
    void OnGenericReply(int src, int tipo, const std::string& msg, const std::string& date,
                        const std::string& version) override
    {
        events.push_back("reply " + std::to_string(src) + " " + std::to_string(tipo) + " " + msg + " " + date + " " +
                         version);
    }
    void OnFileStorageConfig(const std::string& balancer, const std::string& cmd, const std::string& download,
                             int sign) override
    {
        events.push_back("storage " + balancer + " " + cmd + " " + download + " " + std::to_string(sign));
    }
    void OnSoCoExReply(int src, int ret) override
    {
        events.push_back("socoex " + std::to_string(src) + " " + std::to_string(ret));
    }
    void OnWatermark(const std::string& text, int parameter) override
    {
        // The brackets make an empty text visible, as in "watermark [] 3".
        events.push_back("watermark [" + text + "] " + std::to_string(parameter));
    }
};

// GoogleTest builds a new fixture for each test, so engine state, events and log lines start
// fresh. The engine reaches the sink through the pointer set in SetUp, and the fixture owns the
// sink.
struct RequestsFixture : ::testing::Test {
    TCoreEngine engine;
    RelaySink sink;

    void SetUp() override
    {
        engine.FEvents = &sink;
        engine.FAppType = tvAppClient;
        // This id comes back as the source of the messages the engine sends: the payload of the
        // co-existence request starts with "1$".
        engine.FUserId = 1;
        engine.SetLogLevel(1);
    }
    // Wraps the body in a frame and enters where the player's messages do, so the choice by type
    // and the decoding are tested along with the handler.
    void feed(int type, const std::string& body) { engine.ManageSessPlayerMessage(Frame(type, body)); }
    // Gives the engine a talk that is built with the given result, and returns a reference for
    // looking at what was sent. The reference is taken before the move and stays valid, because
    // the object itself does not move. It ends when a later call replaces the talk.
    FakeTalk& attachTalk(int result = 0)
    {
        auto t = std::make_unique<FakeTalk>(result);
        FakeTalk& talk = *t;
        engine.FTalk = std::move(t);
        return talk;
    }
};

TEST_F(RequestsFixture, GenericMessagesReachTheHostWithTheirDateAsText)
{
    struct Row {
        int type;
        std::string body;
        std::string event;
    };
    // A body holds source and destination, each closed by "$", then named fields parted by "?".
    // The time "13-05-09-007" becomes "13:05:09.007Z". A message without IVCversion reports the
    // default version text. The last row has an empty Msg, hence the two blanks, and a negative
    // Tipo.
    const Row rows[] = {
        // No "Date": the epoch.  Addressed to another participant all the same.
        {111, "3$9$Msg=hi?Tipo=7", "request 3 7 hi 1970-01-01 00:00:00.000Z 22082025"},
        {111, "3$1$Date=2024-02-29 13-05-09-007?IVCversion=v2?Msg=x y?Tipo=0",
         "request 3 0 x y 2024-02-29 13:05:09.007Z v2"},
        {112, "4$77$Date=1999-12-31 23-59-59-999?Msg=?Tipo=-2", "reply 4 -2  1999-12-31 23:59:59.999Z 22082025"},
    };
    for (const Row& row : rows) {
        // Emptied for each row, since the check expects exactly one event.
        sink.events.clear();
        feed(row.type, row.body);
        EXPECT_EQ(sink.events, (std::vector<std::string>{row.event})) << row.body;
    }
}

TEST_F(RequestsFixture, BitRateStorageAndCoExistenceRepliesAreHandedOnUnchanged)
{
    // Zero, a negative rate and 1 << 30, which is 1073741824, must all arrive as sent, with no
    // limit applied.
    for (int rate : {0, -5, 1 << 30}) {
        TMessageM2M_SETBITRATE_REQ request;
        request.SetBitRate = rate;
        feed(109, request.Encode());
    }
    feed(109, "1$2$");  // not sent: the declared default

    TMessageM2M_FSTORAGE_CONFIG storage;
    storage.Ext_fstorage_load_balancer = std::string("lb.example");
    storage.Ext_fstorage_url_cmd = std::string("https://cmd.example/run");
    storage.Ext_fstorage_url_download = std::string("https://dl.example/get");
    storage.Ext_fstorage_signmode = 4;
    feed(126, storage.Encode());

    TMessageM2M_SOCOEX_REPLY reply;
    reply.SrcId = 6;
    // A negative result is handed on with its sign.
    reply.Ret = -3;
    feed(131, reply.Encode());

    // Compared once after all the feeds, so the order across the three kinds of message is checked
    // too. The 350 comes from the body that names no rate.
    EXPECT_EQ(sink.events,
              (std::vector<std::string>{"bitrate 0", "bitrate -5", "bitrate 1073741824", "bitrate 350",
                                        "storage lb.example https://cmd.example/run https://dl.example/get 4",
                                        "socoex 6 -3"}));
    EXPECT_TRUE(sink.logged("Received message TMessageM2M_FSTORAGE_CONFIG processed properly", 1));
}

TEST_F(RequestsFixture, WatermarksAreKeptAlsoWhenEmptyAndWithoutASink)
{
    TMessageM2M_WATERMARK message;
    message.Watermark = std::string("Confidential");
    message.Parameter = 3;
    feed(141, message.Encode());
    EXPECT_EQ(engine.ConferenceWatermark(), "Confidential");
    // An empty text replaces the earlier one and is not taken as "no change"; the host is told as
    // well.
    message.Watermark = std::string();
    feed(141, message.Encode());
    EXPECT_EQ(engine.ConferenceWatermark(), "");
    EXPECT_EQ(engine.FConference.watermark, "");
    // Checked before the sink is detached, as no event can arrive after that.
    EXPECT_EQ(sink.events, (std::vector<std::string>{"watermark [Confidential] 3", "watermark [] 3"}));

    // Without a sink the text must still reach the model, so storing it must not depend on the
    // call to the host.
    engine.FEvents = nullptr;
    message.Watermark = std::string("Draft");
    feed(141, message.Encode());
    EXPECT_EQ(engine.ConferenceWatermark(), "Draft");
    EXPECT_EQ(engine.FConference.watermark, "Draft");
}

TEST_F(RequestsFixture, CoExistenceRequestCarriesTheUsersInOrder)
{
    FakeTalk& talk = attachTalk();
    // An empty list is still sent: the test expects two messages from these two calls.
    engine.SendSoCoExReqMessage({});
    engine.SendSoCoExReqMessage({{12, "room", 3}, {7, "hall", 1}});
    // An assertion that stops the test, because the lines below index into the sent messages.
    ASSERT_EQ(talk.sent.size(), 2U);

    const TM2MBaseMessage empty(talk.sent[0].Payload);
    EXPECT_EQ(empty.Type(), 130);
    // "=" for no user, escaped as any value.
    EXPECT_EQ(empty.Payload(), "1$-1$Tid=-1?Vid=-1?elements=" + MessageSerializerOperator::MSG_ESC_EQU);
    // Read back, the lone escaped "=" gives no element at all, not one empty element.
    EXPECT_TRUE(TMessageM2M_SOCOEX_REQ(empty.Payload()).elements.empty());

    // Two layers are undone here: the outer message gives type and payload, and the payload gives
    // the request.
    const TMessageM2M_SOCOEX_REQ two(TM2MBaseMessage(talk.sent[1].Payload).Payload());
    EXPECT_EQ(two.SrcId(), 1);
    // Destination, Vid and Tid go out as -1; the caller passes only the users.
    EXPECT_EQ(two.DstId(), -1);
    EXPECT_EQ(two.Vid(), -1);
    EXPECT_EQ(two.Tid(), -1);
    ASSERT_EQ(two.elements.size(), 2U);
    // The encoded order is channel, name, id, while the caller writes id, name, channel: {12,
    // "room", 3} becomes "chan=3?conf_name=room?user_id=12".
    EXPECT_EQ(two.elements[0].Encode(), "chan=3?conf_name=room?user_id=12");
    EXPECT_EQ(two.elements[1].Encode(), "chan=1?conf_name=hall?user_id=7");
    EXPECT_TRUE(sink.logged("Sent => TMessageM2M_SOCOEX_REQ: ", 1));

    // Without this, the "Sent" line of the successful calls above would still be found.
    sink.logs.clear();
    // This frees the first talk, so the reference "talk" must not be used from here on. The new
    // one makes the send fail with -7, and a failed send must not be logged as sent.
    attachTalk(-7);
    engine.SendSoCoExReqMessage({{1, "r", 1}});
    EXPECT_FALSE(sink.logged("Sent => TMessageM2M_SOCOEX_REQ: ", 1));
}

TEST_F(RequestsFixture, CoExistenceRequestsAndUserVariablesAreNotManaged)
{
    const std::pair<int, const char*> types[] = {
        {130, "MSGT_M2M_SOCOEX_REQ"}, {133, "MSGT_M2M_USEVAR_REQ"}, {134, "MSGT_M2M_USEVAR_REPLY"}};
    for (const auto& [type, name] : types) {
        sink.logs.clear();
        feed(type, "1$2$");
        // The line comes from the choice by type and carries the MSGT_ name, not the class name
        // that the handlers log.
        EXPECT_TRUE(sink.logged(std::string("Not Managed Message type received: ") + name, 4)) << type;
        // This text is what the handlers write when called directly. Its absence shows that a fed
        // message never gets as far as its handler.
        for (const LogLine& line : sink.logs)
            EXPECT_EQ(line.text.find("message is not managed"), std::string::npos) << line.text;
    }

    // Called directly, the handlers only log.
    sink.logs.clear();
    // The handlers return true although they do nothing with the message.
    EXPECT_TRUE(engine.ReceivedSoCoExReq(TMessageM2M_SOCOEX_REQ()));
    EXPECT_TRUE(engine.ReceivedUserVarReq(TMessageM2M_USERVAR_REQ()));
    EXPECT_TRUE(engine.ReceivedUserVarReply(TMessageM2M_USERVAR_REPLY()));
    for (const char* name : {"TMessageM2M_SOCOEX_REQ", "TMessageM2M_USERVAR_REQ", "TMessageM2M_USERVAR_REPLY"}) {
        EXPECT_TRUE(sink.logged(std::string("Received message from server => ") + name + ": ", 1));
        EXPECT_TRUE(sink.logged(std::string(name) + " message is not managed !!!", 2));
        EXPECT_TRUE(sink.logged(std::string("Received message ") + name + " processed properly", 1));
    }
    // Neither way in gives the host an event.
    EXPECT_TRUE(sink.events.empty());
}

}  // namespace
