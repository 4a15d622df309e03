// The escaping of separators gives the same bytes as replacing each separator
// in turn, in one pass or, where one pass cannot, step by step.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "orv_algorithm.h"
#include "separator_escape.h"

namespace {

std::string in_turn(std::string value, const std::vector<escape_step>& steps)
{
    for (const escape_step& s : steps)
        if (!s.separator.empty())
            orv_algorithm::replace_all_in(value, s.separator, s.token);
    return value;
}

TEST(SeparatorEscape, SameBytesAsReplacingEachSeparatorInTurn)
{
    const std::vector<std::vector<escape_step>> sets = {
        // the body codec's separators and tokens
        {{"$", "__S.S__"}, {"\xA7", "__P.P__"}, {"~", "__Z.Z__"}, {"\xA3", "__E.E__"}, {"?", "__A.A__"},
         {"=", "__U.U__"}},
        // a separator twice: the first step takes it; an empty token; no step
        {{"$", "<1>"}, {"", "x"}, {"$", "<2>"}, {"%", ""}},
        // a token holding a later separator, an earlier one, and a separator
        // longer than one byte: replaced step by step
        {{"a", "b~"}, {"~", "T"}},
        {{"~", "a"}, {"a", "b"}},
        {{"ab", "X"}, {"b", "Y"}},
        // more steps than one pass takes
        {{"$", "1"}, {"\xA7", "22"}, {"~", "333"}, {"\xA3", ""}, {"?", "5"}, {"=", "6"}, {"%", "7"}, {"a", "8"}},
        {},
    };
    std::mt19937 random(7);
    const std::string alphabet = "$\xA7~\xA3?=%abX ";
    for (std::size_t s = 0; s < sets.size(); ++s) {
        for (int n = 0; n < 300; ++n) {
            // Short and long values: the short ones take the steps in turn.
            std::string value(random() % (n % 2 == 0 ? 40 : 400), ' ');
            for (char& c : value)
                c = alphabet[random() % alphabet.size()];
            const std::string expected = in_turn(value, sets[s]);
            EXPECT_EQ(escape_separators(value, sets[s]), expected) << s << " [" << value << "]";
            // What an encoder writes into its output sized beforehand.
            const separator_escaper escaper(sets[s]);
            std::string written(escaper.escaped_size(value), '#');
            EXPECT_EQ(escaper.write_escaped(written.data(), value), written.data() + written.size());
            EXPECT_EQ(written, expected) << s << " [" << value << "]";
        }
    }
}

}  // namespace
