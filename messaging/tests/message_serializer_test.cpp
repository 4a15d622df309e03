/*
 * Tests how message bodies are turned into text and back. Fields are declared on a
 * message_serializer either by position or by name; Encode writes the positional ones between
 * separators, followed by name=value pairs, and Decode reverses this into the declared fields.
 * Separators inside values travel as escape tokens. Declaration must come first, since it fixes
 * the names, order and value types that later calls rely on. The last tests run the same path
 * through message classes built on the serializer.
 */
#include "field_table.h"
#include "m2m_message_specialized.h"
#include "message_serializer.h"
#include "message_serializer_operator.h"
#include "orv_algorithm.h"
#include "orv_exception.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace {

using namespace MessageSerializerOperator;
using value_type = message_parameter::value_type;

// The position of a named (extended) field.
constexpr int named = -1;

// The serializer with the separators and escape tokens used by the message layer. The first
// argument is the number of positional fields, and the second says whether named ones are allowed.
message_serializer standard(int positional, bool extended)
{
    return message_serializer(positional, extended, true, {MSG_SEP, MSG_DEL, MSG_ALT, MSG_ALT2}, MSG_QST, MSG_EQU,
                              {MSG_ESC_SEP, MSG_ESC_DEL, MSG_ESC_ALT, MSG_ESC_ALT2}, MSG_ESC_QST, MSG_ESC_EQU);
}

// Declares one field, choosing the constructor from the type held in value. The kind is passed on
// unchecked, so the caller has to make the two agree, for example MPT_INT with an int.
void declare(message_serializer& s, MessageParameterType kind, int position, const std::string& name,
             const value_type& value, const std::string& list_separator = {})
{
    // The serializer owns the parameter from its construction on.
    std::visit(
        [&](const auto& v) {
            // List constructors take a separator that the scalar ones lack, so the branch has to
            // be settled at compile time for each value type.
            if constexpr (orv::fields::is_list<std::decay_t<decltype(v)>>) {
                if (position == named)
                    new message_parameter(s, kind, name, list_separator, v);
                else
                    new message_parameter(s, kind, static_cast<unsigned>(position), name, list_separator, v);
            } else {
                if (position == named)
                    new message_parameter(s, kind, name, v);
                else
                    new message_parameter(s, kind, static_cast<unsigned>(position), name, v);
            }
        },
        value);
}

// Expects `f` to throw an orv_exception with this text and code.
template <class F>
void expect_orv_exception(F f, const std::string& text, int code)
{
    // ADD_FAILURE records the failure without throwing, so it does not reach the handler below. An
    // exception of another type passes through and fails the test.
    try {
        f();
        ADD_FAILURE() << "no exception, expected: " << text;
    } catch (const orv_exception& e) {
        EXPECT_EQ(e.what(), text);
        EXPECT_EQ(e.code(), code);
    }
}

orv_time_point at_micros(long long micros)
{
    return orv_time_point(std::chrono::microseconds(micros));
}

std::string repeat(const std::string& text, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += text;
    return out;
}

