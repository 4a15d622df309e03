// The escaping of separators inside a value: each separator becomes its
// token, the steps applied as if one after another (each sees the result of
// the ones before it).  When every separator is one byte and no token holds
// a separator of a later step, that is one pass over the value.
#pragma once

#include <span>
#include <string>
#include <string_view>

struct escape_step {
    std::string_view separator;  // empty: no step
    std::string_view token;
};

// The value with every separator of `steps` replaced by its token.
std::string escape_separators(std::string value, std::span<const escape_step> steps);
