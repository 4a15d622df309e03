#include "separator_escape.h"

#include <algorithm>

#include "orv_algorithm.h"

namespace {

// Below this size the steps one after another cost less than preparing the
// table for a single value.
constexpr std::size_t kOnePassFrom = 64;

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
    return steps.size() < 255;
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

separator_escaper::separator_escaper(std::span<const escape_step> steps)
    : steps_(steps), one_pass_(one_pass_possible(steps))
{
    if (!one_pass_)
        return;
    for (std::size_t i = steps.size(); i-- > 0;)
        if (!steps[i].separator.empty())
            step_of_[static_cast<unsigned char>(steps[i].separator[0])] = static_cast<std::uint8_t>(i + 1);
}

std::size_t separator_escaper::escaped_size(std::string_view value) const
{
    if (!one_pass_)
        return in_turn(std::string(value), steps_).size();
    std::size_t size = 0;
    for (const char c : value) {
        const std::uint8_t k = step_of_[static_cast<unsigned char>(c)];
        size += k == 0 ? 1 : steps_[k - 1].token.size();
    }
    return size;
}

char* separator_escaper::write_escaped(char* to, std::string_view value) const
{
    if (!one_pass_) {
        const std::string text = in_turn(std::string(value), steps_);
        return std::copy(text.begin(), text.end(), to);
    }
    for (const char c : value) {
        const std::uint8_t k = step_of_[static_cast<unsigned char>(c)];
        if (k == 0) {
            *to++ = c;
        } else {
            const std::string_view token = steps_[k - 1].token;
            to = std::copy(token.begin(), token.end(), to);
        }
    }
    return to;
}

std::string separator_escaper::escaped(std::string value) const
{
    if (!one_pass_)
        return in_turn(std::move(value), steps_);
    const bool any = std::any_of(value.begin(), value.end(),
                                 [this](char c) { return step_of_[static_cast<unsigned char>(c)] != 0; });
    if (!any)
        return value;
    std::string out(escaped_size(value), '\0');
    write_escaped(out.data(), value);
    return out;
}

std::string escape_separators(std::string value, std::span<const escape_step> steps)
{
    if (value.size() < kOnePassFrom)
        return in_turn(std::move(value), steps);
    return separator_escaper(steps).escaped(std::move(value));
}
