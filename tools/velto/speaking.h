// Speaking a text as pieces: each piece phonemized, fitted to one synthesis,
// spoken, and handed to a sink with the pause before it as silence.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "audio_sinks.h"
#include "progress.h"
#include "report.h"
#include "text_split.h"
#include "voice.h"

namespace velto_cli {

// Phonemizes pieces and hands each one that fits one synthesis, with its
// code points and ids, to a consumer. A piece that would overflow is halved
// until it fits, so no text is cut.
class Fitter {
public:
    using Consumer =
        std::function<Problem(const Piece &, std::span<const int32_t> codepoints, std::span<const int64_t> ids)>;

    explicit Fitter(const model_config &config) : config_(config) {}

    Problem fit(const Piece &piece, const Consumer &consume);

private:
    const model_config &config_;
    std::vector<int32_t> codepoints_ = std::vector<int32_t>(MAX_SYNTH_SYMBOLS);
    std::vector<int64_t> ids_ = std::vector<int64_t>(MAX_SYNTH_SYMBOLS);
};

size_t total_bytes(const std::vector<Piece> &pieces);

// Long enough for a progress bar: a few sentences at least.
bool is_long(const std::vector<Piece> &pieces);

// Speaks the pieces one by one into sink, with each pause as silence.
Problem speak_pieces(const Voice &voice, const std::vector<Piece> &pieces, AudioSink &sink, Progress &progress);

}  // namespace velto_cli
