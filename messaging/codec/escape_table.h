// The escaping of separators inside a value: each separator becomes its
// token.  The steps are applied as if one after another (each sees the
// result of the ones before it); when every separator is one byte and no
// token holds a separator of a later step, that is one pass over the value.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class escape_table {
public:
    using step = std::pair<std::string, std::string>;  // separator, token

    escape_table() = default;
    // Steps with an empty separator are left out.
    explicit escape_table(std::vector<step> steps);

    // The value with every separator replaced by its token.
    std::string apply(std::string value) const;

private:
    std::vector<step> steps_;
    bool one_pass_ = true;
    // For each byte: 0, or 1 + the index of the first step that it is the
    // separator of.
    std::array<std::uint8_t, 256> step_of_byte_{};
};
