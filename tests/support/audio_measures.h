// Measures of speech in 16-bit samples, for the tests and the benchmarks
// that check what SSML and the stream's endings do to the audio.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace velto_test {

// The longest run of digital silence between the first and the last sound.
inline size_t inner_silence(const std::vector<int16_t> &s) {
    size_t longest = 0;
    size_t run = 0;
    bool heard = false;
    for (int16_t x : s) {
        if (x == 0) {
            run += heard ? 1 : 0;
            continue;
        }
        longest = std::max(longest, run);
        run = 0;
        heard = true;
    }
    return longest;
}

// Samples from the first to the last one above -50 dBFS.
inline size_t audible_span(const std::vector<int16_t> &s) {
    const auto loud = [](int16_t x) { return std::abs(x) > 104; };
    const auto first = std::find_if(s.begin(), s.end(), loud);
    const auto last = std::find_if(s.rbegin(), s.rend(), loud);
    return first == s.end() ? 0 : static_cast<size_t>((s.rend() - last) - (first - s.begin()));
}

}  // namespace velto_test
