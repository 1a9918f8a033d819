// The phonemes of a stream's coming texts, asked for ahead of their turn in
// few round trips and kept until each text's turn. One stream owns it; its
// reads may come from different threads one after another, so it belongs to
// the stream, never to a thread.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace velto {

class phonemes_ahead {
public:
    // Asks for texts with espeak-ng voice voice, room code points each, in
    // one batch, and keeps the answers; what earlier batches left untaken is
    // forgotten. False when the thread's stream was cancelled during the
    // wait (nothing is kept). Throws bad_alloc.
    bool ask(const char *voice, const std::vector<std::string> &texts, int room);

    // Whether an answer for exactly this text is kept.
    bool holds(const char *voice, const std::string &text, int room) const;

    // phonemize_text(voice, text, out, room) from the answer kept for
    // exactly this text, which is taken, with those before it: its result
    // and lines. None when no answer is kept for it.
    std::optional<int> take(const char *voice, const std::string &text, int32_t *out, int room);

private:
    struct answer {
        std::string voice;
        std::string text;
        int room = 0;
        bool failed = false;  // the first attempt ended its helper, as failure tells
        std::vector<int32_t> codepoints;
        std::string failure;

        bool is_for(const char *voice_name, const std::string &text_asked, int room_asked) const;
    };

    std::deque<answer> kept_;
};

}  // namespace velto
