// A piece's text and phonemes from memory through the word alignment and
// the events built on it: the input is the text, a zero byte, then the
// phonemes as UTF-8 (a space between phoneme words). Beyond the sanitizers'
// findings, groups that do not cover every text word and phoneme word once
// and in order, or an event outside the piece's audio or out of order, is a
// finding.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "utf8.h"
#include "word_align.h"
#include "word_timings.h"

namespace {

std::vector<int32_t> codepoints_of(std::string_view utf8) {
    const std::string text(utf8);  // decode_utf8 stops at a NUL
    std::vector<int32_t> out;
    const auto *s = reinterpret_cast<const unsigned char *>(text.c_str());
    for (int32_t cp = 0; *s != 0;) {
        s += velto::decode_utf8(s, &cp);
        out.push_back(cp);
    }
    return out;
}

void check_groups(const std::vector<velto::word_group> &groups, size_t text_words, size_t phoneme_words) {
    size_t t = 0;
    size_t p = 0;
    for (const velto::word_group &g : groups) {
        if (g.text_first != t || g.phoneme_first != p || (g.text_count == 0 && g.phoneme_count == 0) ||
            (g.text_count > 1 && g.phoneme_count > 1)) {
            std::abort();
        }
        t += g.text_count;
        p += g.phoneme_count;
    }
    if (t != text_words || p != phoneme_words) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    const size_t cut = input.find('\0');
    const std::string_view text = input.substr(0, cut);
    const std::vector<int32_t> codepoints =
        codepoints_of(cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1));
    const std::vector<velto::byte_span> words = velto::find_text_words(text);
    const std::vector<velto::byte_span> phoneme_words = velto::find_phoneme_words(codepoints);
    check_groups(velto::align_words(text, words, codepoints, phoneme_words), words.size(), phoneme_words.size());

    // Two ids a code point after two framing ids, as the encoder lays them out.
    std::vector<int32_t> id_starts;
    for (size_t i = 0; i <= codepoints.size(); ++i) {
        id_starts.push_back(static_cast<int32_t>(2 + 2 * i));
    }
    const size_t num_ids = 2 * codepoints.size() + 3;
    const size_t samples = 100 * num_ids + size;
    std::vector<double> durations(num_ids);
    for (size_t i = 0; i < num_ids; ++i) {
        durations[i] = i < size ? data[i] % 5 : 1;
    }
    for (bool exact : {true, false}) {
        std::vector<uint64_t> times =
            exact ? velto::exact_id_times(durations, num_ids, samples) : velto::estimated_id_times(num_ids, samples);
        if (times.empty()) {
            continue;
        }
        velto::piece_events events;
        events.build({text, words, words, codepoints, id_starts, times, 1000, exact});
        uint64_t last = 0;
        for (const velto_event &e : events.events()) {
            if (e.first_sample < last || e.first_sample < 1000 || e.first_sample + e.num_samples > 1000 + samples ||
                e.text_offset + e.text_length > text.size()) {
                std::abort();
            }
            last = e.first_sample;
        }
    }
    return 0;
}
