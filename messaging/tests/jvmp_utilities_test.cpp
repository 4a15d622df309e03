/*
 * Pins down the edge cases of the free helper functions for numbers, text, searching, random
 * values and splitting. The helpers are called independently of one another, so the tests need no
 * fixture and no order. Several cases fix a fallback result, such as 0 or npos, where the standard
 * library would throw or answer differently.
 */
#include "jvmp_utilities.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

namespace {

TEST(Utilities, NumbersToAndFromText)
{
    // Parsing takes the leading number and ignores what follows. Text without a number, or a
    // number too large for the type, gives 0 and is not clamped.
    EXPECT_EQ(StrToInt("12abc"), 12);
    EXPECT_EQ(StrToInt("  -7"), -7);
    EXPECT_EQ(StrToInt("abc"), 0);
    EXPECT_EQ(StrToInt("99999999999"), 0);
    EXPECT_EQ(StrToInt64("99999999999"), 99999999999LL);
    EXPECT_EQ(StrToInt64("999999999999999999999"), 0);
    EXPECT_EQ(IntToStr(-2147483647 - 1), "-2147483648");
    EXPECT_EQ(IntToStr64(-9000000000LL), "-9000000000");
    EXPECT_EQ(LongToStr(42L), "42");
    EXPECT_EQ(FloatToStr(1.5f), "1.5");
    EXPECT_EQ(FloatToStr(1e7f), "1e+07");
    EXPECT_EQ(FloatToStr(0.0001f), "0.0001");
    EXPECT_EQ(IntToHex(255, 0), "ff");
    EXPECT_EQ(IntToHex(10, 4), "000a");
    // The width is a minimum: shorter numbers are padded with zeros, and longer ones are not cut.
    // A negative int shows its 32-bit pattern.
    EXPECT_EQ(IntToHex(-1, 2), "ffffffff");
}

TEST(Utilities, TextHelpers)
{
    // Positions count from 0. A start equal to the size gives an empty text, and one past that
    // throws.
    EXPECT_EQ(copy("abc", 3, 5), "");
    EXPECT_THROW(copy("abc", 4, 1), std::out_of_range);
    EXPECT_EQ(copy("abcdef", 2, 3), "cde");
    EXPECT_EQ(LeftStr("abc", 10), "abc");
    EXPECT_EQ(LeftStr("abc", 2), "ab");
    EXPECT_EQ(LowerCase("AbC1"), "abc1");
    EXPECT_EQ(UpperCase("AbC1"), "ABC1");
    // Scanning resumes after the inserted text, so the four letters form two matches and the
    // result is not reduced again to "a".
    EXPECT_EQ(replaceAll("aaaa", "aa", "a"), "aa");
    EXPECT_EQ(replaceAll("a.b.c", ".", "::"), "a::b::c");
    EXPECT_EQ(replaceFirst("abcabc", "bc", "X"), "aXabc");
    EXPECT_EQ(replaceFirst("abc", "zz", "X"), "abc");
    EXPECT_EQ(replaceFirst("abc", "", "X"), "Xabc");
    EXPECT_EQ(stringFormat("%s-%03d", "id", 7), "id-007");
    EXPECT_EQ(stringFormat("plain"), "plain");
    EXPECT_TRUE(FileExists("/"));
    EXPECT_FALSE(FileExists("/no/such/path/anywhere"));
}

TEST(Utilities, CaseInsensitiveSearch)
{
    // A start at or beyond the end finds nothing, even for an empty search text, where
    // std::string::find would return 3 for "abc" from 3.
    struct Row {
        const char* text;
        const char* sub;
        int start;
        std::size_t found;
    } rows[] = {
        {"Hello", "LL", 0, 2},
        {"", "", 0, std::string::npos},
        {"abc", "", 1, 1},
        {"abc", "", 3, std::string::npos},
        {"abc", "b", 5, std::string::npos},
        {"abc", "b", -1, std::string::npos},  // a negative start reads nothing outside the text
        {"abc", "b", -1000000, std::string::npos},
        {"aXbx", "X", 2, 3},
        {"abc", "abcd", 0, std::string::npos},
    };
    for (const Row& row : rows)
        EXPECT_EQ(caseInsensitiveFind(row.text, row.sub, row.start), row.found) << row.text << "/" << row.sub;
    EXPECT_EQ(caseInsensitiveFind("Hello", "LL"), 2u);
    EXPECT_TRUE(caseInsensitiveStringCompare("ABC", "abc"));
    EXPECT_FALSE(caseInsensitiveStringCompare("ABC", "abcd"));
}

TEST(Utilities, RandomBelow)
{
    EXPECT_EQ(random_below(1), 0);
    EXPECT_EQ(random_below(0), 0);
    EXPECT_EQ(random_below(-5), 0);
    std::set<int> seen;
    // With evenly spread values, 1000 draws leave practically no chance that one of the four is
    // absent.
    for (int i = 0; i < 1000; ++i) {
        const int r = random_below(4);
        ASSERT_GE(r, 0);
        ASSERT_LT(r, 4);
        seen.insert(r);
    }
    EXPECT_EQ(seen.size(), 4u);
}

TEST(Utilities, SplitAtADelimiter)
{
    using V = std::vector<std::string>;
    // Empty text gives no pieces at all, whereas otherwise n delimiters give n + 1 pieces, empty
    // ones included.
    EXPECT_EQ(orv::system::split("", ','), V{});
    EXPECT_EQ(orv::system::split(",", ','), (V{"", ""}));
    EXPECT_EQ(orv::system::split("a,,b", ','), (V{"a", "", "b"}));
    EXPECT_EQ(orv::system::split("a,b,", ','), (V{"a", "b", ""}));
    EXPECT_EQ(orv::system::split("abc", ','), (V{"abc"}));
}

TEST(Utilities, ExceptionKeepsItsText)
{
    try {
        throw Exception("Proxy mode http not implemented");
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Proxy mode http not implemented");
    }
}

}  // namespace