// One field alone in a body, positional (one positional element and an empty
// named part) or named (no positional element).
TEST(MessageSerializer, ValueFormsByKindBothWays)
{
    struct Row {
        const char* what;
        MessageParameterType kind;
        // A positional body ends in "$" because the serializer also allows named fields: the empty
        // named part still follows the separator. A named body has no positional element and so no
        // "$".
        bool positional;
        value_type value;
        // Kinds differ in when they convert to hex. With MPT_INT_LIST_HEX_ITEMS, 12 and 7 become
        // 3132 and 37 and are then joined, so the separator appears as an escape token. With
        // MPT_INT_LIST_HEX they are joined first and the separator byte is converted too, giving
        // 3132a737.
        std::string list_separator;
        // An empty list is written as "=" and not as empty text. In a named field that sign is
        // escaped, like the fill character of base64, because a bare one would be read as part of
        // the pair's syntax.
        std::string body;
    };
    // The date rows share one moment, except for the minute form. That form drops seconds, so its
    // row uses a whole minute, nine seconds and 123 milliseconds earlier; otherwise the decoded
    // value could not equal the original.
    const Row rows[] = {
        {"int", MPT_INT, true, -1, "", "-1$"},
        {"int64", MPT_INT64, true, -9000000000LL, "", "-9000000000$"},
        {"flag true", MPT_BOOL, true, true, "", "1$"},
        {"flag false", MPT_BOOL, true, false, "", "0$"},
        {"string with every separator", MPT_STRING, true, std::string("$\xA7~\xA3?="), "",
         "__S.S____P.P____Z.Z____E.E__?=$"},
        {"named string also escapes ? and =", MPT_STRING, false, std::string("a?b=c$"), "",
         "s=a__A.A__b__U.U__c__S.S__"},
        {"a long string escapes in one pass alike", MPT_STRING, true, repeat("a?$\xA3", 40), "",
         repeat("a?__S.S____E.E__", 40) + "$"},
        {"a long named string", MPT_STRING, false, repeat("=b~", 40), "", "s=" + repeat("__U.U__b__Z.Z__", 40)},
        {"base64", MPT_BASE64, true, std::string("abc"), "", "YWJj$"},
        {"named base64 carries its fill as __U.U__", MPT_BASE64, false, std::string("ab"), "", "s=YWI__U.U__"},
        {"date form 2", MPT_DATE_DASH, true, at_micros(1709622489123000), "", "2024-03-05 07-08-09-123$"},
        {"date form 3", MPT_DATE_UTC, true, at_micros(1709622489123000), "", "2024-03-05 07:08:09.123Z$"},
        {"date form 4", MPT_DATE_MINUTE, true, at_micros(1709622480000000), "", "2024-03-05 07-08$"},
        {"int list", MPT_INT_LIST, true, std::vector<int>{1, -2, 3}, ",", "1,-2,3$"},
        {"empty int list", MPT_INT_LIST, true, std::vector<int>{}, ",", "=$"},
        {"named empty list", MPT_INT_LIST, false, std::vector<int>{}, ",", "s=__U.U__"},
        {"hex items", MPT_INT_LIST_HEX_ITEMS, true, std::vector<int>{12, 7}, MSG_DEL, "3132__P.P__37$"},
        {"string list in hex", MPT_STRING_LIST_HEX, true, std::vector<std::string>{"ab", "c"}, ",", "6162,63$"},
        {"string list with separator 1 as list separator", MPT_STRING_LIST, true,
         std::vector<std::string>{"a", "b"}, MSG_DEL, "a__P.P__b$"},
        {"empty string list", MPT_STRING_LIST, true, std::vector<std::string>{}, MSG_DEL, "=$"},
        {"int list joined then hex", MPT_INT_LIST_HEX, true, std::vector<int>{12, 7}, MSG_DEL, "3132a737$"},
        {"empty hex int list", MPT_INT_LIST_HEX, true, std::vector<int>{}, MSG_DEL, "=$"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        message_serializer out = standard(row.positional ? 1 : 0, true);
        declare(out, row.kind, row.positional ? 0 : named, "s", row.value, row.list_separator);
        EXPECT_EQ(out.Encode("", false), row.body);

        message_serializer fresh = standard(row.positional ? 1 : 0, true);
        // Declared with another value of the same alternative, then decoded.
        value_type blank = row.value;
        // Clears the value but keeps its type, so a correct result below has to come from the
        // decoded text and not from the declaration.
        std::visit([](auto& v) { v = {}; }, blank);
        declare(fresh, row.kind, row.positional ? 0 : named, "s", blank, row.list_separator);
        fresh.Decode(row.body, "");
        std::visit(
            [&](const auto& v) {
                using T = std::decay_t<decltype(v)>;
                const std::string field = "s";
                orv_property<T> read;
                // Binding ties the property to the field by name, and the comparison then goes
                // through the same typed access that message classes use.
                orv::fields::bind(read, fresh, field);
                EXPECT_TRUE(read() == v);
            },
            row.value);
    }
}

TEST(MessageSerializer, NamedPairsFollowTheByteOrderOfTheirNames)
{
    message_serializer s = standard(3, true);
    declare(s, MPT_INT, 0, "a", 5);
    declare(s, MPT_INT, 1, "b", -1);
    declare(s, MPT_STRING, 2, "c", std::string("a$b"));
    // vid is declared before tid on purpose, so that name order and declaration order differ.
    declare(s, MPT_INT, named, "vid", -1);
    declare(s, MPT_INT, named, "tid", 7);
    EXPECT_EQ(s.Encode("", false), "5$-1$a__S.S__b$tid=7?vid=-1");
    // With true the pairs follow declaration order; with false they are sorted by name.
    EXPECT_EQ(s.Encode("", true), "5$-1$a__S.S__b$vid=-1?tid=7");
    // A custom separator replaces "$" between elements, but a "$" inside a value is still escaped.
    EXPECT_EQ(s.Encode("#", false), "5#-1#a__S.S__b#tid=7?vid=-1");

    message_serializer back = standard(3, true);
    declare(back, MPT_INT, 0, "a", 0);
    declare(back, MPT_INT, 1, "b", 0);
    declare(back, MPT_STRING, 2, "c", std::string());
    declare(back, MPT_INT, named, "vid", 0);
    declare(back, MPT_INT, named, "tid", 0);
    back.Decode("5$-1$a__S.S__b$tid=7?vid=-1", "");
    EXPECT_EQ(back.GetInt("a"), 5);
    EXPECT_EQ(back.GetInt("b"), -1);
    EXPECT_EQ(back.GetString("c"), "a$b");
    EXPECT_EQ(back.GetInt("tid"), 7);
    EXPECT_EQ(back.GetInt("vid"), -1);
}

TEST(OrvAlgorithm, JoinAndSplit)
{
    using V = std::vector<std::string>;
    EXPECT_EQ(orv_algorithm::join({}, "$"), "");
    EXPECT_EQ(orv_algorithm::join({"a", "", "b"}, "__"), "a____b");
    struct Row {
        const char* text;
        const char* separator;
        V pieces;
    } rows[] = {
        {"", "$", {}},
        {"a$$b$", "$", {"a", "", "b", ""}},
        {"$", "$", {"", ""}},
        {"a::b", "::", {"a", "b"}},
        {"abc", "", {"a", "b", "c"}},
    };
    for (const Row& row : rows) {
        // split appends to its output, so the entry already there has to survive.
        V out{"kept"};
        orv_algorithm::split(out, row.text, row.separator);
        V expected{"kept"};
        expected.insert(expected.end(), row.pieces.begin(), row.pieces.end());
        EXPECT_EQ(out, expected) << row.text;
    }
}

// Three positional and two named fields shared by the decoding tests. The named ones start with
// recognisable values, which makes it visible when a decode leaves them alone.
struct DecodeFixture : ::testing::Test {
    message_serializer s = standard(3, true);
    void SetUp() override
    {
        declare(s, MPT_INT, 0, "a", 0);
        declare(s, MPT_INT, 1, "b", 0);
        declare(s, MPT_STRING, 2, "c", std::string());
        declare(s, MPT_STRING, named, "tid", std::string("old"));
        declare(s, MPT_INT, named, "vid", 9);
    }
};

TEST_F(DecodeFixture, NamedPartForms)
{
    struct Row {
        const char* body;
        const char* tid;
        int vid;
    } rows[] = {
        {"5$-1$x$", "old", 9},            // empty named part: named fields keep their values
        {"5$-1$x$--", "old", 9},          // "--": no named value follows
        {"5$-1$x$tid==", "=", 9},         // a value of "=" itself
        {"5$-1$x$tid==x", "=", 9},        // whatever follows the "=="
        {"5$-1$x$foo=1", "old", 9},       // undeclared names are skipped
        {"5$-1$x$a=7", "old", 9},         // so are positional names
        {"5$-1$x$vid=3??tid=q", "q", 3},  // empty pairs are skipped
        {"5$-1$x$tid=1?tid=2", "2", 9},   // the later of two pairs wins
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.body);
        // Decode changes only the named fields present in the text, so values from the previous
        // row would otherwise carry over.
        s.Set("tid", std::string("old"));
        s.Set("vid", 9);
        s.Decode(row.body, "");
        EXPECT_EQ(s.GetInt("a"), 5);
        EXPECT_EQ(s.GetInt("b"), -1);
        EXPECT_EQ(s.GetString("c"), "x");
        EXPECT_EQ(s.GetString("tid"), row.tid);
        EXPECT_EQ(s.GetInt("vid"), row.vid);
    }
}

