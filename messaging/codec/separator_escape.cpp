#include "separator_escape.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "orv_algorithm.h"

namespace {

// Below this size the steps one after another cost less than the table.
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

}  // namespace

std::string escape_separators(std::string value, std::span<const escape_step> steps)
{
    if (value.size() < kOnePassFrom || !one_pass_possible(steps)) {
        for (const escape_step& s : steps)
            if (!s.separator.empty())
                orv_algorithm::replace_all_in(value, s.separator, s.token);
        return value;
    }
    // For each byte: 0, or 1 + the index of the first step it separates.
    std::array<std::uint8_t, 256> step_of{};
    for (std::size_t i = steps.size(); i-- > 0;)
        if (!steps[i].separator.empty())
            step_of[static_cast<unsigned char>(steps[i].separator[0])] = static_cast<std::uint8_t>(i + 1);

    std::size_t size = 0;
    bool any = false;
    for (const char c : value) {
        const std::uint8_t k = step_of[static_cast<unsigned char>(c)];
        if (k == 0) {
            ++size;
        } else {
            size += steps[k - 1].token.size();
            any = true;
        }
    }
    if (!any)
        return value;
    std::string out;
    out.resize(size);
    char* to = out.data();
    for (const char c : value) {
        const std::uint8_t k = step_of[static_cast<unsigned char>(c)];
        if (k == 0) {
            *to++ = c;
        } else {
            const std::string_view token = steps[k - 1].token;
            to = std::copy(token.begin(), token.end(), to);
        }
    }
    return out;
}
