/*
 * Speaks one text through the library's stream and judges beforehand whether a text has words or
 * is long. Pieces are pulled one at a time; each goes to the sink, then its words to the word
 * files, then its bytes to the progress bar, until the stream ends or something fails.
 */
#include "speaking.h"

#include <algorithm>
#include <memory>

namespace velto_cli {

namespace {

// Lets unique_ptr close the stream on every way out of speak_text, errors included.
struct stream_closer {
    void operator()(velto_stream *stream) const { velto_stream_close(stream); }
};

}  // namespace

bool has_words(std::string_view text) { return text.find_first_not_of(" \t\n\v\f\r") != std::string_view::npos; }

bool is_long(std::string_view text) {
    constexpr size_t SENTENCES = 4;
    constexpr size_t BYTES = 300;
    // Either limit is enough: "Hi. Yes! No? Go." has only 16 bytes but four end marks, so it
    // counts as long.
    return text.size() >= BYTES || static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
                                       return c == '.' || c == '!' || c == '?' || c == '\n';
                                   })) >= SENTENCES;
}

problem_text speak_text(const located_voice &voice, const std::string &text, audio_sink &sink, progress_bar &progress,
                        bool ssml, word_files *words) {
    std::unique_ptr<velto_stream, stream_closer> stream(ssml ? velto_stream_open_ssml(voice.id, text.c_str())
                                                             : velto_stream_open(voice.id, text.c_str()));
    if (!stream) {
        return library_error("cannot speak");
    }
    progress.advance(0);  // shown while the first piece is spoken too
    while (true) {
        const int16_t *samples = nullptr;
        size_t count = 0;
        size_t done = 0;
        // Negative is an error, 0 the end of the text, and anything above 0 a piece.
        int result = velto_stream_next(stream.get(), &samples, &count, &done);
        if (result < 0) {
            return library_error("cannot speak");
        }
        if (result == 0) {
            return {};
        }
        if (problem_text p = sink.write(std::span<const int16_t>(samples, count), 0); !p.empty()) {
            return p;
        }
        const velto_event *events = nullptr;
        size_t num_events = 0;
        // Words are optional: if the events cannot be had, the piece is still spoken.
        if (words != nullptr && velto_stream_events(stream.get(), &events, &num_events) == 0) {
            words->add(events, num_events);
        }
        progress.advance(done);
    }
}

}  // namespace velto_cli
