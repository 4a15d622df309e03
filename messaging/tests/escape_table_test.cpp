// The escaping of separators gives the same bytes as replacing each separator
// in turn, in one pass or, where one pass cannot, step by step.
#include <gtest/gtest.h>

#include <random>

#include "escape_table.h"
#include "orv_algorithm.h"

namespace {

std::string in_turn(std::string value, const std::vector<escape_table::step>& steps)
{
    for (const auto& [separator, token] : steps)
        orv_algorithm::replace_all_in(value, separator, token);
    return value;
}

TEST(EscapeTable, SameBytesAsReplacingEachSeparatorInTurn)
{
    const std::vector<std::vector<escape_table::step>> sets = {
        // the body codec's separators and tokens
        {{"$", "__S.S__"}, {"\xA7", "__P.P__"}, {"~", "__Z.Z__"}, {"\xA3", "__E.E__"}, {"?", "__A.A__"},
         {"=", "__U.U__"}},
        // a separator twice: the first step takes it
        {{"$", "<1>"}, {"$", "<2>"}, {"%", ""}},
        // a token holding a later separator, an earlier one, and a separator
        // longer than one byte: replaced step by step
        {{"a", "b~"}, {"~", "T"}},
        {{"~", "a"}, {"a", "b"}},
        {{"ab", "X"}, {"b", "Y"}},
        {},
    };
    std::mt19937 random(7);
    const std::string alphabet = "$\xA7~\xA3?=%abX ";
    for (std::size_t s = 0; s < sets.size(); ++s) {
        const escape_table table(sets[s]);
        for (int n = 0; n < 200; ++n) {
            std::string value(random() % 40, ' ');
            for (char& c : value)
                c = alphabet[random() % alphabet.size()];
            EXPECT_EQ(table.apply(value), in_turn(value, sets[s])) << s << " [" << value << "]";
        }
    }
    EXPECT_EQ(escape_table({{"", "x"}, {"$", "S"}}).apply("a$b"), "aSb");  // an empty separator is no step
}

}  // namespace
