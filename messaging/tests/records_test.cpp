// The records that messages carry, and the field-table mechanism behind
// every record and message class: binding, copies, decoding failures and
// each record's own text rules.  The byte-exact examples of every record
// are rows of the wire-examples table in messages_test.cpp.
#include "msg_cond_agent_pref.h"
#include "msg_cond_chat_sync_small.h"
#include "msg_m2m_delegate_element.h"
#include "msg_m2m_enter_element_4.h"
#include "msg_m2m_gw_templ_element.h"
#include "msg_m2m_socoex_req_layout.h"
#include "msg_m2m_suser_fep.h"
#include "msg_m2m_sync_user.h"
#include "orv_exception.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

// A record of every kind that message classes declare, to show that the
// generator serves them all: dates, and the list kinds with their list
// separators (a default list holds a comma, which the table passes on).
#define all_kinds_FIELDS(POS, NAMED)                                                      \
    POS(number,    0, MPT_INT,                1)                                          \
    POS(big,       1, MPT_INT64,              1LL << 40)                                  \
    POS(flag,      2, MPT_BOOL,               true)                                       \
    POS(text,      3, MPT_STRING,             "t")                                        \
    POS(base64,    4, MPT_BASE64,             "abc")                                      \
    POS(date,      5, MPT_DATE_DASH,          orv_time_point(std::chrono::seconds(86400))) \
    POS(ids,       6, MPT_INT_LIST,           MessageSerializerOperator::MSG_DEL, {7, 9})  \
    NAMED(hex_ids,    MPT_INT_LIST_HEX_ITEMS, MessageSerializerOperator::MSG_DEL, {12, 7}) \
    NAMED(hex_names,  MPT_STRING_LIST_HEX,    MessageSerializerOperator::MSG_DEL, {})      \
    NAMED(names,      MPT_STRING_LIST,        MessageSerializerOperator::MSG_DEL, {"a", "b"}) \
    NAMED(joined_ids, MPT_INT_LIST_HEX,       MessageSerializerOperator::MSG_DEL, {12, 7}) \
    NAMED(utc,        MPT_DATE_UTC,           orv_time_point())                           \
    NAMED(minute,     MPT_DATE_MINUTE,        orv_time_point())

// The 7 has to match the POS entries, which are numbered 0 to 6; the NAMED entries follow them as
// name=value pairs and do not count.
ORV_RECORD_CLASS(all_kinds, ::orv::fields::standard_shape(7, true), std::string(), all_kinds_FIELDS)
ORV_DEFINE_RECORD_FIELDS(all_kinds, all_kinds_FIELDS)

// A message whose codec declares nothing (the list messages keep their
// entries outside it): the generator must cope with an empty table.
#define no_fields_FIELDS(POS, NAMED)
ORV_MESSAGE_CLASS(no_fields, 1, 0, true, no_fields_FIELDS)
ORV_DEFINE_MESSAGE_FIELDS(no_fields, no_fields_FIELDS)

