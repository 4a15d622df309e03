/*
 * Checks the parsing of property text, in which items of the form key=value are separated by
 * question marks. A walk is started with SetProperties and advanced with GetNextPair until that
 * answers false. The static helpers work on single items and values: CheckPair separates key from
 * value, split cuts a value into fields, and the typed readers turn the fields into numbers or
 * strings. Preset values in the output variables show what a failed call leaves alone.
 */
#include "ORV_Properties.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <utility>
#include <vector>

namespace {

struct Walk {
    std::vector<std::pair<std::string, std::string>> pairs; // delivered items
    std::string lastKey;                                    // key after the final false
};

Walk WalkOf(const char* text)
{
    CORV_Properties properties;
    properties.SetProperties(text);
    Walk walk;
    // The preset shows whether the final false call writes the key: for empty text it becomes
    // empty, while after "a=1?b=2" the last key "b" remains.
    std::string key = "<untouched>";
    std::string value = "<untouched>";
    while (properties.GetNextPair(key, value))
        walk.pairs.emplace_back(key, value);
    walk.lastKey = key;
    return walk;
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

} // namespace

TEST(CORV_Properties, WalkDeliversItemsUntilTheEndOrAnItemWithoutEquals)
{
    // In "a=1?junk?b=2" the first call delivers a=1. The second puts "junk" into the key, finds no
    // = and answers false, so the loop never reaches b=2. A lone = is enough to deliver an item,
    // even with an empty key or value.
    struct Case {
        const char* text;
        Pairs pairs;
        std::string lastKey;
        const char* why;
    } cases[] = {
        {"a=1?b=2", {{"a", "1"}, {"b", "2"}}, "b", "last call leaves the previous key"},
        {"a=1?", {{"a", "1"}}, "", "trailing separator: an empty item ends the walk"},
        {"a=1??b=2", {{"a", "1"}}, "", "an empty item stops the walk for good"},
        {"a=1?junk?b=2", {{"a", "1"}}, "junk", "an item without = stops the walk"},
        {"", {}, "", "empty text"},
        {"=5", {{"", "5"}}, "", "empty key"},
        {"k=", {{"k", ""}}, "k", "empty value"},
        {"k=a=b", {{"k", "a=b"}}, "k", "value keeps further ="},
        {" k = v ", {{" k ", " v "}}, " k ", "no white space is removed"},
    };
    for (const auto& c : cases) {
        const Walk walk = WalkOf(c.text);
        EXPECT_EQ(walk.pairs, c.pairs) << c.why;
        EXPECT_EQ(walk.lastKey, c.lastKey) << c.why;
    }
}

TEST(CORV_Properties, NewTextStartsAnotherWalk)
{
    CORV_Properties properties;
    std::string key, value;
    properties.SetProperties("a=1?b=2");
    ASSERT_TRUE(properties.GetNextPair(key, value));
    // Setting new text in mid-walk discards the unread b=2 and starts at the first new item.
    properties.SetProperties("c=3");
    ASSERT_TRUE(properties.GetNextPair(key, value));
    EXPECT_EQ(key, "c");
    EXPECT_FALSE(properties.GetNextPair(key, value));
}

TEST(CORV_Properties, CheckPairSplitsOneItem)
{
    // The first argument is both input and output: it enters as the whole item and leaves as the
    // key. Only a ? inside the item is refused. An item without = is accepted here, unlike in the
    // walk, and leaves the value as it was.
    struct Case {
        const char* pair;
        bool accepted;
        const char* key;
        const char* value;
    } cases[] = {
        {"", true, "", "old"},
        {"a=1?b", false, "a=1?b", "old"},
        {"key", true, "key", "old"},
        {"key=v=w", true, "key", "v=w"},
    };
    for (const auto& c : cases) {
        std::string pair = c.pair;
        std::string value = "old";
        EXPECT_EQ(CORV_Properties::CheckPair(pair, value), c.accepted) << c.pair;
        EXPECT_EQ(pair, c.key) << c.pair;
        EXPECT_EQ(value, c.value) << c.pair;
    }
}

TEST(CORV_Properties, SplitCutsAtDelimitersUpToTheLimit)
{
    // The last permitted part takes the uncut rest: "a b c d e" with a limit of 4 ends in "d e".
    // Adjacent or trailing delimiters produce empty parts.
    struct Case {
        std::string text;
        int maxParts;
        std::vector<std::string> parts;
    } cases[] = {
        {"", 4, {""}},
        {"abc", 4, {"abc"}},
        {"a b", 1, {"a b"}},
        {"a  b", 4, {"a", "", "b"}},
        {"a b ", 4, {"a", "b", ""}},
        {"a b c d e", 4, {"a", "b", "c", "d e"}},
        {"3 10 7", 2, {"3", "10 7"}},
    };
    for (const auto& c : cases) {
        // The element already present must survive, since split appends to the vector; it is
        // removed again before the comparison.
        std::vector<std::string> parts{"kept"};
        CORV_Properties::split(c.text, c.maxParts, parts, " ");
        parts.erase(parts.begin());
        EXPECT_EQ(parts, c.parts) << '"' << c.text << '"';
    }
}

TEST(CORV_Properties, ValueReadersAcceptOnlyTheirFieldCount)
{
    int n = -9;
    std::string v = "";
    // An empty value still counts as one field and reads as 0.
    EXPECT_TRUE(CORV_Properties::GetIntFromVal(v, n));
    EXPECT_EQ(n, 0);
    v = "12ab";
    EXPECT_TRUE(CORV_Properties::GetIntFromVal(v, n));
    EXPECT_EQ(n, 12);
    v = "5 ";
    n = -9;
    EXPECT_FALSE(CORV_Properties::GetIntFromVal(v, n)) << "a trailing blank makes two fields";
    EXPECT_EQ(n, -9);

    int a = -9, b = -9;
    v = "3 10 7";
    EXPECT_TRUE(CORV_Properties::Get2IntFromVal(v, a, b));
    EXPECT_EQ(a, 3);
    EXPECT_EQ(b, 10);
    // With two fields at most, "4  8" splits into "4" and " 8", and the number reader skips the
    // blank. In the same way "3 10 7" above gives "10 7", which reads as 10.
    v = "4  8";
    EXPECT_TRUE(CORV_Properties::Get2IntFromVal(v, a, b)) << "the extra blank is skipped as white space";
    EXPECT_EQ(b, 8);
    a = b = -9;
    v = "4";
    EXPECT_FALSE(CORV_Properties::Get2IntFromVal(v, a, b));
    EXPECT_EQ(a, -9);

    std::string value = "level 5";
    int level = 0;
    // The same string serves as input and output, so the reader must have split the value before
    // it writes the name back.
    EXPECT_TRUE(CORV_Properties::GetStrIntFromVal(value, value, level)) << "output may be the input";
    EXPECT_EQ(value, "level");
    EXPECT_EQ(level, 5);

    std::string s1, s2, s3, s4;
    v = "a b c d e";
    EXPECT_TRUE(CORV_Properties::Get4StrFromVal(v, s1, s2, s3, s4));
    EXPECT_EQ(s4, "d e");
    v = "a b c";
    // The preset shows that too few fields leave the outputs unwritten.
    s1 = "x";
    EXPECT_FALSE(CORV_Properties::Get4StrFromVal(v, s1, s2, s3, s4));
    EXPECT_EQ(s1, "x");
}

TEST(CORV_Properties, NumbersFollowLeadingIntegerRulesWithin32Bits)
{
    // Reading skips leading blanks, takes a sign and stops at the first non-digit; text without
    // digits gives 0. Values outside the int range are held at its ends, even the twenty-digit one
    // that would not fit 64 bits.
    struct Case {
        const char* text;
        int n;
    } cases[] = {
        {"12ab", 12},        {"ab", 0},          {"  -7", -7},          {"+3", 3},
        {"2147483647", INT_MAX}, {"2147483648", INT_MAX}, {"99999999999999999999", INT_MAX},
        {"-2147483648", INT_MIN}, {"-99999999999", INT_MIN}, {"", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ORV_ReadInt(c.text), c.n) << c.text;
}
