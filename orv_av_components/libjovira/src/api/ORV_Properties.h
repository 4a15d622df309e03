// Property strings: items of a key, "=" and a value joined by "?", and the
// readers that take a value of several blank-separated fields apart.
#pragma once

#include <cstddef>
#include <string>

// Reads a decimal integer by the leading-integer rules (white space skipped,
// optional sign, digits up to the first other byte; no digits reads as 0).
// Numbers past the 32-bit range saturate at its ends instead of wrapping.
int ORV_ReadInt(const char* text);
inline int ORV_ReadInt(const std::string& text) { return ORV_ReadInt(text.c_str()); }

class CORV_Properties {
public:
    CORV_Properties() = default;
    virtual ~CORV_Properties() = default;
    CORV_Properties(const CORV_Properties&) = delete;
    CORV_Properties& operator=(const CORV_Properties&) = delete;

    // Takes a copy of text and begins a new walk over it. text must not be null.
    virtual int SetProperties(const char* text);

    // Delivers the next item. False ends the walk: at the end of the text, or
    // at an empty item or an item without "=" (whose text then lands in key;
    // the items behind it are never delivered).
    bool GetNextPair(std::string& key, std::string& value);

    // Splits one item held in pair into pair (the key) and value. Refuses a
    // pair holding "?"; an empty pair or one without "=" is left as it is.
    static bool CheckPair(std::string& pair, std::string& value);

    // Appends the pieces of text cut at any byte of delimiters; once
    // maxParts - 1 pieces are cut, the rest of the text is the last piece.
    template <class Container>
    static void split(const std::string& text, int maxParts, Container& parts,
                      const std::string& delimiters)
    {
        if (text.empty() || delimiters.empty() || maxParts == 1 ||
            text.find_first_of(delimiters) == std::string::npos) {
            parts.push_back(text);
            return;
        }
        std::size_t start = 0;
        int cut = 0;
        for (;;) {
            if (maxParts > 0 && cut == maxParts - 1) {
                parts.push_back(text.substr(start));
                return;
            }
            const std::size_t end = text.find_first_of(delimiters, start);
            if (end == std::string::npos) {
                parts.push_back(text.substr(start));
                return;
            }
            parts.push_back(text.substr(start, end - start));
            ++cut;
            start = end + 1;
        }
    }

    // Value readers: each accepts only the exact number of blank-separated
    // fields and leaves every output untouched when it refuses. An output may
    // be the very string that holds the value.
    static bool GetIntFromVal(std::string& value, int& n);
    static bool Get2IntFromVal(std::string& value, int& a, int& b);
    static bool GetStrIntFromVal(std::string& value, std::string& s, int& n);
    static bool Get4StrFromVal(std::string& value, std::string& s1, std::string& s2,
                               std::string& s3, std::string& s4);

private:
    static constexpr std::size_t kWalkEnded = static_cast<std::size_t>(-1);

    std::string m_text;
    std::size_t m_position = kWalkEnded;
};