TEST_F(DecodeFixture, RefusedTexts)
{
    // Three positional fields plus the named part make four elements, so bodies with three or five
    // are refused. A pair needs exactly one "=", apart from the accepted "==" form; "tid===" is
    // not covered by that exception.
    struct Row {
        const char* body;
        const char* error;
    } rows[] = {
        {"5$-1$x", "The number of parameters is not correct"},
        {"5$-1$x$y$z", "The number of parameters is not correct"},
        {"", "The number of parameters is not correct"},
        {"5$-1$x$tid=a=b", "Extended parameter wrong format"},
        {"5$-1$x$tid", "Extended parameter wrong format"},
        {"5$-1$x$tid===", "Extended parameter wrong format"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.body);
        expect_orv_exception([&] { s.Decode(row.body, ""); }, row.error, 4);
    }
}

TEST_F(DecodeFixture, CountIsCheckedBeforeAnyValueChanges)
{
    s.Set("a", 1);
    // Two elements arrive where four are needed. The count is compared first, so a keeps 1 and
    // does not become 7.
    EXPECT_THROW(s.Decode("7$8", ""), orv_exception);
    EXPECT_EQ(s.GetInt("a"), 1);
}

TEST_F(DecodeFixture, FailedNumberLeavesEarlierFieldsDecoded)
{
    // Fields are stored one by one: a becomes 4, b fails on "x", and c is not reached. A failed
    // decode can therefore leave a mixture of new and old values.
    EXPECT_THROW(s.Decode("4$x$y$", ""), std::invalid_argument);
    EXPECT_EQ(s.GetInt("a"), 4);
    EXPECT_EQ(s.GetString("c"), "");
}

