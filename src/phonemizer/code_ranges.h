// Sets of code points as sorted, inclusive ranges: the character classes of
// the guard and the scripts of the voices.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace velto {

struct code_range {
    int32_t first;
    int32_t last;
};

// Lookups stop at the first range past the code point, so every table of
// ranges must be sorted and free of overlaps.
template <class range>
constexpr bool ascending(std::span<const range> ranges) {
    for (size_t i = 0; i < ranges.size(); ++i) {
        if (ranges[i].first > ranges[i].last || (i > 0 && ranges[i - 1].last >= ranges[i].first)) {
            return false;
        }
    }
    return true;
}

template <class range, size_t N>
constexpr bool ascending(const range (&ranges)[N]) {
    return ascending(std::span<const range>(ranges));
}

constexpr bool in_ranges(std::span<const code_range> ranges, int32_t cp) {
    if (ranges.empty() || cp < ranges.front().first || cp > ranges.back().last) {
        return false;
    }
    for (const code_range &range : ranges) {
        if (cp < range.first) {
            return false;
        }
        if (cp <= range.last) {
            return true;
        }
    }
    return false;
}

}  // namespace velto
