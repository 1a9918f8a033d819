#include "speaking.h"

#include <algorithm>
#include <memory>
#include <string>

namespace velto_cli {

Problem Fitter::fit(const Piece &piece, const Consumer &consume) {
    if (piece.text.size() <= MAX_PHONEMIZER_BYTES) {
        int n = phonemize_text(config_.espeak_voice, piece.text.c_str(), codepoints_.data(), MAX_SYNTH_SYMBOLS);
        if (n < 0) {
            return std::string("espeak-ng cannot phonemize with the voice '") + config_.espeak_voice + "'";
        }
        int count = phonemes_to_ids(codepoints_.data(), n, &config_, ids_.data(), MAX_SYNTH_SYMBOLS);
        if (n < MAX_SYNTH_SYMBOLS && count < MAX_SYNTH_SYMBOLS) {
            return consume(piece, std::span(codepoints_.data(), static_cast<size_t>(n)),
                           std::span(ids_.data(), static_cast<size_t>(std::max(count, 0))));
        }
    }
    std::vector<Piece> halves = split_long_piece(piece, piece.text.size() / 2);
    if (halves.size() < 2) {
        return "a piece of text is too long to speak: " + piece.text.substr(0, 40) + "...";
    }
    for (const Piece &half : halves) {
        if (Problem p = fit(half, consume); !p.empty()) {
            return p;
        }
    }
    return {};
}

size_t total_bytes(const std::vector<Piece> &pieces) {
    size_t total = 0;
    for (const Piece &p : pieces) {
        total += p.text.size();
    }
    return total;
}

bool is_long(const std::vector<Piece> &pieces) { return pieces.size() >= 4; }

// A pause before a piece that yields no sound is carried to the next one.
Problem speak_pieces(const Voice &voice, const std::vector<Piece> &pieces, AudioSink &sink, Progress &progress) {
    Fitter fitter(*voice.config);
    Pause pending = Pause::none;
    bool spoken = false;
    size_t done = 0;
    auto speak = [&](const Piece &piece, std::span<const int32_t> codepoints, std::span<const int64_t>) {
        pending = std::max(pending, piece.pause_before);
        if (codepoints.empty()) {
            return Problem();  // punctuation alone: nothing to say
        }
        int16_t *samples = nullptr;
        int count = 0;
        if (velto_speak_to_buffer(voice.id, piece.text.c_str(), &samples, &count) != 0) {
            return library_error("cannot speak");
        }
        std::unique_ptr<int16_t, void (*)(int16_t *)> owned(samples, velto_free_audio);
        size_t silence =
            spoken ? static_cast<size_t>(pause_milliseconds(pending)) * static_cast<size_t>(voice.sample_rate) / 1000
                   : 0;
        pending = Pause::none;
        spoken = true;
        return sink.write(std::span<const int16_t>(samples, static_cast<size_t>(count)), silence);
    };
    for (const Piece &piece : pieces) {
        progress.erase();  // the library's lines land on a line of their own
        if (Problem p = fitter.fit(piece, speak); !p.empty()) {
            return p;
        }
        done += piece.text.size();
        progress.advance(done);
    }
    return {};
}

}  // namespace velto_cli
