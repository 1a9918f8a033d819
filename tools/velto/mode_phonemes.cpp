// Printing what the voice receives for the command's text.
#include <algorithm>
#include <cstdio>

#include "input.h"
#include "modes.h"
#include "speaking.h"
#include "utf8.h"
#include "voice.h"

namespace velto_cli {

namespace {

std::string utf8_of(std::span<const int32_t> codepoints) {
    std::string out;
    for (int32_t c : codepoints) {
        velto::append_utf8(out, static_cast<uint32_t>(c));
    }
    return out;
}

void print_piece(const model_config &config, const Piece &piece, std::span<const int32_t> codepoints,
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

Problem run_phonemes(const Options &o) {
    std::vector<Piece> pieces;
    if (Problem p = input_pieces(o, "phonemize", pieces); !p.empty()) {
        return p;
    }
    Voice voice;
    if (Problem p = locate_voice(o, voice, true); !p.empty()) {
        return p;
    }
    if (phonemize_init(o.espeak_data.empty() ? nullptr : o.espeak_data.c_str()) != 0) {
        return "cannot start espeak-ng";
    }
    Fitter fitter(*voice.config);
    auto print = [&](const Piece &piece, std::span<const int32_t> codepoints, std::span<const int64_t> ids) {
        print_piece(*voice.config, piece, codepoints, ids);
        return Problem();
    };
    Problem problem;
    for (const Piece &piece : pieces) {
        if (!(problem = fitter.fit(piece, print)).empty()) {
            break;
        }
    }
    phonemize_terminate();
    return problem;
}

}  // namespace velto_cli
