// The escaping of separators inside a value: each separator becomes its
// token, the steps applied as if one after another (each sees the result of
// the ones before it).  When every separator is one byte and no token holds
// a separator of a later step, that is one pass over the value.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

struct escape_step {
    std::string_view separator;  // empty: no step
    std::string_view token;
};

// One set of steps prepared once for any number of values: the size a value
// takes escaped, and the escaped value appended to a text, so that an
// encoder can size its output once and write every value straight into it.
// The steps must outlive the escaper.
class separator_escaper {
public:
    explicit separator_escaper(std::span<const escape_step> steps);

    struct measure {
        std::size_t size;  // of the escaped value
        bool plain;        // no separator: the value goes as it is
    };
    measure measured(std::string_view value) const;
    std::size_t escaped_size(std::string_view value) const { return measured(value).size; }
    // Writes the escaped value, exactly escaped_size(value) bytes, at `to`;
    // returns the end of what it wrote.
    char* write_escaped(char* to, std::string_view value) const;
    // The value escaped, reusing its storage when it holds no separator.
    std::string escaped(std::string value) const;

private:
    std::span<const escape_step> steps_;
    bool one_pass_;
    // For each byte: 0, or 1 + the index of the first step it separates.
    std::array<std::uint8_t, 256> step_of_{};
    // For each entry of step_of_: what a byte adds to the escaped size in
    // the low 32 bits, and 1 in the high ones for a separator.
    static constexpr std::size_t kMaxOnePassSteps = 7;
    std::array<std::uint64_t, kMaxOnePassSteps + 1> weight_{};
};

// The value with every separator of `steps` replaced by its token.
std::string escape_separators(std::string value, std::span<const escape_step> steps);
