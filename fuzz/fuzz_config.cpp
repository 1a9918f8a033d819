// Configuration text from memory through the reader, as the file reader
// hands it over: one exact buffer ended by a zero byte. Beyond the
// sanitizers' findings, a record that breaks its invariants is a finding.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "velto.h"
#include "voice_config.h"

namespace {

bool record_is_sound(const model_config &config) {
    if (std::memchr(config.espeak_voice, '\0', sizeof config.espeak_voice) == nullptr) {
        return false;
    }
    if (config.num_phonemes < 0 || config.num_phonemes > MAX_PHONEME_MAP) {
        return false;
    }
    for (int i = 0; i < MAX_PHONEME_MAP; ++i) {
        const phoneme_id_entry &entry = config.phoneme_id_map[i];
        const int used = i < config.num_phonemes ? entry.num_ids : 0;
        if (entry.num_ids < 0 || entry.num_ids > MAX_IDS_PER_PHONEME) {
            return false;
        }
        if (i >= config.num_phonemes && entry.codepoint != 0) {
            return false;
        }
        for (int k = used; k < MAX_IDS_PER_PHONEME; ++k) {
            if (entry.ids[k] != 0) {
                return false;
            }
        }
    }
    return true;
}

model_config g_config;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    char *text = static_cast<char *>(std::malloc(size + 1));
    if (text == nullptr) {
        return 0;
    }
    std::memcpy(text, data, size);
    text[size] = '\0';
    velto::reset_model_config(&g_config);
    const int status = velto::parse_model_config_text(text, &g_config);
    std::free(text);
    if ((status != 0 && status != -1) || !record_is_sound(g_config)) {
        __builtin_trap();
    }
    return 0;
}
