// Printing what the voice receives for the command's text: the pieces the
// library's stream cuts it into, each phonemized and fitted as the stream
// does it, its closing punctuation included where the voice's map has it.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <span>
#include <vector>

#include "input.h"
#include "modes.h"
#include "text_split.h"
#include "utf8.h"
#include "voice.h"

namespace velto_cli {

namespace {

using velto::closing_punctuation;
using velto::MAX_PHONEMIZER_BYTES;
using velto::split_long_piece;
using velto::split_text;
using velto::text_piece;

// Phonemizes pieces and hands each one that fits one synthesis, with its
// code points and ids, to a consumer. A piece that would overflow is halved
// until it fits, so no text is cut.
class piece_fitter {
public:
    using piece_consumer =
        std::function<void(const text_piece &, std::span<const int32_t> codepoints, std::span<const int64_t> ids)>;

    explicit piece_fitter(const model_config &config) : config_(config) {}

    problem_text fit(const text_piece &piece, const piece_consumer &consume) {
        if (piece.text.size() <= MAX_PHONEMIZER_BYTES) {
            int n = phonemize_text(config_.espeak_voice, piece.text.c_str(), codepoints_.data(), MAX_SYNTH_SYMBOLS);
            if (n < 0) {
                return std::string("espeak-ng cannot phonemize with the voice '") + config_.espeak_voice + "'";
            }
            add_closing_mark(piece, n);
            int count = phonemes_to_ids(codepoints_.data(), n, &config_, ids_.data(), MAX_SYNTH_SYMBOLS);
            if (n < MAX_SYNTH_SYMBOLS && count < MAX_SYNTH_SYMBOLS) {
                consume(piece, std::span(codepoints_.data(), static_cast<size_t>(n)),
                        std::span(ids_.data(), static_cast<size_t>(std::max(count, 0))));
                return {};
            }
        }
        std::vector<text_piece> halves = split_long_piece(piece, piece.text.size() / 2);
        if (halves.size() < 2) {
            return "a piece of text is too long to speak: " + piece.text.substr(0, 40) + "...";
        }
        for (const text_piece &half : halves) {
            if (problem_text p = fit(half, consume); !p.empty()) {
                return p;
            }
        }
        return {};
    }

private:
    // The model hears how a phrase ends where the voice's map has an id for
    // the closing mark, as the stream tells it.
    void add_closing_mark(const text_piece &piece, int &n) {
        const char32_t mark = closing_punctuation(piece.text);
        int64_t scratch[MAX_IDS_PER_PHONEME];
        if (n > 0 && n < MAX_SYNTH_SYMBOLS && mark != 0 &&
            lookup_phoneme_ids(&config_, static_cast<int32_t>(mark), scratch, MAX_IDS_PER_PHONEME) > 0) {
            codepoints_[static_cast<size_t>(n++)] = static_cast<int32_t>(mark);
        }
    }

    const model_config &config_;
    std::vector<int32_t> codepoints_ = std::vector<int32_t>(MAX_SYNTH_SYMBOLS);
    std::vector<int64_t> ids_ = std::vector<int64_t>(MAX_SYNTH_SYMBOLS);
};

std::string utf8_of(std::span<const int32_t> codepoints) {
    std::string out;
    for (int32_t c : codepoints) {
        velto::append_utf8(out, static_cast<uint32_t>(c));
    }
    return out;
}

void print_piece(const model_config &config, const text_piece &piece, std::span<const int32_t> codepoints,
                 std::span<const int64_t> ids) {
    std::printf("text: %s\nipa: %s\ncodepoints:", piece.text.c_str(), utf8_of(codepoints).c_str());
    std::vector<int32_t> unknown;
    for (int32_t c : codepoints) {
        std::printf(" U+%04X", static_cast<unsigned>(c));
        int64_t scratch[MAX_IDS_PER_PHONEME];
        if (lookup_phoneme_ids(&config, c, scratch, MAX_IDS_PER_PHONEME) == 0 &&
            std::find(unknown.begin(), unknown.end(), c) == unknown.end()) {
            unknown.push_back(c);
        }
    }
    std::printf("\nids:");
    for (int64_t id : ids) {
        std::printf(" %lld", static_cast<long long>(id));
    }
    std::printf("\n");
    if (!unknown.empty()) {
        std::printf("not in the voice's map, skipped:");
        for (int32_t c : unknown) {
            std::printf(" U+%04X", static_cast<unsigned>(c));
        }
        std::printf("\n");
    }
    std::printf("\n");
}

}  // namespace

problem_text run_phonemes(const command_options &o) {
    std::string text;
    if (problem_text p = input_words(o, "phonemize", text); !p.empty()) {
        return p;
    }
    std::vector<text_piece> pieces = split_text(text);
    located_voice voice;
    if (problem_text p = locate_voice(o, voice, true); !p.empty()) {
        return p;
    }
    if (phonemize_init(o.espeak_data.empty() ? nullptr : o.espeak_data.c_str()) != 0) {
        return "cannot start espeak-ng";
    }
    piece_fitter fitter(*voice.config);
    auto print = [&](const text_piece &piece, std::span<const int32_t> codepoints, std::span<const int64_t> ids) {
        print_piece(*voice.config, piece, codepoints, ids);
    };
    problem_text problem;
    for (const text_piece &piece : pieces) {
        if (!(problem = fitter.fit(piece, print)).empty()) {
            break;
        }
    }
    phonemize_terminate();
    return problem;
}

}  // namespace velto_cli
