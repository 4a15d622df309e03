/*
 * Takes property text apart into keys and values, and values into integers or strings.
 * SetProperties loads a text; each GetNextPair call then cuts one item off its front until a call
 * answers false, so a second walk needs the text loaded again. CheckPair and the value readers are
 * static and independent of that walk: the readers cut a value with split, check the number of
 * pieces and convert numbers with ORV_ReadInt.
 */
#include "ORV_Properties.h"

#include <cctype>
#include <climits>
#include <vector>

int ORV_ReadInt(const char* text)
{
    if (!text)
        return 0;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    while (std::isspace(*p))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    // Accumulate in 64 bits and stop growing once past the 32-bit range.
    long long magnitude = 0;
    constexpr long long kLimit = static_cast<long long>(INT_MAX) + 1;
    for (; std::isdigit(*p); ++p) {
        // The limit is 2147483648, the magnitude of INT_MIN. Later digits are passed over without
        // being added, so the sum stays below 22 billion however long the number is.
        if (magnitude <= kLimit)
            magnitude = magnitude * 10 + (*p - '0');
    }
    if (negative)
        return magnitude >= kLimit ? INT_MIN : static_cast<int>(-magnitude);
    return magnitude > INT_MAX ? INT_MAX : static_cast<int>(magnitude);
}

int CORV_Properties::SetProperties(const char* text)
{
    m_text = text ? text : "";
    // GetNextPair only compares this with kWalkEnded, so 0 reopens a finished walk.
    m_position = 0;
    return 0;
}

bool CORV_Properties::GetNextPair(std::string& key, std::string& value)
{
    if (m_position == kWalkEnded)
        return false;
    const std::size_t separator = m_text.find('?');
    std::string item;
    if (separator == std::string::npos || m_text.empty()) {
        item = m_text;
        m_position = kWalkEnded;
    } else {
        item = m_text.substr(0, separator);
        m_position = separator;
    }
    const std::size_t equals = item.find('=');
    if (item.empty() || equals == std::string::npos) {
        // The text is not advanced: this item stops the walk for good.
        key = item;
        m_position = kWalkEnded;
        return false;
    }
    key = item.substr(0, equals);
    value = item.substr(equals + 1);
    if (m_position != kWalkEnded)
        m_text.erase(0, separator + 1);
    return true;
}

bool CORV_Properties::CheckPair(std::string& pair, std::string& value)
{
    if (pair.empty())
        return true;
    if (pair.find('?') != std::string::npos)
        return false;
    const std::size_t equals = pair.find('=');
    if (equals == std::string::npos)
        return true;
    value = pair.substr(equals + 1);
    pair.erase(equals);
    return true;
}

namespace {

// The pieces are copies, so a reader may overwrite the string that held the value.
std::vector<std::string> Fields(const std::string& value, int maxParts)
{
    std::vector<std::string> parts;
    CORV_Properties::split(value, maxParts, parts, " ");
    return parts;
}

} // namespace

bool CORV_Properties::GetIntFromVal(std::string& value, int& n)
{
    // Asking for two pieces exposes a second field: "7 8" is refused, while an empty value is one
    // empty piece and reads as 0.
    const auto parts = Fields(value, 2);
    if (parts.size() != 1)
        return false;
    n = ORV_ReadInt(parts[0]);
    return true;
}

bool CORV_Properties::Get2IntFromVal(std::string& value, int& a, int& b)
{
    const auto parts = Fields(value, 2);
    if (parts.size() != 2)
        return false;
    a = ORV_ReadInt(parts[0]);
    b = ORV_ReadInt(parts[1]);
    return true;
}

bool CORV_Properties::GetStrIntFromVal(std::string& value, std::string& s, int& n)
{
    const auto parts = Fields(value, 2);
    if (parts.size() != 2)
        return false;
    s = parts[0];
    n = ORV_ReadInt(parts[1]);
    return true;
}

bool CORV_Properties::Get4StrFromVal(std::string& value, std::string& s1, std::string& s2,
                                     std::string& s3, std::string& s4)
{
    // Two blanks in a row enclose an empty piece: "a  b c" gives "a", "", "b" and "c", and is
    // accepted with s2 empty.
    const auto parts = Fields(value, 4);
    if (parts.size() != 4)
        return false;
    s1 = parts[0];
    s2 = parts[1];
    s3 = parts[2];
    s4 = parts[3];
    return true;
}
