/*
 * Judges a reply slow against a learned time per byte, which slow replies never change.
 */
#include "reply_pace.h"

namespace velto::phonemizer {

bool reply_pace::slow(size_t length, int64_t elapsed_ns) {
    const int64_t bytes = static_cast<int64_t>(length > 0 ? length : 1);
    const int64_t per_byte = byte_ns_.load(std::memory_order_relaxed);
    const int64_t usual = REQUEST_NS + per_byte * bytes;
    // Both limits must be exceeded, so a small usual time alone decides nothing.
    if (elapsed_ns > SLOW_FACTOR * usual && elapsed_ns > SLOW_FLOOR_NS) {
        return true;
    }
    // A short text says little of the time per byte.
    constexpr int64_t LEARN_FROM_BYTES = 64;
    if (bytes >= LEARN_FROM_BYTES) {
        const int64_t seen = elapsed_ns > REQUEST_NS ? (elapsed_ns - REQUEST_NS) / bytes : 0;
        // Moves a sixteenth of the way: 1600 with 3200 seen becomes 1700.
        byte_ns_.store(per_byte + (seen - per_byte) / 16, std::memory_order_relaxed);
    }
    return false;
}

}  // namespace velto::phonemizer
