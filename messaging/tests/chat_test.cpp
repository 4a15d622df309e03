// The in-conference chat: one message per addressee out, every received
// text to the host; and the agent chat's records read into the chat model.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "TMessageM2M_SMS2.h"
#include "chat_conversion.h"
#include "chat_records.h"
#include "crypto.h"
#include "engine_feature_fixture.h"
#include "msg_cond_agent_pref.h"
#include "msg_cond_chat_sync_small.h"

namespace {

using ChatFixture = FeatureFixture;

// Runs each call through sentBy, which gives the sent messages as "type:body", and compares them
// in order. The repeated id 4 is addressed twice, so duplicates are kept. In the escaped row "$"
// becomes "__S.S__" and "~" becomes "__Z.Z__", as both have a meaning in the body.
TEST_F(ChatFixture, TextGoesToEachIdInOrder)
{
    // The pointer row passes a count of 2, so the third id must be left out: the count decides,
    // not the array.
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
        EXPECT_EQ(sentBy(row.send), row.sent);
        const auto traces = logsAt(1);
        // One trace per message sent, so a row that sends nothing must leave no trace either.
        EXPECT_EQ(std::count(traces.begin(), traces.end(), "Sent => TMessageM2M_SMS: "),
                  static_cast<long>(row.sent.size()));
        // Level 5 carries the error about null ids. Empty lists, counts of 0 or less and null ids
        // with a count of 0 are silent.
        EXPECT_TRUE(logsAt(5).empty());
    }
}

// A positive count with no array is the one combination reported as an error, and the pointer must
// not be read.
TEST_F(ChatFixture, NullIdsWithACountSendNothing)
{
    engine.SendSmsMessage("hi", nullptr, 3);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(logsAt(5), std::vector<std::string>{"TCoreEngine::SendSmsMessage => ids = nullptr !!!"});
}

TEST_F(ChatFixture, RefusedTextIsNotLoggedAsSent)
{
    // The result of -1 stands for a refused send, so the "Sent" trace has to depend on the
    // transport's answer.
    attachTalk(-1);
    engine.SendSmsMessage("hi", std::vector<int>{4, 9});
    EXPECT_FALSE(sink.loggedPrefix("Sent => ", 1));
}

