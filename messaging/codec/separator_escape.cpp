/*
 * Replaces separators by tokens with the result that running the steps in order would give. The
 * constructor decides whether a single pass can produce that result and, if so, fills a
 * byte-to-step table and a weight table. measured() then gives the escaped size, write_escaped()
 * fills a buffer of that size, and escaped() combines the two. When one pass is not possible,
 * these methods fall back to in_turn().
 */
#include "separator_escape.h"

#include <algorithm>

#include "orv_algorithm.h"

namespace {

// Below this size the steps one after another cost less than preparing the
// table for a single value.
constexpr std::size_t kOnePassFrom = 64;

// With "$" to "%d" followed by "%" to "%p", a "$" must end as "%pd", which one pass would miss. In
// the reverse order one pass is right, because the "%" step has already run when "%d" appears.
bool one_pass_possible(std::span<const escape_step> steps)
{
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (steps[i].separator.size() > 1)
            return false;
        if (steps[i].separator.empty())
            continue;
        // A later separator inside this token would be replaced again.
        for (std::size_t j = i + 1; j < steps.size(); ++j)
            if (!steps[j].separator.empty() && steps[i].token.find(steps[j].separator) != std::string_view::npos)
                return false;
    }
    return true;
}

// The steps one after another, each over the result of the ones before.
std::string in_turn(std::string value, std::span<const escape_step> steps)
{
    for (const escape_step& s : steps)
        if (!s.separator.empty())
            orv_algorithm::replace_all_in(value, s.separator, s.token);
    return value;
}

}  // namespace

// The step limit keeps i + 1 inside weight_, whose entry 0 stands for plain bytes.
separator_escaper::separator_escaper(std::span<const escape_step> steps)
    : steps_(steps), one_pass_(steps.size() <= kMaxOnePassSteps && one_pass_possible(steps))
{
    if (!one_pass_)
        return;
    // Runs backwards so that, of two steps with the same separator, the first one wins: applied in
    // order, it would leave nothing for the second.
    for (std::size_t i = steps.size(); i-- > 0;)
        if (!steps[i].separator.empty())
            step_of_[static_cast<unsigned char>(steps[i].separator[0])] = static_cast<std::uint8_t>(i + 1);
    weight_[0] = 1;
    for (std::size_t i = 0; i < steps.size(); ++i)
        weight_[i + 1] = (std::uint64_t{1} << 32) | steps[i].token.size();
}

separator_escaper::measure separator_escaper::measured(std::string_view value) const
{
    if (!one_pass_) {
        const std::size_t size = in_turn(std::string(value), steps_).size();
        return {size, false};
    }
    // One load and one add a byte while the sizes fit their 32 bits.
    if (value.size() < (std::size_t{1} << 24)) {
        // The low half adds up bytes and the high half counts separators. "a$b" with a two-byte
        // token for "$" sums to 2^32 + 4: size 4, not plain. Below 2^24 bytes the low half cannot
        // overflow with tokens of up to 256 bytes.
        std::uint64_t sum = 0;
        for (const char c : value)
            sum += weight_[step_of_[static_cast<unsigned char>(c)]];
        return {static_cast<std::size_t>(sum & 0xFFFFFFFFu), (sum >> 32) == 0};
    }
    std::size_t size = 0;
    bool plain = true;
    for (const char c : value) {
        const std::uint8_t k = step_of_[static_cast<unsigned char>(c)];
        size += k == 0 ? 1 : steps_[k - 1].token.size();
        plain = plain && k == 0;
    }
    return {size, plain};
}

char* separator_escaper::write_escaped(char* to, std::string_view value) const
{
    if (!one_pass_) {
        const std::string text = in_turn(std::string(value), steps_);
        return std::copy(text.begin(), text.end(), to);
    }
    // Runs of plain bytes go over in one copy each.
    const char* run = value.data();
    const char* const end = run + value.size();
    for (const char* at = run; at != end; ++at) {
        const std::uint8_t k = step_of_[static_cast<unsigned char>(*at)];
        if (k == 0)
            continue;
        if (at != run)
            to = std::copy(run, at, to);
        const std::string_view token = steps_[k - 1].token;
        to = std::copy(token.begin(), token.end(), to);
        // The next run starts after the separator, which drops that byte. The copy after the loop
        // writes the tail, or the whole value if nothing matched.
        run = at + 1;
    }
    return std::copy(run, end, to);
}

std::string separator_escaper::escaped(std::string value) const
{
    if (!one_pass_)
        return in_turn(std::move(value), steps_);
    const measure m = measured(value);
    if (m.plain)
        return value;
    // The output needs its own buffer, since write_escaped() still reads from value while it
    // writes.
    std::string out(m.size, '\0');
    write_escaped(out.data(), value);
    return out;
}

std::string escape_separators(std::string value, std::span<const escape_step> steps)
{
    if (value.size() < kOnePassFrom)
        return in_turn(std::move(value), steps);
    return separator_escaper(steps).escaped(std::move(value));
}
