// How long a helper's reply usually takes for the length of its text, so
// that a helper much slower than that (starved, swapped out, stopped now and
// then) can be replaced before every piece of a stream waits seconds for it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace velto::phonemizer {

class reply_pace {
public:
    // Whether a reply to length bytes that took elapsed_ns was slow: more
    // than SLOW_FACTOR times the usual time for its length, and more than
    // SLOW_FLOOR_NS. The replies that were not slow teach the usual time.
    bool slow(size_t length, int64_t elapsed_ns);

    static constexpr int64_t SLOW_FACTOR = 10;
    // Below this no reply counts as slow: a busy machine's scheduling alone,
    // or espeak-ng reading a large dictionary when the voice changes, can
    // take a short text's time many times over.
    static constexpr int64_t SLOW_FLOOR_NS = 250'000'000;

private:
    // Per request and per byte, as espeak-ng takes them on a quiet machine;
    // the per-byte time is learnt.
    static constexpr int64_t REQUEST_NS = 1'000'000;
    std::atomic<int64_t> byte_ns_{10'000};
};

}  // namespace velto::phonemizer
