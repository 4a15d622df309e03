// The exception of the message layer: a text and a code naming the stage
// that failed.
#pragma once

#include <exception>
#include <string>

// Codes: 0 transcoding, 2 frame or field declaration, 3 encoding a body,
// 4 decoding a body, 5 access to a field by a name nobody declared.
class orv_exception : public std::exception {
public:
    orv_exception(std::string text, int code) : text_(std::move(text)), code_(code) {}

    const char* what() const noexcept override { return text_.c_str(); }
    int code() const noexcept { return code_; }

private:
    std::string text_;
    int code_;
};
