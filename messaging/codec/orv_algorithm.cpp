/*
 * Text helpers that scan from left to right and build their results in new strings, so a caller's
 * input changes only through the in-place replacement, which hands its work to the copying one.
 */
#include "orv_algorithm.h"

namespace orv_algorithm {

std::string join(const std::vector<std::string>& items, const std::string_view& separator)
{
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i != 0)
            out.append(separator);
        out.append(items[i]);
    }
    return out;
}

void split(std::vector<std::string>& out, std::string_view text, std::string_view separator)
{
    if (text.empty())
        return;
    if (separator.empty()) {
        for (char c : text)
            out.emplace_back(1, c);
        return;
    }
    std::size_t start = 0;
    for (;;) {
        const std::size_t found = text.find(separator, start);
        if (found == std::string_view::npos) {
            out.emplace_back(text.substr(start));
            return;
        }
        // With "a~b~" and "~" the pieces are "a" and "b"; start then equals the size, 4, where
        // substr is still valid and yields the final empty piece.
        out.emplace_back(text.substr(start, found - start));
        start = found + separator.size();
    }
}

std::string replace_all(std::string_view text, std::string_view search, std::string_view replacement)
{
    if (search.empty())
        return std::string(text);
    std::size_t found = text.find(search);
    if (found == std::string_view::npos)
        return std::string(text);
    std::string out;
    out.reserve(text.size());
    std::size_t start = 0;
    while (found != std::string_view::npos) {
        out.append(text, start, found - start);
        out.append(replacement);
        // Resumes behind the match in the source text, so replacing "a" by "aa" ends.
        start = found + search.size();
        found = text.find(search, start);
    }
    out.append(text, start);
    return out;
}

void replace_all_in(std::string& text, std::string_view search, std::string_view replacement)
{
    // The result is complete before text is assigned, so the views may point into text itself.
    if (!search.empty() && text.find(search) != std::string::npos)
        text = replace_all(text, search, replacement);
}

}  // namespace orv_algorithm