TEST(MessageSerializer, NumberElementsUseTheStandardConversions)
{
    // Without named fields there is no extra element, so two fields mean exactly two elements.
    message_serializer s = standard(2, false);
    declare(s, MPT_INT, 0, "n", 0);
    declare(s, MPT_BOOL, 1, "f", false);

    // Leading blanks and trailing letters around a number are tolerated. Flags are read as numbers
    // and are true when above zero, so 2 is true and -1 is false, while the word "true" is
    // refused.
    s.Decode(" 12abc$2", "");
    EXPECT_EQ(s.GetInt("n"), 12);
    EXPECT_TRUE(s.GetBool("f"));
    s.Decode("+3$-1", "");
    EXPECT_EQ(s.GetInt("n"), 3);
    EXPECT_FALSE(s.GetBool("f"));

    EXPECT_THROW(s.Decode("$1", ""), std::invalid_argument);
    EXPECT_THROW(s.Decode("1$true", ""), std::invalid_argument);
    // The number does not fit an int; the error of the standard conversion passes through and is
    // not wrapped in orv_exception.
    EXPECT_THROW(s.Decode("99999999999$1", ""), std::out_of_range);
}

TEST(MessageSerializer, EscapesAreUndoneOnePassPerTokenInOrder)
{
    message_serializer s = standard(1, true);
    declare(s, MPT_STRING, 0, "p", std::string());
    declare(s, MPT_STRING, named, "n", std::string());
    // In the second row the two tokens overlap by two underscores. The pass for "$" runs first and
    // takes __S.S__, leaving "__P.P$", in which the pass for 0xA7 no longer finds a complete
    // token.
    struct Row {
        const char* body;
        const char* positional;
        const char* named;
    } rows[] = {
        {"__S.S__$n=__S.S__", "$", "$"},                           // a value holding a token comes back as the separator
        {"__P.P__S.S__$", "__P.P$", ""},                           // "$" is restored before 0xA7
        {"__A.A____U.U__$n=__A.A____U.U__", "__A.A____U.U__", "?="},  // positional values keep ? and = tokens
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.body);
        // The second row has an empty named part, which would leave the "$" decoded by the first
        // row in place.
        s.Set("n", std::string());
        s.Decode(row.body, "");
        EXPECT_EQ(s.GetString("p"), row.positional);
        EXPECT_EQ(s.GetString("n"), row.named);
    }
}

TEST(MessageSerializer, BodiesWithoutPositionalElements)
{
    message_serializer named_only = standard(0, true);
    declare(named_only, MPT_INT, named, "x", 1);
    declare(named_only, MPT_STRING, named, "y", std::string("$"));
    EXPECT_EQ(named_only.Encode("", false), "x=1?y=__S.S__");
    // With no positional fields the text is not split at "$", so an unescaped one is taken as
    // data.
    named_only.Decode("y=a$b", "");  // the whole text is the named part
    EXPECT_EQ(named_only.GetString("y"), "a$b");
    // An empty body is valid here and leaves x at 1.
    named_only.Decode("", "");
    EXPECT_EQ(named_only.GetInt("x"), 1);
    expect_orv_exception([&] { named_only.Decode("x=1", "#"); },
                         "Custom positional separator with 0 positional parameters", 4);

    // With neither kind of field, encoding gives empty text, yet decoding that same text is
    // refused.
    message_serializer nothing = standard(0, false);
    EXPECT_EQ(nothing.Encode("", false), "");
    expect_orv_exception([&] { nothing.Decode("", ""); }, "The number of parameters is not correct", 4);

    message_serializer two = standard(2, false);
    declare(two, MPT_INT, 0, "a", 1);
    declare(two, MPT_INT, 1, "b", 2);
    expect_orv_exception([&] { two.Decode("", ""); }, "The number of parameters is not correct", 4);
}

