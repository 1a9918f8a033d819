#include "speech_source.h"

#include <cstdio>
#include <utility>

#include "velto.h"

namespace sd_velto {

namespace {

std::string last_error(const char *fallback) {
    const char *message = velto_get_error();
    return message != nullptr ? message : fallback;
}

}  // namespace

speech_source::speech_source(velto_stream *stream, message_text message, bool in_document)
    : stream_(stream), message_(std::move(message)), in_document_(in_document) {}

speech_source::~speech_source() { velto_stream_close(stream_); }

std::unique_ptr<speech_source> speech_source::open(int voice_id, message_text message, std::string *error) {
    velto_stream *stream = nullptr;
    if (message.document_as_written && !message.document.empty()) {
        stream = velto_stream_open_ssml(voice_id, message.document.c_str());
        if (stream != nullptr) {
            return std::unique_ptr<speech_source>(new speech_source(stream, std::move(message), true));
        }
        std::fprintf(stderr, "sd_velto: %s; spoken as its text\n", last_error("the SSML was refused").c_str());
    }
    if (!message.text.empty()) {
        stream = velto_stream_open(voice_id, message.text.c_str());
        if (stream == nullptr) {
            *error = last_error("the stream did not open");
            return nullptr;
        }
    }
    return std::unique_ptr<speech_source>(new speech_source(stream, std::move(message), false));
}

void speech_source::place_marks(speech_piece *piece, size_t done_before, size_t done_after, bool last) {
    const size_t count = piece->samples.size();
    const size_t span = done_after > done_before ? done_after - done_before : 1;
    while (next_mark_ < message_.marks.size()) {
        const text_mark &mark = message_.marks[next_mark_];
        const size_t offset = offset_of(mark);
        // A mark with no text after it (speech-dispatcher ends a message with
        // one) stands after all the audio, whatever markup follows it.
        const bool after_all = mark.offset >= message_.text.size();
        if ((offset >= done_after || after_all) && !last) {
            break;
        }
        const size_t into = offset > done_before ? std::min(offset, done_after) - done_before : 0;
        piece->marks.push_back({mark.name, last && offset >= done_after ? count : count * into / span});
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
        place_marks(piece, text_done_, in_document_ ? message_.document.size() : message_.text.size(), true);
        return piece->marks.empty() ? 0 : 1;
    }
    piece->samples = {samples, count};
    place_marks(piece, text_done_, done, false);
    text_done_ = done;
    return 1;
}

}  // namespace sd_velto
