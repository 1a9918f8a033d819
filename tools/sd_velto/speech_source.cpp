/*
 * Wraps one velto stream and hands out its audio in pieces, each with the marks that fall inside
 * it. open() tries the message's document first and falls back to its plain text, and in_document_
 * records which was taken. next() then gets marks either from the stream's own mark events or by
 * matching text offsets against word events. text_done_ and samples_before_ tell where the current
 * piece starts in the text and in the audio, so they move on only after its marks are placed.
 */
#include "speech_source.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <span>
#include <utility>

#include "velto.h"

namespace sd_velto {

namespace {

std::string last_error(const char *fallback) {
    const char *message = velto_get_error();
    return message != nullptr ? message : fallback;
}

// The span looks into the stream's own memory and is read straight after the piece it belongs to
// was made.
std::span<const velto_event> events_of(velto_stream *stream) {
    const velto_event *events = nullptr;
    size_t count = 0;
    velto_stream_events(stream, &events, &count);
    return {events, count};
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
            // The constructor is private, so std::make_unique could not call it.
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
    // With no text the stream stays null; next() treats that as a stream already at its end and
    // still delivers the marks.
    return std::unique_ptr<speech_source>(new speech_source(stream, std::move(message), false));
}

size_t speech_source::sample_in_piece(uint64_t first_sample, uint64_t num_samples, size_t count) const {
    // Events count samples from the start of the stream. With 20000 samples before this piece, an
    // event at 21500 lasting 300 ends at 1800 here, or at count if the piece is shorter.
    const uint64_t start = first_sample > samples_before_ ? first_sample - samples_before_ : 0;
    return static_cast<size_t>(std::min<uint64_t>(start + num_samples, count));
}

void speech_source::take_mark_events(speech_piece *piece) const {
    for (const velto_event &event : events_of(stream_)) {
        if (event.kind == VELTO_EVENT_MARK) {
            piece->marks.push_back({event.name != nullptr ? event.name : "",
                                    sample_in_piece(event.first_sample, 0, piece->samples.size())});
        }
    }
}

size_t speech_source::mark_sample(size_t offset, size_t done_before, size_t done_after, size_t count) const {
    std::optional<size_t> after_last_word;
    for (const velto_event &event : events_of(stream_)) {
        if (event.kind != VELTO_EVENT_WORD) {
            continue;
        }
        if (event.text_offset >= offset) {
            return sample_in_piece(event.first_sample, 0, count);
        }
        after_last_word = sample_in_piece(event.first_sample, event.num_samples, count);
    }
    if (after_last_word) {
        return *after_last_word;
    }
    // If the piece covers bytes 100 to 150 and holds 5000 samples, a mark at byte 120 lands at
    // 5000 * 20 / 50 = 2000. A piece that used up no text gets a span of 1, which avoids a
    // division by zero and puts the mark at 0.
    const size_t span = done_after > done_before ? done_after - done_before : 1;
    const size_t into = offset > done_before ? std::min(offset, done_after) - done_before : 0;
    return count * into / span;
}

void speech_source::place_marks(speech_piece *piece, size_t done_before, size_t done_after, bool last) {
    while (next_mark_ < message_.marks.size()) {
        const text_mark &mark = message_.marks[next_mark_];
        const size_t offset = mark.offset;
        // A mark with no text after it (speech-dispatcher ends a message with
        // one) stands after all the audio, whatever markup follows it.
        const bool after_all = mark.offset >= message_.text.size();
        // Marks are taken in list order, and the first one that belongs to a later piece ends the
        // loop; next_mark_ keeps the place for the next call.
        if ((offset >= done_after || after_all) && !last) {
            break;
        }
        const size_t count = piece->samples.size();
        piece->marks.push_back({mark.name, last ? count : mark_sample(offset, done_before, done_after, count)});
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
    // A cancel may have come in while velto was making the piece, which is then dropped.
    if (cancelled_.load()) {
        return 0;
    }
    if (result == 0) {
        finished_ = true;
        if (in_document_) {
            return 0;  // velto's last piece carried the marks at the document's end
        }
        place_marks(piece, text_done_, message_.text.size(), true);
        // Marks left at the end go out in one more piece without samples, all at sample 0. The
        // call after it returns 0 because finished_ is set.
        return piece->marks.empty() ? 0 : 1;
    }
    piece->samples = {samples, count};
    if (in_document_) {
        take_mark_events(piece);
    } else {
        place_marks(piece, text_done_, done, false);
    }
    text_done_ = done;
    samples_before_ += count;
    return 1;
}

void speech_source::cancel() {
    // The flag is set before the stream is interrupted, so a next() that wakes up from the
    // interruption already finds it.
    cancelled_.store(true);
    if (stream_ != nullptr) {
        velto_stream_cancel(stream_);
    }
}

}  // namespace sd_velto