namespace {

using MessageSerializerOperator::MSG_DEL;

TEST(FieldTable, AnEmptyTableMakesAMessageOfNoField)
{
    // The text holds two pairs that the table does not know; they are skipped without an error and
    // leave nothing to encode.
    no_fields message("a=1?b=2");
    EXPECT_EQ(message.Encode(), "");
    // The copy constructor must work without any field to bind, too.
    EXPECT_EQ(no_fields(message).Encode(), "");
}

TEST(FieldTable, ServesEveryKind)
{
    all_kinds record;
    // First the defaults, read through the properties before anything is encoded or decoded.
    EXPECT_EQ(record.big(), 1LL << 40);
    EXPECT_EQ(record.ids(), (std::vector<int>{7, 9}));
    EXPECT_EQ(record.names(), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(record.hex_names().empty());

    const std::string text = record.Encode();
    // Compares the positional part, which ends where the first named pair begins. The number 1 <<
    // 40 is 1099511627776, "abc" in Base64 is YWJj, and 86400 seconds after the epoch is
    // 1970-01-02. The separator between 7 and 9 appears escaped as __P.P__, so it cannot be taken
    // for a field separator.
    EXPECT_EQ(text.substr(0, text.find("$hex_ids")), "1$1099511627776$1$t$YWJj$1970-01-02 00-00-00-000$7__P.P__9");
    // This kind turns the joined list into hex as a whole: "12" is 3132, the separator a7, "7" is
    // 37.
    EXPECT_NE(text.find("joined_ids=3132a737?"), std::string::npos);
    // Here each item is turned into hex by itself, so the separator stays outside the hex and is
    // escaped instead.
    EXPECT_NE(text.find("hex_ids=3132__P.P__37?"), std::string::npos);

    record.ids = std::vector<int>{1, 2, 3};
    record.names().push_back("c");  // a read returns the field's own value
    // One and a half seconds, to show that the date format keeps milliseconds.
    record.date = orv_time_point(std::chrono::milliseconds(1500));
    const all_kinds back(record.Encode());
    EXPECT_EQ(back.ids(), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(back.names(), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(back.date(), orv_time_point(std::chrono::milliseconds(1500)));
    // Left at its default, so the hex form of the joined list is read back as well.
    EXPECT_EQ(back.joined_ids(), (std::vector<int>{12, 7}));
    // Encoding once more also covers the fields not read one by one.
    EXPECT_EQ(back.Encode(), record.Encode());
}

// Runs `action` and returns the orv_exception code it throws (or -1).
int orv_code_of(const std::function<void()>& action, std::string* text = nullptr)
{
    // Only orv_exception is caught. Any other exception passes through and fails the test, so -1
    // can only mean that nothing was thrown; `text` is then left as it was.
    try {
        action();
    } catch (const orv_exception& e) {
        if (text != nullptr)
            *text = e.what();
        return e.code();
    }
    return -1;
}

// ---- The mechanism ----------------------------------------------------------

TEST(FieldTable, PropertyOfAnUndeclaredNameFailsAtFirstUseNotAtBinding)
{
    // The codec has the shape for one positional field, but no field is declared in it.
    message_serializer codec = orv::fields::standard_shape(1, true).make();
    const std::string dummy = "Dummy";
    orv_property<std::string> property;
    orv::fields::bind(property, codec, dummy);  // binding checks nothing

    std::string text;
    // Reading and writing fail alike, with code 5 and the name in the text.
    EXPECT_EQ(orv_code_of([&] { (void)property(); }, &text), 5);
    EXPECT_EQ(text, "Wrong parameter [Dummy]");
    EXPECT_EQ(orv_code_of([&] { property = "x"; }, &text), 5);
    EXPECT_EQ(text, "Wrong parameter [Dummy]");
}

TEST(FieldTable, AFieldHoldsTheValueTypeOfItsKindWhateverTheDefaultLiteral)
{
    // "LastUpdate" is 64-bit with the default written as the literal 0: the
    // field must hold a long long, or its property could not read it.
    msg_cond_agent_pref record;
    EXPECT_EQ(record.LastUpdate(), 0LL);
    // Does not fit into 32 bits, so a field kept as an int could not give it back.
    record.LastUpdate = 1LL << 40;
    EXPECT_EQ(record.LastUpdate(), 1LL << 40);
    EXPECT_FALSE(record.UserGroup());
}

TEST(FieldTable, PropertiesReadAndWriteTheSerializedValue)
{
    msg_m2m_delegate_element record;
    // Both fields are -1 until something is assigned or decoded.
    EXPECT_EQ(record.UserId(), -1);
    EXPECT_EQ(record.Funz(), -1);

    record.UserId = 12;
    record.Funz = 0;
    // The separator after the second value stays although no named pair follows it. In the source
    // the literals are split because \xA7 followed by a digit would be read as one longer escape.
    EXPECT_EQ(record.Encode(), "12\xA7" "0\xA7");

    // Decoding into an object already in use replaces both values.
    record.Decode("7\xA7" "3\xA7");
    EXPECT_EQ(record.UserId(), 7);
    EXPECT_EQ(record.Funz(), 3);

    // The reference a read returns is the field's own value.
    record.UserId() = 99;
    EXPECT_EQ(record.Encode(), "99\xA7" "3\xA7");
}

TEST(FieldTable, CopyIsIndependentAndOutlivesItsSource)
{
    auto source = std::make_unique<msg_m2m_gw_templ_element>();
    // Changed before copying, so the copy has to take over current values, not the defaults of the
    // table.
    source->GwName = "east";
    source->gwmax = 4;

    msg_m2m_gw_templ_element copy(*source);
    copy.GwName = "west";
    // Writing to the copy must not reach the source; this would fail if the copy's properties were
    // still bound to the source's codec.
    EXPECT_EQ(source->GwName(), "east");
    EXPECT_EQ(copy.GwName(), "west");
    EXPECT_EQ(copy.gwmax(), 4);

    source.reset();  // the copy's properties must not point into the source
    copy.gwmax = 5;
    // 1 and 350 were not set here and are defaults; the third field is "west", the fourth is
    // empty, and the named pair follows.
    EXPECT_EQ(copy.Encode(), "1\xA7" "350\xA7west\xA7\xA7gwmax=5");
}

TEST(FieldTable, CopyAssignmentCopiesValuesAndKeepsBindings)
{
    msg_m2m_socoex_req_layout source;
    source.user_id = 7;
    source.conf_name = "Room";
    source.chan = 2;

    msg_m2m_socoex_req_layout target;
    // Assigns over an object whose properties are already bound. They must go on using the
    // target's own codec, or the independent changes below would show through.
    target = source;
    EXPECT_EQ(target.user_id(), 7);
    EXPECT_EQ(target.conf_name(), "Room");

    source.chan = 9;  // a later change of the source does not reach the target
    target.user_id = 8;
    EXPECT_EQ(target.chan(), 2);
    EXPECT_EQ(source.user_id(), 7);

    // The reference makes the next line a self-assignment, which must not lose the values.
    auto& self = target;
    target = self;
    // This record has only named fields, so there is no positional part; the pairs come in
    // alphabetical order.
    EXPECT_EQ(target.Encode(), "chan=2?conf_name=Room?user_id=8");
}

TEST(FieldTable, ElementsSurviveRelocationInAGrowingVector)
{
    // Records have no move: a growing vector relocates them by copy, and
    // every copy must be bound to itself.  Write and read every element
    // through its properties after each growth (run under ASan too).
    std::vector<msg_m2m_enter_element_4> list;
    // A changed capacity is the sign that push_back has moved the elements to new storage.
    std::size_t capacity = list.capacity();
    for (int i = 0; i < 2000; ++i) {
        msg_m2m_enter_element_4 element;
        element.UserId = i;
        element.UserNameUNI = "user " + std::to_string(i);
        list.push_back(element);
        // Without a growth nothing has moved, so the pass over the whole list is skipped;
        // otherwise the test would do quadratic work.
        if (list.capacity() == capacity)
            continue;
        capacity = list.capacity();
        for (std::size_t k = 0; k < list.size(); ++k) {
            const int id = static_cast<int>(k);
            // Reads first: a property still bound to the old storage would fail here, or be
            // reported by ASan.
            ASSERT_EQ(list[k].UserId(), id);
            // Then writes. UserIdx and watermark depend on the index, so an element that shares
            // its values with a neighbour is noticed.
            list[k].UserIdx = id + 1;
            list[k].watermark = "w" + std::to_string(k);
            ASSERT_EQ(list[k].UserIdx(), id + 1);
            ASSERT_EQ(list[k].UserNameUNI(), "user " + std::to_string(k));
        }
    }
    ASSERT_EQ(list.size(), 2000U);
    // Element 1024 was written at the last growth, then moved no more.
    const msg_m2m_enter_element_4 back(list[1024].Encode());
    // Goes through the text as well, so the values written by way of the properties are shown to
    // be those that get encoded.
    EXPECT_EQ(back.UserId(), 1024);
    EXPECT_EQ(back.UserIdx(), 1025);
    EXPECT_EQ(back.watermark(), "w1024");
    // Added after the last growth, so the loop did not write to it and UserIdx still has its
    // default.
    EXPECT_EQ(list[1999].UserIdx(), -1);
}

TEST(FieldTable, TextConstructorsRefuseBadTextsAndLeaveNoObject)
{
    // Each row builds a record from one bad text, and the constructor itself must throw. The rows
    // bracket the right counts from both sides: a passive user needs four pieces, so three and
    // five fail; an agent needs 21, and 19 or 21 separators give 20 or 22. A count that does not
    // fit gives code 4, a bad number std::invalid_argument.
    struct Row {
        const char* what;
        std::function<void()> build;
        int code;  // orv_exception code, or 0 for std::invalid_argument
    } rows[] = {
        {"two-field record from one element", [] { msg_m2m_delegate_element r("7"); }, 4},
        {"delegation element without its trailing separator", [] { msg_m2m_delegate_element r("5\xA7" "2"); }, 4},
        {"delegation element with a bad number", [] { msg_m2m_delegate_element r("x\xA7" "2\xA7"); }, 0},
        {"participant element of five pieces", [] { msg_m2m_enter_element_4 r("1\xA7" "2\xA7\xA7" "1\xA7" "0"); }, 4},
        {"participant element of seven pieces",
         [] { msg_m2m_enter_element_4 r("1\xA7" "2\xA7\xA7" "1\xA7" "0\xA7\xA7"); }, 4},
        {"participant element from an empty text", [] { msg_m2m_enter_element_4 r(""); }, 4},
        {"participant element with a named pair lacking '='",
         [] { msg_m2m_enter_element_4 r("1\xA7" "2\xA7\xA7" "1\xA7" "0\xA7" "dbid"); }, 4},
        {"participant element with an empty UserRole", [] { msg_m2m_enter_element_4 r("1\xA7" "2\xA7\xA7\xA7" "0\xA7"); }, 0},
        {"passive user of three pieces", [] { msg_m2m_suser_fep r("1\xA7u\xA7n"); }, 4},
        {"passive user of five pieces", [] { msg_m2m_suser_fep r("1\xA7u\xA7n\xA7\xA7"); }, 4},
        {"passive user with an empty id", [] { msg_m2m_suser_fep r("\xA7u\xA7n\xA7"); }, 0},
        {"gateway template of four pieces", [] { msg_m2m_gw_templ_element r("1\xA7" "350\xA7g\xA7"); }, 4},
        {"gateway template with a bad gwmax", [] { msg_m2m_gw_templ_element r("1\xA7" "350\xA7g\xA7\xA7gwmax=x"); }, 0},
        {"layout pair without '='", [] { msg_m2m_socoex_req_layout r("chan"); }, 4},
        {"sync user with a trailing separator", [] { msg_m2m_sync_user r("A\xA7" "1\xA7" "2\xA7" "3\xA7", false); }, 4},
        {"sync user of three pieces, Base64 form", [] { msg_m2m_sync_user r("QQ==\xA7" "1\xA7" "2", true); }, 4},
        {"agent of twenty elements", [] { msg_cond_agent_pref r(std::string(19, '~'), ""); }, 4},
        {"agent of twenty-two elements", [] { msg_cond_agent_pref r(std::string(21, '~'), ""); }, 4},
        {"agent from an empty text", [] { msg_cond_agent_pref r("", ""); }, 4},
        {"chat sync flag of three elements", [] { msg_cond_chat_sync_small r("3%1%0"); }, 4},
        {"chat sync flag of one element", [] { msg_cond_chat_sync_small r("3"); }, 4},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        if (row.code == 0) {
            // Checked apart from the codes, since orv_code_of() does not catch this type.
            EXPECT_THROW(row.build(), std::invalid_argument);
        } else {
            std::string text;
            // If nothing is thrown the result is -1, which matches no row.
            EXPECT_EQ(orv_code_of(row.build, &text), row.code);
            // Code 4 comes with one of two texts, so either is accepted.
            if (row.code == 4 && text != "Extended parameter wrong format") {
                EXPECT_EQ(text, "The number of parameters is not correct");
            }
        }
    }
}

TEST(FieldTable, DecodeKeepsNamedFieldsTheTextLeavesOut)
{
    msg_m2m_socoex_req_layout layout;
    layout.chan = 3;
    layout.conf_name = "Room";
    // Only user_id is named in the text; the other two must keep the values assigned before.
    layout.Decode("user_id=7");
    EXPECT_EQ(layout.user_id(), 7);
    EXPECT_EQ(layout.chan(), 3);
    EXPECT_EQ(layout.conf_name(), "Room");

    layout.Decode("");  // an empty text names nothing
    EXPECT_EQ(layout.Encode(), "chan=3?conf_name=Room?user_id=7");

    // A wrong element count changes nothing, even the fields before it.
    msg_m2m_delegate_element element("5\xA7" "2\xA7--");
    // Two pieces where three are needed. The count is checked before any value is stored, so the
    // first 9 does not replace the 5.
    EXPECT_THROW(element.Decode("9\xA7" "9"), orv_exception);
    EXPECT_EQ(element.UserId(), 5);
    EXPECT_EQ(element.Funz(), 2);
}

// ---- Participant element -------------------------------------------------------

TEST(ParticipantElement, NamedPairsInAnyOrderUnknownNamesSkipped)
{
    // Five values and a closing separator, so whatever is appended becomes the sixth piece, the
    // one with the named pairs.
    const std::string positional = "4\xA7" "2\xA7" "\xA7" "2\xA7" "1\xA7";
    // "colour" is not a field of the record and is skipped. UserNameUNI travels as Base64: Qm9i is
    // "Bob".
    const msg_m2m_enter_element_4 a(positional + "user=bob?dbid=9?colour=red?UserNameUNI=Qm9i");
    const msg_m2m_enter_element_4 b(positional + "UserNameUNI=Qm9i?colour=red?dbid=9?user=bob");
    // Encoding puts the pairs in a fixed order, so the order in the received text leaves no trace.
    EXPECT_EQ(a.Encode(), b.Encode());
    EXPECT_EQ(a.UserNameUNI(), "Bob");
    EXPECT_EQ(a.dbid(), 9);
    EXPECT_EQ(a.UserRole(), 2);

    // An empty piece and "--" both mean that no field is named, so the named fields keep their
    // defaults.
    for (const std::string named : {"", "--"}) {
        const msg_m2m_enter_element_4 c(positional + named);
        EXPECT_EQ(c.clientivcvers(), "22082025");
        EXPECT_EQ(c.h323gw_link(), 1);
        EXPECT_EQ(c.UserNameUNI(), "");
    }
}

TEST(ParticipantElement, SeparatorsInTextsSurviveAListOfEntries)
{
    // Holds the separators of every level: list, elements, pairs, and the "=" inside a pair. The
    // literals are split where a letter after \xA7 or \xA3 would count as a hex digit.
    const std::string nasty = "a$b\xA7" "c~d\xA3" "e?f=g";
    msg_m2m_enter_element_4 first;
    first.UserName = nasty;
    first.company = nasty;
    first.UserNameUNI = nasty;
    msg_m2m_enter_element_4 second;
    second.watermark = nasty;

    // The list joins entries with "$"; an entry never holds one unescaped.
    const std::string list = first.Encode() + "$" + second.Encode();
    // The first "$" must be the one between the two entries; the next check makes sure that it is
    // also the only one, so none of the texts let theirs through.
    const std::size_t cut = list.find('$');
    ASSERT_EQ(list.find('$', cut + 1), std::string::npos);
    const msg_m2m_enter_element_4 a(list.substr(0, cut));
    const msg_m2m_enter_element_4 b(list.substr(cut + 1));
    EXPECT_EQ(a.UserName(), nasty);
    EXPECT_EQ(a.company(), nasty);
    EXPECT_EQ(a.UserNameUNI(), nasty);
    EXPECT_EQ(b.watermark(), nasty);
}

TEST(ParticipantElement, VirtualTextOperationsAndSelfAssignment)
{
    msg_m2m_enter_element_4 element;
    element.UserId = 3;
    // Assigning through a reference to the same object must leave it intact.
    const msg_m2m_enter_element_4& same = element;
    element = same;
    EXPECT_EQ(element.UserId(), 3);

    // A copy on the heap is as independent as any other: changing its UserId leaves the original
    // at 3.
    std::unique_ptr<msg_m2m_enter_element_4> copy = std::make_unique<msg_m2m_enter_element_4>(element);
    copy->UserId = 4;
    EXPECT_EQ(element.UserId(), 3);
    // UserId is the first positional field, so it opens the text.
    EXPECT_EQ(copy->Encode().substr(0, 2), "4\xA7");
}

// ---- Passive user ---------------------------------------------------------------

TEST(PassiveUser, TheCallerChoosesTheSeparator)
{
    msg_m2m_suser_fep entry;
    entry.id = 12;
    entry.user = "u$12";
    // An empty separator stands for "$". The "$" inside the user is escaped as __S.S__, the empty
    // name leaves two separators side by side, and the named pairs are written even when they are
    // empty.
    EXPECT_EQ(entry.Encode(""), "12$u__S.S__12$$company=?displayname=?email=?location=?watermark=");
    EXPECT_EQ(entry.Encode("$"), entry.Encode(""));

    const std::string nasty = "x$\xA7~\xA3?=y";
    entry.name = nasty;
    entry.watermark = nasty;
    // The reader has to be given the separator that the writer used. The same awkward text must
    // survive with either one, including the one that occurs in it.
    for (const std::string separator : {"", "\xA7"}) {
        msg_m2m_suser_fep back;
        back.Decode(entry.Encode(separator), separator);
        EXPECT_EQ(back.user(), "u$12");
        EXPECT_EQ(back.name(), nasty);
        EXPECT_EQ(back.watermark(), nasty);
    }

    // An empty or "--" named element leaves the named fields as they are.
    msg_m2m_suser_fep used;
    used.email = "a@b";
    // The positional values are replaced each time, which is why id is 1 at the end, while email
    // keeps its value.
    used.Decode("1$u$n$--", "");
    used.Decode("1$u$n$", "");
    EXPECT_EQ(used.email(), "a@b");
    EXPECT_EQ(used.id(), 1);
}

// ---- Synchronised user ------------------------------------------------------------

TEST(SyncUser, PlainAndBase64Forms)
{
    // The flag decides, not the look of the text: without it the name stays as received, although
    // it would be valid Base64.
    const msg_m2m_sync_user as_plain("QW5uYQ==\xA7" "17\xA7" "3\xA7" "2", false);
    EXPECT_EQ(as_plain.Name(), "QW5uYQ==");
    const msg_m2m_sync_user as_base64("QW5uYQ==\xA7" "17\xA7" "3\xA7" "2", true);
    EXPECT_EQ(as_base64.Name(), "Anna");
    EXPECT_EQ(as_base64.Id(), 17);
    EXPECT_EQ(as_base64.Cchan(), 3);
    EXPECT_EQ(as_base64.Achan(), 2);

    msg_m2m_sync_user user;
    // Ends in a two-byte UTF-8 letter whose second byte, A7, is also the element separator. In
    // Base64 the byte cannot be seen as one.
    user.Name = "a$b\xA7" "c~d\xA3" "\xC3\xA7";
    const msg_m2m_sync_user back(user.Encode(true), true);
    EXPECT_EQ(back.Name(), user.Name());

    user.Name = "a$b";
    // In the plain form the "$" is escaped instead; the three numbers are at their default of -1.
    EXPECT_EQ(user.Encode(false), "a__S.S__b\xA7-1\xA7-1\xA7-1");
    EXPECT_EQ(msg_m2m_sync_user(user.Encode(false), false).Name(), "a$b");

    const msg_m2m_sync_user empty;
    // An empty name stays empty in both forms.
    EXPECT_EQ(empty.Encode(false), "\xA7-1\xA7-1\xA7-1");
    EXPECT_EQ(empty.Encode(true), "\xA7-1\xA7-1\xA7-1");
}

TEST(SyncUser, FailedBase64DecodeChangesNothing)
{
    msg_m2m_sync_user user;
    user.Name = "Anna";
    user.Id = 17;
    // The name (Qm9i, "Bob") and the id 5 are good and stand before the bad "x". Neither may be
    // stored when a later piece fails.
    EXPECT_THROW(user.Decode("Qm9i\xA7" "5\xA7x\xA7" "1", true), std::invalid_argument);
    EXPECT_EQ(user.Name(), "Anna");
    EXPECT_EQ(user.Id(), 17);
}

// ---- Chat agent -------------------------------------------------------------------

TEST(ChatAgent, SeparatorChoiceAndEscapes)
{
    msg_cond_agent_pref agent;
    // For this record an empty separator stands for "~".
    EXPECT_EQ(agent.Encode(""), agent.Encode("~"));

    agent.User = "a$b";
    const std::string dollar = agent.Encode("$");
    EXPECT_EQ(dollar.substr(0, 12), "-1$a__S.S__b");
    // 21 elements need 20 separators. A "$" left unescaped in the user would make it 21.
    EXPECT_EQ(std::count(dollar.begin(), dollar.end(), '$'), 20);

    const std::string nasty = "~$\xA7\xA3 x";
    agent.User = nasty;
    agent.Mail = nasty;
    // The two UNI fields travel as Base64: "Zo\xC3\xAB" becomes Wm/Dqw== and "ab" becomes YWI=.
    // The slash shows that the standard alphabet is used, not the one for URLs.
    agent.NameUNI = "Zo\xC3\xAB";
    agent.SurnameUNI = "ab";
    // Needs more than 32 bits, so the text form must keep the full width too.
    agent.LastUpdate = 1234567890123LL;
    const std::string text = agent.Encode("");
    const msg_cond_agent_pref back(text, "");
    EXPECT_EQ(back.User(), nasty);
    EXPECT_EQ(back.Mail(), nasty);
    EXPECT_EQ(back.NameUNI(), "Zo\xC3\xAB");
    EXPECT_EQ(back.SurnameUNI(), "ab");
    EXPECT_EQ(back.LastUpdate(), 1234567890123LL);
    EXPECT_NE(text.find("~Wm/Dqw==~YWI=~~"), std::string::npos);  // standard Base64, empty one empty
}

TEST(ChatAgent, UserGroupIsTrueForPositiveNumbers)
{
    // Ten separators before the number and ten after it make it the eleventh of 21 elements, which
    // is UserGroup.
    const std::string before = "-1~~~~~0~~~~~";
    const std::string after = "~0~~~~~~-1~~0~-1";
    for (const auto& [number, expected] : {std::pair{"1", true}, {"2", true}, {"0", false}, {"-1", false}}) {
        SCOPED_TRACE(number);
        // Read as a number and compared with zero: 2 counts as true just like 1, while -1 counts
        // as false.
        EXPECT_EQ(msg_cond_agent_pref(before + number + after, "").UserGroup(), expected);
    }
}

TEST(ChatSyncFlag, DecodesItsTwoIntegers)
{
    // Exactly two elements joined by "%"; the table of bad texts above shows that one or three are
    // refused.
    const msg_cond_chat_sync_small flag("3%1");
    EXPECT_EQ(flag.sn(), 3);
    EXPECT_EQ(flag.msg_flag(), 1);
}

}  // namespace
