/*
 * Small free functions that convert between numbers and text, search and compare text without
 * regard to case, and draw random numbers. Apart from the random engine, which belongs to one
 * thread, they keep no state between calls. Replacing all occurrences and splitting are handed to
 * orv_algorithm. Case folding goes byte by byte through the C library, so it does not treat a
 * multi-byte character as a unit.
 */
#include "jvmp_utilities.h"

#include "orv_algorithm.h"

#include <sys/stat.h>

#include <cctype>
#include <locale>
#include <random>
#include <sstream>

int StrToInt(const std::string& text)
{
    try {
        // "12abc" gives 12 and "abc" gives 0, so a caller cannot tell a failed conversion from a
        // real zero.
        return std::stoi(text);
    } catch (const std::logic_error&) {  // invalid_argument, out_of_range
        return 0;
    }
}

long long StrToInt64(const std::string& text)
{
    try {
        return std::stol(text);
    } catch (const std::logic_error&) {
        return 0;
    }
}

std::string IntToStr(int value) { return std::to_string(value); }
std::string IntToStr64(long long value) { return std::to_string(value); }
std::string LongToStr(long value) { return std::to_string(value); }

std::string FloatToStr(float value)
{
    std::ostringstream out;
    // The classic locale fixes the decimal point as "." and leaves out digit grouping, even if the
    // host has changed the global locale.
    out.imbue(std::locale::classic());
    out << value;
    return out.str();
}

std::string IntToHex(int value, int digits)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    if (digits < 1)
        digits = 1;
    // Unsigned, so that the right shift brings in zeros and the loop ends for negative values too:
    // -1 gives "ffffffff".
    auto rest = static_cast<unsigned>(value);
    std::string out;
    // The body runs at least once, so 0 yields "0". For value 26 and 4 digits it puts "a", then
    // "1" in front, and the padding below makes "001a".
    do {
        out.insert(out.begin(), kDigits[rest & 0x0F]);
        rest >>= 4;
    } while (rest != 0);
    if (out.size() < static_cast<std::size_t>(digits))
        out.insert(0, static_cast<std::size_t>(digits) - out.size(), '0');
    return out;
}

bool FileExists(const std::string& path)
{
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0;
}

std::string LowerCase(const std::string& text)
{
    std::string out = text;
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // a plain char above 0x7F can have.
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string UpperCase(const std::string& text)
{
    std::string out = text;
    for (char& c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

std::string LeftStr(const std::string& text, std::size_t count)
{
    // Position 0 is valid even in an empty text, so this substr does not throw out_of_range as
    // copy can.
    return text.substr(0, count);
}

std::string copy(const std::string& text, std::size_t position, std::size_t count)
{
    return text.substr(position, count);
}

std::string replaceAll(const std::string& text, const std::string& search, const std::string& replacement)
{
    return orv_algorithm::replace_all(text, search, replacement);
}

std::string replaceFirst(const std::string& text, const std::string& search, const std::string& replacement)
{
    const std::size_t found = text.find(search);
    if (found == std::string::npos)
        return text;
    std::string out = text;
    out.replace(found, search.size(), replacement);
    return out;
}

namespace {

bool same_folded(char a, char b)
{
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
}

}  // namespace

bool caseInsensitiveStringCompare(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!same_folded(a[i], b[i]))
            return false;
    }
    return true;
}

std::size_t caseInsensitiveFind(const std::string& text, const std::string& sub)
{
    return caseInsensitiveFind(text, sub, 0);
}

std::size_t caseInsensitiveFind(const std::string& text, const std::string& sub, int start)
{
    // This also rejects an empty text, whatever is searched for, since start 0 is then already at
    // its end.
    if (start < 0 || static_cast<std::size_t>(start) >= text.size())
        return std::string::npos;
    // The lengths are added rather than subtracted because text.size() - sub.size() would wrap
    // around for a longer sub. Searching "xAbC" for "bc" fails at 0 and 1 and returns 2.
    for (std::size_t at = static_cast<std::size_t>(start); at + sub.size() <= text.size(); ++at) {
        std::size_t i = 0;
        while (i < sub.size() && same_folded(text[at + i], sub[i]))
            ++i;
        if (i == sub.size())
            return at;
    }
    return std::string::npos;
}

int random_below(int n)
{
    if (n <= 0)
        return 0;
    // The lambda runs on a thread's first call with a positive n; since the engine is not shared,
    // no lock is needed.
    thread_local std::mt19937 engine = [] {
        std::random_device device("/dev/urandom");
        return std::mt19937(device());
    }();
    // Both bounds are inclusive, hence n - 1. The check above keeps the upper bound from falling
    // below 0, which the distribution does not allow.
    std::uniform_int_distribution<int> distribution(0, n - 1);
    return distribution(engine);
}

namespace orv::system {

std::vector<std::string> split(const std::string& text, char delimiter)
{
    std::vector<std::string> items;
    orv_algorithm::split(items, text, std::string_view(&delimiter, 1));
    return items;
}

}  // namespace orv::system