TEST(MessageSerializer, DeclarationsAreCheckedBeforeRegistration)
{
    // Eleven positions are numbered 0 to 10, so index 10 is the last one accepted.
    message_serializer s = standard(11, false);
    declare(s, MPT_INT, 10, "last", 0);
    expect_orv_exception([&] { declare(s, MPT_INT, 11, "beyond", 0); }, "Bad positional parameter [beyond]", 2);
    expect_orv_exception([&] { declare(s, MPT_INT, named, "n", 0); }, "Extended parameters not allowed", 2);
    // The refused declarations must leave no trace. Their constructors throw, and C++ then
    // releases the memory obtained by new.
    EXPECT_EQ(s.parameter_count(), 1u);
    EXPECT_TRUE(s.extended_order().empty());

    message_serializer t = standard(1, true);
    declare(t, MPT_INT, 0, "x", 0);
    // Positional and named fields share one set of names, so x cannot be used for both.
    expect_orv_exception([&] { declare(t, MPT_STRING, named, "x", std::string()); },
                         "Bad parameter declaration: duplicated [x]", 2);
    message_serializer none = standard(0, true);
    expect_orv_exception([&] { declare(none, MPT_INT, 0, "p", 0); }, "Bad positional parameter [p]", 2);
}

TEST(MessageSerializer, SharedPositionalIndexKeepsTheFirstField)
{
    message_serializer s = standard(1, false);
    declare(s, MPT_INT, 0, "zfirst", 1);
    // This name sorts before zfirst, which shows that declaration order decides who keeps the
    // position. Both fields stay registered by name, but just the first is encoded.
    declare(s, MPT_INT, 0, "asecond", 2);
    EXPECT_EQ(s.parameter_count(), 2u);
    EXPECT_EQ(s.Encode("", false), "1");
    // A copy rebuilt in name order would pick asecond and encode 2.
    const message_serializer copy = s;  // the copy encodes the same field
    EXPECT_EQ(copy.Encode("", false), "1");
}

TEST(MessageSerializer, MissingPositionalFieldFailsBothWays)
{
    message_serializer s = standard(2, false);
    // Position 0 is left undeclared. The gap is noticed when encoding or decoding, not on
    // declaration, and the code tells them apart: 3 for Encode, 4 for decoding.
    declare(s, MPT_INT, 1, "b", 0);
    expect_orv_exception([&] { s.Encode("", false); }, "Some positional parameter is missing", 3);
    expect_orv_exception([&] { s.Decode("1$2", ""); }, "Some positional parameter is missing", 4);
    expect_orv_exception([&] { s.DecodePositionalParameter(0, "1"); }, "Some positional parameter is missing", 4);
    // Decoding stops at the gap in position 0, before the second element could set b to 2.
    EXPECT_EQ(s.GetInt("b"), 0);
}

TEST(MessageSerializer, AccessByUndeclaredNameFails)
{
    message_serializer s = standard(1, false);
    declare(s, MPT_INT, 0, "a", 0);
    // The plain lookup reports an unknown name with a null pointer, whereas typed access by name
    // throws with code 5.
    EXPECT_EQ(s.GetParamByName("zz"), nullptr);
    expect_orv_exception([&] { s.GetInt("zz"); }, "Wrong parameter [zz]", 5);
    expect_orv_exception([&] { s.Set("zz", 1); }, "Wrong parameter [zz]", 5);
    expect_orv_exception([&] { s.GetStringList("zz"); }, "Wrong parameter [zz]", 5);
    // A known name read as the wrong type is a different error, raised by the variant itself.
    EXPECT_THROW(s.GetString("a"), std::bad_variant_access);
}

