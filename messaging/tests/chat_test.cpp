// The in-conference chat: one message per addressee out, every received
// text to the host.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "TMessageM2M_SMS2.h"
#include "engine_feature_fixture.h"

namespace {

using ChatFixture = FeatureFixture;

TEST_F(ChatFixture, TextGoesToEachIdInOrder)
{
    const int ids[] = {4, 9, 4};
    struct Row {
        const char* what;
        std::function<void(TCoreEngine&)> send;
        std::vector<std::string> sent;
    };
    const std::vector<Row> rows = {
        {"vector, repeated id",
         [](TCoreEngine& e) { e.SendSmsMessage("hi", std::vector<int>{4, 9, 4}); },
         {"6:1$4$hi$-1$-1$$", "6:1$9$hi$-1$-1$$", "6:1$4$hi$-1$-1$$"}},
        {"pointer and count", [&](TCoreEngine& e) { e.SendSmsMessage("hi", ids, 2); },
         {"6:1$4$hi$-1$-1$$", "6:1$9$hi$-1$-1$$"}},
        {"separators escaped", [](TCoreEngine& e) { e.SendSmsMessage("a$b~c", std::vector<int>{5}); },
         {"6:1$5$a__S.S__b__Z.Z__c$-1$-1$$"}},
        {"empty vector", [](TCoreEngine& e) { e.SendSmsMessage("hi", std::vector<int>{}); }, {}},
        {"count 0", [&](TCoreEngine& e) { e.SendSmsMessage("hi", ids, 0); }, {}},
        {"negative count", [&](TCoreEngine& e) { e.SendSmsMessage("hi", ids, -3); }, {}},
        {"null ids, no count", [](TCoreEngine& e) { e.SendSmsMessage("hi", nullptr, 0); }, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        talk->sent.clear();
        sink.logs.clear();
        row.send(engine);
        EXPECT_EQ(sent(), row.sent);
        const auto traces = logsAt(1);
        EXPECT_EQ(std::count(traces.begin(), traces.end(), "Sent => TMessageM2M_SMS: "),
                  static_cast<long>(row.sent.size()));
        EXPECT_TRUE(logsAt(5).empty());
    }
}

TEST_F(ChatFixture, NullIdsWithACountSendNothing)
{
    engine.SendSmsMessage("hi", nullptr, 3);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(logsAt(5), std::vector<std::string>{"TCoreEngine::SendSmsMessage => ids = nullptr !!!"});
}

TEST_F(ChatFixture, RefusedTextIsNotLoggedAsSent)
{
    attachTalk(-1);
    engine.SendSmsMessage("hi", std::vector<int>{4, 9});
    EXPECT_FALSE(sink.loggedPrefix("Sent => ", 1));
}

TEST_F(ChatFixture, ReceivedTextsReachTheHost)
{
    auto sms2 = [](const std::string& text, const std::string& textuni) {
        TMessageM2M_SMS2 m;
        m.SrcId = 7;
        m.DstId = 1;
        m.Text = text;
        m.textuni = textuni;
        m.srcname = "Ann";
        return m.Encode();
    };
    struct Row {
        const char* what;
        int type;
        std::string body;
        std::string event;
        std::string className;
    };
    const Row rows[] = {
        {"chat", 6, "7$1$hello$-1$-1$$", "chat 7 hello", "TMessageM2M_SMS"},
        {"chat with font fields", 6, "7$3$hi there$255$12$b$Sans", "chat 7 hi there", "TMessageM2M_SMS"},
        {"unicode chat", 129, sms2("plain", "caff\xc3\xa8 = ok?"), "chat 7 caff\xc3\xa8 = ok?", "TMessageM2M_SMS2"},
        {"unicode chat, empty text", 129, sms2("plain", ""), "chat 7 ", "TMessageM2M_SMS2"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        sink.events.clear();
        sink.logs.clear();
        receive(row.type, row.body);
        EXPECT_EQ(sink.events, std::vector<std::string>{row.event});
        EXPECT_EQ(logsAt(1), (std::vector<std::string>{"Received message from server => " + row.className + ": ",
                                                       "Received message " + row.className + " processed properly"}));
    }
}

TEST_F(ChatFixture, WithoutASinkNothingIsRaised)
{
    engine.FEvents = nullptr;
    receive(6, "7$1$hello$-1$-1$$");
    EXPECT_TRUE(sink.events.empty());
    EXPECT_TRUE(sink.logs.empty());
}

}  // namespace
