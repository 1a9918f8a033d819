// The phonemes of a stream's coming texts, asked for ahead of their turn in
// few round trips and kept until each text's turn. One stream owns it; its
// reads may come from different threads one after another, so it belongs to
// the stream, never to a thread.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velto {

class phonemes_ahead {
public:
    // The texts of the k-th coming piece (0: the one about to be phonemized)
    // appended to texts; false when there is no such piece for this voice's
    // batch.
    using coming_texts = std::function<bool(size_t k, std::vector<std::string> &texts)>;

    // Asks for the coming pieces in one batch when the answer for the first
    // text of the next one is not kept: batches that grow (4, 8, then 16
    // texts), so that a long text costs few round trips and a stream
    // cancelled early wastes little of espeak-ng's work. False when the
    // thread's stream was cancelled during the wait. Throws bad_alloc.
    bool ask_when_missing(const char *voice, int room, const coming_texts &coming);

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
    size_t batch_texts_ = 0;  // texts the last batch asked for, at least
};

}  // namespace velto
