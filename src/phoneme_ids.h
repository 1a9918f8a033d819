// The phoneme id encoder behind phonemes_to_ids, which can also tell where
// each code point's ids begin (for timing words by their ids).
#pragma once

#include <cstdint>

#include "velto.h"

namespace velto {

// phonemes_to_ids; id_starts, unless null, receives num_codepoints + 1
// entries: the index of each code point's first id (its own ids and the pad
// after it), then that of the end symbol. A code point with no ids starts
// where the next one does.
int encode_phoneme_ids(const int32_t *codepoints, int num_codepoints, const model_config *config, int64_t *out_ids,
                       int max_ids, int32_t *id_starts);

}  // namespace velto