TEST_F(ChatFixture, ReceivedTextsReachTheHost)
{
    // Builds the body with different plain and unicode texts, so that the event shows which of the
    // two the host was given. Encode also takes care of escaping and Base64.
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
    // The font fields of the second row do not reach the event. The last row shows that an empty
    // unicode text is passed on as empty and is not replaced by "plain".
    const Row rows[] = {
        {"chat", 6, "7$1$hello$-1$-1$$", "chat 7 hello", "TMessageM2M_SMS"},
        {"chat with font fields", 6, "7$3$hi there$255$12$b$Sans", "chat 7 hi there", "TMessageM2M_SMS"},
        {"unicode chat", 129, sms2("plain", "caff\xc3\xa8 = ok?"), "chat 7 caff\xc3\xa8 = ok?", "TMessageM2M_SMS2"},
        {"unicode chat, empty text", 129, sms2("plain", ""), "chat 7 ", "TMessageM2M_SMS2"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // The sink collects across rows, so it is emptied to let the comparisons below demand
        // exactly one event and two traces per text.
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
    // The sink object still exists but is detached, so a handler that raised an event through it
    // would be noticed.
    engine.FEvents = nullptr;
    receive(6, "7$1$hello$-1$-1$$");
    EXPECT_TRUE(sink.events.empty());
    EXPECT_TRUE(sink.logs.empty());
}

}  // namespace

namespace {

std::string b64(const std::string& bytes)
{
    return B64Encode(bytes);
}

TEST(ChatEventMembers, MembersAreReadFromWellFormedPieces)
{
    // The UTF-8 form of U+00A7 is two bytes, and the pieces are split at the second one, 0xA7. One
    // row below has that byte alone and still gives two members.
    const std::string sign = "\xc2\xa7";
    struct Row {
        const char* what;
        std::string text;
        std::vector<std::string> members;  // "id text1 text2"
    };
    // A piece needs a decimal id and two Base64 texts. One that lacks them is skipped without
    // affecting its neighbours: "x7" yields nothing while the "8" after it is read. 99999999999
    // does not fit an int and is skipped too. In "QW5u!x" decoding ends at "!", which leaves
    // "Ann".
    const Row rows[] = {
        {"two members", "7$" + b64("Ann") + "$" + b64("Rossi") + sign + "-12$" + b64("Bo") + "$" + b64("Li"),
         {"7 Ann Rossi", "-12 Bo Li"}},
        {"further parts ignored", "3$" + b64("a") + "$" + b64("b") + "$junk", {"3 a b"}},
        {"empty parts give empty texts", "4$$", {"4  "}},
        {"Base64 stops at a foreign character", "5$" + b64("Ann") + "!x$", {"5 Ann "}},
        {"not purely decimal", "x7$" + b64("a") + "$" + b64("b") + sign + "8$" + b64("c") + "$", {"8 c "}},
        {"plus sign", "+7$a$b", {}},
        {"blank before the id", " 7$a$b", {}},
        {"lone minus", "-$a$b", {}},
        {"two parts only", "7$" + b64("a") + sign + "9$" + b64("x") + "$" + b64("y"), {"9 x y"}},
        {"id past an int", "99999999999$a$b", {}},
        {"raw separator without its lead byte", "1$$\xa7" "2$$", {"1  ", "2  "}},
        {"empty text", "", {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<std::string> got;
        // Joined with single blanks, so a member with two empty texts reads "4  ", with both
        // blanks kept.
        for (const auto& m : orv::ChatMessage::eventMembersOf(row.text))
            got.push_back(std::to_string(m.id) + " " + m.text1 + " " + m.text2);
        EXPECT_EQ(got, row.members);
    }
}

TEST(ChatConversion, OnlyEventKindsCarryMembers)
{
    const std::string text = "7$" + b64("Ann") + "$" + b64("Rossi");
    // 20 and 28 are the ends of the range tried, with 19 and 29 just outside it. The text itself
    // is kept for every kind in the list.
    for (const auto& [kind, count] : std::vector<std::pair<int, std::size_t>>{{19, 0}, {20, 1}, {21, 1}, {28, 1}, {29, 0}}) {
        SCOPED_TRACE(kind);
        TMessageCOND_CHAT message;
        message.Type = kind;
        message.Text = text;
        // The record is encoded and decoded first, so the members are read from a text that has
        // been through the wire form.
        const orv::ChatMessage chat = orv::wire::fromWire(TMessageCOND_CHAT(message.Encode()));
        EXPECT_EQ(chat.text, text);
        EXPECT_EQ(chat.events.size(), count);
    }
}

TEST(ChatConversion, GroupPermissionsAndPreferenceBits)
{
    msg_cond_agent_pref record;
    record.UserGroup = true;
    record.DbId = 40;
    record.NameUNI = "Team \xe2\x82\xac";
    record.PrefPf = 3;
    // -1 means that no permission was set. As a bit mask it would have every bit on, so the
    // conversion must treat it apart and give no permission.
    ASSERT_EQ(record.GroupPermission(), -1);
    EXPECT_TRUE(orv::wire::isGroupChat(record));
    orv::GroupChat group = orv::wire::toGroupChat(record);
    EXPECT_FALSE(group.permission1 || group.permission2 || group.permission4);
    EXPECT_TRUE(group.prefPfBit1);
    EXPECT_EQ(group.name, "Team \xe2\x82\xac");
    // The unset state is not restored: a group without permissions is written as 0, not -1.
    EXPECT_EQ(orv::wire::toWire(group).GroupPermission(), 0);

    // 5 = 4 + 1, so permissions 1 and 4 are on and 2 is off.
    record.GroupPermission = 5;
    group = orv::wire::toGroupChat(record);
    EXPECT_TRUE(group.permission1);
    EXPECT_FALSE(group.permission2);
    EXPECT_TRUE(group.permission4);
    const msg_cond_agent_pref back = orv::wire::toWire(group);
    EXPECT_EQ(back.GroupPermission(), 5);
    // A group chat keeps only bit 1 of PrefPf, so the 3 read from the record comes back as 1. Bit
    // 2 is read by toPerson.
    EXPECT_EQ(back.PrefPf(), 1);
    EXPECT_TRUE(back.UserGroup());

    const orv::AgentPreference preference = orv::wire::fromWire(record, 77);
    EXPECT_EQ(preference.dbId, 40);
    EXPECT_EQ(preference.extra, 77);
    EXPECT_TRUE(preference.prefPfBit1);
    EXPECT_TRUE(orv::wire::toPerson(record).prefPfBit2);
}

TEST(ChatConversion, ContactSurvivesARoundTripThroughItsText)
{
    orv::Person person;
    person.identity = {31, "ann.rossi", "img-9", "Lead"};
    // "$" here and "~" in telPer are separators of other bodies and must survive the record's text
    // form.
    person.name = "Ann$";
    person.surname = "Ross\xc3\xac";
    person.mail = "ann@example.org";
    person.telUff = "+39 06 1";
    person.telPer = "~2";
    person.company = "Acme";
    person.departmentId = 4;
    person.departmentName = "R&D";
    person.siglaH323 = "AR";
    person.status = 2;
    // Larger than a 32-bit integer can hold, so a narrowing anywhere on the way would show.
    person.lastUpdate = 1234567890123LL;
    person.prefPfBit2 = true;

    const msg_cond_agent_pref record = orv::wire::toWire(person);
    EXPECT_EQ(record.Name(), "");
    // The value -1 and the missing group mark distinguish a person's record from that of a group.
    EXPECT_EQ(record.GroupPermission(), -1);
    EXPECT_FALSE(orv::wire::isGroupChat(record));
    const msg_cond_agent_pref read(record.Encode(""), "");
    const orv::Person back = orv::wire::toPerson(read);
    EXPECT_EQ(back.identity.dbId, 31);
    EXPECT_EQ(back.identity.user, "ann.rossi");
    EXPECT_EQ(back.identity.imageId, "img-9");
    EXPECT_EQ(back.identity.companyRole, "Lead");
    EXPECT_EQ(back.name, person.name);
    EXPECT_EQ(back.surname, person.surname);
    EXPECT_EQ(back.mail, person.mail);
    EXPECT_EQ(back.telUff, person.telUff);
    EXPECT_EQ(back.telPer, person.telPer);
    EXPECT_EQ(back.company, person.company);
    EXPECT_EQ(back.departmentId, 4);
    EXPECT_EQ(back.departmentName, "R&D");
    EXPECT_EQ(back.siglaH323, "AR");
    EXPECT_EQ(back.status, 2);
    EXPECT_EQ(back.lastUpdate, 1234567890123LL);
    EXPECT_TRUE(back.prefPfBit2);
}

TEST(ChatConversion, SyncFlagBothWays)
{
    // The two numbers are written as sn, "%", flag, with no other decoration.
    const msg_cond_chat_sync_small record = orv::wire::toWire(orv::ChatSyncFlag{12, 1});
    EXPECT_EQ(record.Encode(), "12%1");
    const orv::ChatSyncFlag flag = orv::wire::fromWire(msg_cond_chat_sync_small("7%0"));
    EXPECT_EQ(flag.sn, 7);
    EXPECT_EQ(flag.msgFlag, 0);
}

}  // namespace
