// The phoneme id encoder: code points to the model's framed id sequence,
// through the voice's phoneme map.

#include "phoneme_ids.h"

#include "velto.h"

namespace {

constexpr int32_t START_SYMBOL = 0x5E;  // '^'
constexpr int32_t PAD_SYMBOL = 0x5F;    // '_'
constexpr int32_t END_SYMBOL = 0x24;    // '$'

// The output so far. Appends stop exactly at the capacity, possibly in the
// middle of one code point's ids; the rest is dropped silently.
class id_sequence {
public:
    id_sequence(int64_t *out, int capacity) : out_(out), capacity_(capacity) {}

    bool full() const { return count_ >= capacity_; }
    int count() const { return count_; }

    void append(const int64_t *ids, int num_ids) {
        const int n = num_ids < capacity_ - count_ ? num_ids : capacity_ - count_;
        for (int i = 0; i < n; ++i) {
            out_[count_ + i] = ids[i];
        }
        count_ += n > 0 ? n : 0;
    }

    // Looks the code point up and appends what the map gives for it; returns
    // how many ids the map gave (0 when it knows none).
    int append_lookup(const model_config *config, int32_t codepoint) {
        int64_t scratch[MAX_IDS_PER_PHONEME];
        int num_ids = lookup_phoneme_ids(config, codepoint, scratch, MAX_IDS_PER_PHONEME);
        append(scratch, num_ids);
        return num_ids;
    }

private:
    int64_t *out_;
    int capacity_;
    int count_ = 0;
};

}  // namespace

namespace velto {

int encode_phoneme_ids(const int32_t *codepoints, int num_codepoints, const model_config *config, int64_t *out_ids,
                       int max_ids, int32_t *id_starts) {
    // Without code points (num_codepoints 0 or less) the list is never read,
    // so an empty list may come as a null pointer.
    if ((codepoints == nullptr && num_codepoints > 0) || config == nullptr || out_ids == nullptr || max_ids <= 0) {
        return 0;
    }
    id_sequence sequence(out_ids, max_ids);
    sequence.append_lookup(config, START_SYMBOL);
    sequence.append_lookup(config, PAD_SYMBOL);
    // Once the output is full nothing more can be appended, so the scan stops.
    int i = 0;
    for (; i < num_codepoints && !sequence.full(); ++i) {
        if (id_starts != nullptr) {
            id_starts[i] = sequence.count();
        }
        if (sequence.append_lookup(config, codepoints[i]) > 0) {
            sequence.append_lookup(config, PAD_SYMBOL);
        }
    }
    for (; id_starts != nullptr && i <= num_codepoints; ++i) {
        id_starts[i] = sequence.count();
    }
    sequence.append_lookup(config, END_SYMBOL);
    return sequence.count();
}

}  // namespace velto

extern "C" {

VELTO_API int lookup_phoneme_ids(const model_config *config, int32_t codepoint, int64_t *out_ids, int max_ids) {
    if (config == nullptr || out_ids == nullptr) {
        return 0;
    }
    for (int i = 0; i < config->num_phonemes && i < MAX_PHONEME_MAP; ++i) {
        const phoneme_id_entry &entry = config->phoneme_id_map[i];
        if (entry.codepoint != codepoint) {
            continue;
        }
        int n = entry.num_ids < max_ids ? entry.num_ids : max_ids;
        n = n < MAX_IDS_PER_PHONEME ? n : MAX_IDS_PER_PHONEME;
        for (int k = 0; k < n; ++k) {
            out_ids[k] = entry.ids[k];
        }
        return n > 0 ? n : 0;
    }
    return 0;
}

VELTO_API int phonemes_to_ids(const int32_t *codepoints, int num_codepoints, const model_config *config,
                              int64_t *out_ids, int max_ids) {
    return velto::encode_phoneme_ids(codepoints, num_codepoints, config, out_ids, max_ids, nullptr);
}

}  // extern "C"
