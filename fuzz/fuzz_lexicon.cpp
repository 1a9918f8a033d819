// Lexicon files from memory through the reader, and the file's own text
// through the lexicon it made. Beyond the sanitizers' findings, segments
// that do not cover the text in order, or a plain segment that is not the
// text it stands for, is a finding.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ssml/lexicon.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    velto::lexicon words;
    std::string error;
    if (!words.read(text, error)) {
        if (error.empty() || !words.empty()) {
            std::abort();
        }
        return 0;
    }
    size_t at = 0;
    for (const velto::lexicon_segment &s : velto::apply_lexicon(words, text)) {
        if (s.begin < at || s.end < s.begin || s.end > size ||
            (!s.ipa && s.text != text.substr(s.begin, s.end - s.begin)) || (!s.ipa && s.begin != at) ||
            (s.ipa && s.text.empty())) {
            std::abort();
        }
        at = s.end;
    }
    return 0;
}