TEST(MessageSerializer, NamedFieldsAreNumberedInDeclarationOrderAndCopiesKeepIt)
{
    message_serializer s = standard(0, true);
    declare(s, MPT_INT, named, "m", 1);
    declare(s, MPT_INT, named, "b", 2);
    declare(s, MPT_INT, named, "x", 3);
    // Indexes record the order of declaration, while extended_names lists the fields in byte
    // order. Encode needs both, one for each of its two orders.
    EXPECT_EQ(s.GetParamByName("m")->Index(), 0u);
    EXPECT_EQ(s.GetParamByName("b")->Index(), 1u);
    EXPECT_EQ(s.GetParamByName("x")->Index(), 2u);
    EXPECT_EQ(s.extended_names(), (std::vector<std::string>{"b", "m", "x"}));

    message_serializer copy = s;
    EXPECT_EQ(copy.GetParamByName("m")->Index(), 0u);
    EXPECT_EQ(copy.GetParamByName("x")->Index(), 2u);
    // The copy must take over the indexes; numbering the fields again in name order would put b
    // first.
    EXPECT_EQ(copy.Encode("", true), "m=1?b=2?x=3");

    copy.Set("b", 5);  // copies are deep
    EXPECT_EQ(s.GetInt("b"), 2);
    s = copy;
    EXPECT_EQ(s.GetInt("b"), 5);
    message_serializer& same = s;
    // Assigning a serializer to itself must not discard its fields before they are copied.
    s = same;
    EXPECT_EQ(s.Encode("", false), "b=5?m=1?x=3");
}

// A message class written the way the message layer writes them: a table of
// fields expanded by one mechanism.
#define TMessageSample_FIELDS(POS, NAMED)                  \
    POS(SourceIP,   0, MPT_STRING,      "0.0.0.0")         \
    POS(BasePort,   1, MPT_INT,         60000)             \
    POS(RecList,    2, MPT_STRING_LIST, MSG_DEL, {})       \
    NAMED(ClientType,  MPT_INT,         1)

// The table is used twice, once for the class and once for its definitions, so fields are added in
// one place. The count 3 has to match the POS rows, numbered from 0: a higher index is refused,
// and an unfilled position makes encoding fail.
ORV_MESSAGE_CLASS(TMessageSample, 0, 3, true, TMessageSample_FIELDS)
ORV_DEFINE_MESSAGE_FIELDS(TMessageSample, TMessageSample_FIELDS)

TEST(MessageClass, TableDeclaresFieldsAndBindsProperties)
{
    TMessageSample m;
    // RecList starts as an empty list and is therefore written as "=".
    EXPECT_EQ(m.Encode(), "0.0.0.0$60000$=$ClientType=1");
    m.SourceIP = "10.0.0.1";
    m.RecList = {"a", "b"};
    m.ClientType = 4;
    EXPECT_EQ(m.Encode(), "10.0.0.1$60000$a__P.P__b$ClientType=4");

    TMessageSample copy(m);
    // The copy's properties must refer to its own fields. If they still pointed at m, this write
    // would change m.
    copy.BasePort = 1;
    EXPECT_EQ(m.BasePort(), 60000);
    EXPECT_EQ(copy.Encode(), "10.0.0.1$1$a__P.P__b$ClientType=4");

    TMessageSample decoded;
    decoded.Decode(copy.Encode());
    EXPECT_EQ(decoded.RecList(), (std::vector<std::string>{"a", "b"}));
    decoded = m;
    EXPECT_EQ(decoded.BasePort(), 60000);
}

// A message class written without the table: the base takes the number of positional fields and
// whether named ones are allowed, and parameters are attached to the inherited serializer. The
// three fields are called a, b and c, and each holds its own name as its value.
class ThreeLetters : public TM2MMessageSpecialized {
public:
    ThreeLetters() : TM2MMessageSpecialized(3, true)
    {
        for (unsigned i = 0; i < 3; ++i)
            new message_parameter(serializer, MPT_STRING, i, std::string(1, static_cast<char>('a' + i)),
                                  std::string(1, static_cast<char>('a' + i)));
    }
};

TEST(MessageClass, EmptyNamedPartStillCountsAsAnElement)
{
    ThreeLetters m;
    EXPECT_EQ(m.Encode(), "a$b$c$");
    // Named fields are allowed but none is declared. The final "$" is required all the same, since
    // this text has three elements where four are expected.
    expect_orv_exception([&] { m.Decode("a$b$c"); }, "The number of parameters is not correct", 4);
}

}  // namespace
