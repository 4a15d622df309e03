/*
 * Swaps separators inside a value for their tokens. The constructor settles once whether the
 * ordered steps can be folded into a single scan and, if so, fills a byte-indexed table; apply
 * then either scans with that table or runs the replacements in order.
 */
#include "escape_table.h"

#include "orv_algorithm.h"

escape_table::escape_table(std::vector<step> steps)
{
    for (step& s : steps)
        if (!s.first.empty())
            steps_.push_back(std::move(s));
    for (std::size_t i = 0; i < steps_.size() && one_pass_; ++i) {
        // The table keeps index + 1 in eight bits, with 0 for an ordinary byte, so the number of
        // steps has to stay within that range.
        if (steps_[i].first.size() != 1 || steps_.size() >= 255) {
            one_pass_ = false;
            break;
        }
        // A later separator inside this token would be replaced again.
        for (std::size_t j = i + 1; j < steps_.size(); ++j)
            if (steps_[i].second.find(steps_[j].first) != std::string::npos)
                one_pass_ = false;
    }
    if (!one_pass_)
        return;
    // Going from last to first lets the earliest step win when two share a separator, as it would
    // in sequential replacement.
    for (std::size_t i = steps_.size(); i-- > 0;)
        step_of_byte_[static_cast<unsigned char>(steps_[i].first[0])] = static_cast<std::uint8_t>(i + 1);
}

std::string escape_table::apply(std::string value) const
{
    if (!one_pass_) {
        for (const step& s : steps_)
            orv_algorithm::replace_all_in(value, s.first, s.second);
        return value;
    }
    // The exact size comes first so that the second scan can write through a raw pointer: with "$"
    // becoming "__S.S__", "a$b" needs 1 + 7 + 1 = 9 bytes.
    std::size_t size = 0;
    bool any = false;
    for (const char c : value) {
        const std::uint8_t k = step_of_byte_[static_cast<unsigned char>(c)];
        if (k == 0) {
            ++size;
        } else {
            size += steps_[k - 1].second.size();
            any = true;
        }
    }
    if (!any)
        return value;
    std::string out;
    out.resize(size);
    char* to = out.data();
    for (const char c : value) {
        const std::uint8_t k = step_of_byte_[static_cast<unsigned char>(c)];
        if (k == 0) {
            *to++ = c;
        } else {
            const std::string& token = steps_[k - 1].second;
            to = std::copy(token.begin(), token.end(), to);
        }
    }
    return out;
}
