#include "speech_source.h"

#include <utility>

#include "velto.h"

namespace sd_velto {

namespace {

std::string last_error(const char *fallback) {
    const char *message = velto_get_error();
    return message != nullptr ? message : fallback;
}

}  // namespace

speech_source::speech_source(velto_stream *stream, message_text message)
    : stream_(stream), message_(std::move(message)) {}

speech_source::~speech_source() { velto_stream_close(stream_); }

std::unique_ptr<speech_source> speech_source::open(int voice_id, message_text message, std::string *error) {
    velto_stream *stream = nullptr;
    if (!message.text.empty()) {
        stream = velto_stream_open(voice_id, message.text.c_str());
        if (stream == nullptr) {
            *error = last_error("the stream did not open");
            return nullptr;
        }
    }
    return std::unique_ptr<speech_source>(new speech_source(stream, std::move(message)));
}

void speech_source::place_marks(speech_piece *piece, size_t done_before, size_t done_after, bool last) {
    const size_t count = piece->samples.size();
    const size_t span = done_after > done_before ? done_after - done_before : 1;
    while (next_mark_ < message_.marks.size()) {
        const text_mark &mark = message_.marks[next_mark_];
        if (mark.offset >= done_after && !last) {
            break;
        }
        const size_t into = mark.offset > done_before ? std::min(mark.offset, done_after) - done_before : 0;
        piece->marks.push_back({mark.name, last && mark.offset >= done_after ? count : count * into / span});
        ++next_mark_;
    }
}

int speech_source::next(speech_piece *piece, std::string *error) {
    piece->samples = {};
    piece->marks.clear();
    if (cancelled_.load() || finished_) {
        return 0;
    }
    const int16_t *samples = nullptr;
    size_t count = 0;
    size_t done = text_done_;
    const int result = stream_ == nullptr ? 0 : velto_stream_next(stream_, &samples, &count, &done);
    if (result < 0) {
        *error = last_error("the stream failed");
        return -1;
    }
    if (result == 0) {
        // Marks after the last word (speech-dispatcher puts one at the end) stand at the very end.
        finished_ = true;
        place_marks(piece, text_done_, message_.text.size(), true);
        return piece->marks.empty() ? 0 : 1;
    }
    piece->samples = {samples, count};
    place_marks(piece, text_done_, done, false);
    text_done_ = done;
    return 1;
}

}  // namespace sd_velto
