// Text helpers of the body codec.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orv_algorithm {

// The items in order with the separator between neighbours; no items give "".
std::string join(const std::vector<std::string>& items, const std::string_view& separator);

// Appends the pieces of `text` between occurrences of `separator`, keeping
// empty pieces: a separator at the end gives a final empty piece, an empty
// text appends nothing and an empty separator cuts the text into single bytes.
void split(std::vector<std::string>& out, std::string_view text, std::string_view separator);

// `text` with every occurrence of `search` replaced, scanning from the left
// and going on after each replacement (text a replacement inserts is never
// searched again).  Builds a new string, so the cost is linear in the text.
// An empty `search` replaces nothing.
std::string replace_all(std::string_view text, std::string_view search, std::string_view replacement);
// The same in place; a text without `search` is left untouched (no copy).
void replace_all_in(std::string& text, std::string_view search, std::string_view replacement);

}  // namespace orv_algorithm
