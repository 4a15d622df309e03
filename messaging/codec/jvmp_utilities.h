// The library's plain exception and its everyday text and number helpers.
// Texts are std::string holding bytes; case folding follows the C locale.
#pragma once

#include <cstddef>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

class Exception : public std::exception {
public:
    explicit Exception(const std::string& message) : message_(message) {}
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

// Decimal text to a number by the standard stoi / stol rules (leading blanks,
// a sign, digits up to the first other byte); 0 when nothing can be read or
// the value does not fit.  Never throws.
int StrToInt(const std::string& text);
long long StrToInt64(const std::string& text);

std::string IntToStr(int value);
std::string IntToStr64(long long value);
std::string LongToStr(long value);
// As a default-formatted output stream writes it: 1.5, 1e+07.
std::string FloatToStr(float value);
// Lowercase hexadecimal digits, most significant first, zero-filled to at
// least `digits` (0 counts as 1); a negative value is written as its 32-bit
// two's complement.
std::string IntToHex(int value, int digits);

// True when the path's file-system status can be read (a file or a folder).
bool FileExists(const std::string& path);
std::string LowerCase(const std::string& text);
std::string UpperCase(const std::string& text);
// The first `count` bytes, or the whole text when it is shorter.
std::string LeftStr(const std::string& text, std::size_t count);
// At most `count` bytes from `position`; throws std::out_of_range when
// `position` is past the end.
std::string copy(const std::string& text, std::size_t position, std::size_t count);

// printf-style formatting into a std::string; throws
// std::runtime_error("stringFormat: encoding error") when the format cannot
// be encoded.
template <class... Args>
std::string stringFormat(std::string format, Args... args)
{
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
    const int length = std::snprintf(nullptr, 0, format.c_str(), args...);
    if (length < 0)
        throw std::runtime_error("stringFormat: encoding error");
    std::string out(static_cast<std::size_t>(length), '\0');
    std::snprintf(out.data(), out.size() + 1, format.c_str(), args...);
#pragma GCC diagnostic pop
    return out;
}

// Every occurrence replaced, going on after each replacement ("aaaa" with
// "aa" replaced by "a" gives "aa"); an empty search replaces nothing.
std::string replaceAll(const std::string& text, const std::string& search, const std::string& replacement);
// Only the first occurrence; an empty search inserts at the start.
std::string replaceFirst(const std::string& text, const std::string& search, const std::string& replacement);

bool caseInsensitiveStringCompare(const std::string& a, const std::string& b);
// Position of the first case-insensitive match of `sub`, or npos (-1).  An
// empty `sub` matches at the start, except at the very end of the text.
std::size_t caseInsensitiveFind(const std::string& text, const std::string& sub);
// The same from `start`; npos for a start outside the text (negative or past
// its end).
std::size_t caseInsensitiveFind(const std::string& text, const std::string& sub, int start);

// Uniform in 0 to n-1 from a per-thread engine seeded once from the system's
// random device; 0 when n is 0 or negative.
int random_below(int n);

namespace orv::system {
// The items between delimiters: "" gives none, "a,,b" gives a, "", b and a
// text ending in the delimiter gives a last empty item.
std::vector<std::string> split(const std::string& text, char delimiter);
}  // namespace orv::system
