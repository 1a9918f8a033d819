// White space in attribute values, say-as text and lexicon lines, and text
// with it taken off both ends.
#pragma once

#include <string_view>

namespace velto {

constexpr bool is_white_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

constexpr std::string_view trimmed(std::string_view s) {
    while (!s.empty() && is_white_space(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && is_white_space(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

}  // namespace velto
