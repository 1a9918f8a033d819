// Voice configuration: the record's defaults, phoneme-map lookup, a lenient
// JSON scanner and the configuration file reader.

#include <cstdio>
#include <cstring>

#include "json_parse_internal.h"
#include "velto.h"

namespace velto {

void reset_model_config(model_config *config) {
    std::memset(config, 0, sizeof *config);
    std::snprintf(config->espeak_voice, sizeof config->espeak_voice, "%s", "en-us");
    config->noise_scale = 0.667f;
    config->length_scale = 1.0f;
    config->noise_w = 0.8f;
    config->sample_rate = 22050;
}

const char *parse_string(const char *, char *, int) { return nullptr; }

const char *parse_float(const char *pos, float *out) {
    *out = 0.0f;
    return pos;
}

const char *skip_value(const char *) { return nullptr; }

int parse_model_config_text(const char *, model_config *) { return -1; }

}  // namespace velto

using namespace velto;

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

VELTO_API int parse_model_config(const char *path, model_config *config) {
    (void)path;
    if (config != nullptr) {
        reset_model_config(config);
    }
    return -1;
}

}  // extern "C"
