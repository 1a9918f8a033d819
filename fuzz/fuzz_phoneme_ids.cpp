// phonemes_to_ids over a phoneme map and code points built from the input,
// at several capacities. Every capacity must give a prefix of the untruncated
// sequence, never write past its end (the buffers are exactly that large) and
// leave the rest of the buffer alone.

#include <cstdint>
#include <cstring>
#include <vector>

#include "velto.h"

namespace {

// Bytes below 0x80 stand for themselves (the framing symbols among them);
// the others spread over the IPA block and a few keys no map would hold.
int32_t codepoint_of(uint8_t byte) {
    if (byte < 0x80) {
        return byte;
    }
    if (byte < 0xF0) {
        return 0x250 + (byte - 0x80);
    }
    const int32_t odd[] = {-1, 0, 0x10FFFF, 0x110000, INT32_MIN, INT32_MAX, 0x200D, 0xFEFF};
    return odd[byte & 7];
}

class Input {
public:
    Input(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    bool empty() const { return at_ >= size_; }
    uint8_t next() { return at_ < size_ ? data_[at_++] : 0; }

private:
    const uint8_t *data_;
    size_t size_;
    size_t at_ = 0;
};

// Layout: entry count, then per entry a key byte, a count byte and up to 8
// id bytes; the rest is the code point list. Counts outside 0..8 are kept,
// as a host could store them, to check that lookups clamp them.
void build_config(Input &input, model_config *config) {
    std::memset(config, 0, sizeof *config);
    const uint8_t header = input.next();
    const int entries = header & 0x7F;
    for (int i = 0; i < entries && !input.empty(); ++i) {
        phoneme_id_entry &entry = config->phoneme_id_map[i];
        entry.codepoint = codepoint_of(input.next());
        entry.num_ids = static_cast<int32_t>(input.next() % 12) - 1;  // -1 .. 10
        const int stored = entry.num_ids < 0 ? 0 : entry.num_ids > 8 ? 8 : entry.num_ids;
        for (int k = 0; k < stored; ++k) {
            entry.ids[k] = static_cast<int64_t>(input.next()) - 64;
        }
        config->num_phonemes = i + 1;
    }
    if (header & 0x80) {
        config->num_phonemes = INT32_MAX;  // the map still ends at its capacity
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static model_config config;
    Input input(data, size);
    build_config(input, &config);
    std::vector<int32_t> codepoints;
    while (!input.empty()) {
        codepoints.push_back(codepoint_of(input.next()));
    }
    const int num = static_cast<int>(codepoints.size());

    // Start, pad, end and per code point its ids and a pad: never more.
    const int bound = 3 * MAX_IDS_PER_PHONEME + num * 2 * MAX_IDS_PER_PHONEME;
    std::vector<int64_t> full(bound);
    const int full_count = phonemes_to_ids(codepoints.data(), num, &config, full.data(), bound);
    if (full_count < 0 || full_count > bound) {
        __builtin_trap();
    }

    const int capacities[] = {
        -1, 0, 1, 2, 3, 5, 8, 9, 17, full_count - 1, full_count, MAX_SYNTH_SYMBOLS, static_cast<int>(size % 64)};
    constexpr int64_t UNTOUCHED = INT64_MIN + 7;
    for (int max_ids : capacities) {
        const int room = max_ids > 0 ? max_ids : 0;
        std::vector<int64_t> out(room, UNTOUCHED);
        int64_t placeholder = UNTOUCHED;
        int64_t *buffer = room > 0 ? out.data() : &placeholder;
        const int count = phonemes_to_ids(codepoints.data(), num, &config, buffer, max_ids);
        const int expected = full_count < room ? full_count : room;
        if (count != expected || placeholder != UNTOUCHED) {
            __builtin_trap();
        }
        for (int i = 0; i < room; ++i) {
            if (out[i] != (i < count ? full[i] : UNTOUCHED)) {
                __builtin_trap();
            }
        }
    }
    return 0;
}
