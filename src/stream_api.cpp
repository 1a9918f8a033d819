// The velto_* calls that speak text of any length: the stream, and the
// whole-text calls built on it (a callback, a buffer, a WAV file).

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <span>
#include <string>

#include "cancel_token.h"
#include "error.h"
#include "log.h"
#include "sample_gain.h"
#include "speech_stream.h"
#include "ssml/ssml_reader.h"
#include "ssml_speaker.h"
#include "stream_ending.h"
#include "velto.h"
#include "voice_table.h"
#include "wav_writer.h"
#include "word_timings.h"

using namespace velto;

// Turns a source of spoken pieces into chunks of samples, one for each successful next_chunk. What
// velto_stream_next and velto_stream_events hand out points into samples and events, so those
// pointers hold only until the stream speaks again or is closed.
struct velto_stream {
    // The trailing silence is multiplied out before the division, so that parts of a second are
    // not lost: 200 ms at 22050 Hz give 22050 * 200 / 1000 = 4410 samples. The max keeps a
    // negative rate from becoming a huge size_t.
    velto_stream(std::unique_ptr<piece_source> source, const voice_slot &slot, const char *text)
        : speaker(std::move(source)),
          sample_rate(slot.config.sample_rate),
          trailing_samples(static_cast<size_t>(std::max(slot.config.sample_rate, 0)) *
                           static_cast<size_t>(read_settings(slot).trailing_silence_ms) / 1000),
          source_text(text) {}

    std::unique_ptr<piece_source> speaker;
    stream_gain gain;
    spoken_piece piece;
    std::vector<int16_t> samples;  // the chunk handed out last
    size_t text_done = 0;
    int sample_rate;
    size_t trailing_samples;  // after the last piece, as the voice's setting was at the start
    std::string source_text;  // where its words are found
    // Set by velto_stream_cancel and read by next_chunk before and after each piece. Nothing here
    // sets it back, so a cancelled stream stays ended.
    cancel_token token;
    piece_events events;        // of the chunk handed out last
    uint64_t samples_done = 0;  // handed out before it
    size_t word_cursor = 0;     // where the next piece's words are looked for
    bool events_wanted = true;  // the whole-text calls hand no events out
};

namespace {

// A C++ failure inside an entry point becomes the call's error.
void record_exception() {
    try {
        // Rethrows the exception being handled to find its type, so this may be called only from
        // inside a catch block; elsewhere the bare throw would end the program. bad_alloc comes
        // before std::exception, its base, which would otherwise catch it first.
        throw;
    } catch (const std::bad_alloc &) {
        set_error("Out of memory");
    } catch (const std::exception &e) {
        set_error("Internal error: %s", e.what());
    } catch (...) {
        set_error("Internal error");
    }
}

// The checks every speaking call makes first, in velto_speak_to_buffer's
// order; records the message of the first that fails. The caller holds
// library for as long as it speaks.
bool speakable(const library_lease &library, int voice_id, const char *text) {
    if (!library) {
        set_error("Not initialized");
        return false;
    }
    // This lease is a temporary that ends with the condition, so it proves the voice only for this
    // moment; open_stream takes its own and checks again.
    if (!voice_lease(voice_id)) {
        set_error("Invalid voice_id: %d", voice_id);
        return false;
    }
    if (text == nullptr || text[0] == '\0') {
        set_error("Empty text");
        return false;
    }
    return true;
}

// A stream over text, or over an SSML document read whole first (null with
// the reader's error when it is refused, so that nothing of it is spoken).
velto_stream *open_stream(int voice_id, const char *text, bool ssml) {
    const voice_lease voice(voice_id);  // held while the stream is made
    if (!voice) {
        set_error("Invalid voice_id: %d", voice_id);
        return nullptr;
    }
    const voice_slot &slot = *voice;
    if (!ssml) {
        // The caller owns the stream returned: the whole-text calls put it in a stream_ptr, the
        // open calls pass it on for velto_stream_close.
        return new velto_stream(std::make_unique<piece_speaker>(voice_id, slot, text), slot, text);
    }
    ssml_document doc;
    const ssml_result read = read_ssml(text, slot.config.espeak_voice, doc);
    if (!read.ok) {
        // Passed through "%s" because the reader's message may itself hold percent signs, which
        // must not be read as a format.
        set_error("%s", read.error.c_str());
        return nullptr;
    }
    for (const std::string &warning : read.warnings) {
        log_info("[velto] SSML: %s\n", warning.c_str());
    }
    // doc ends with this call; the speaker keeps its own plan of pieces and no reference to the
    // document.
    return new velto_stream(std::make_unique<ssml_speaker>(voice_id, doc, std::strlen(text)), slot, text);
}

// The events of the piece just spoken, its first sample at samples_done.
void build_events(velto_stream &stream) {
    const spoken_piece &piece = stream.piece;
    const std::vector<byte_span> words = find_text_words(piece.text);
    // A piece that knows where its words stand in the source brings the spans along. For the
    // others the words are searched for in source_text, with a cursor kept in the stream so that
    // the search can carry on from piece to piece.
    const std::vector<byte_span> spans =
        piece.spans_known ? piece.word_spans : locate_words(stream.source_text, stream.word_cursor, piece.text, words);
    // An empty result means that no exact times can be had, as when the model gives no durations;
    // the times are then estimated from the number of ids and the length of the audio, and the
    // events are built with exact false.
    std::vector<uint64_t> times = exact_id_times(piece.timing.durations, piece.timing.num_ids, piece.audio.size());
    const bool exact = !times.empty();
    if (!exact) {
        times = estimated_id_times(piece.timing.num_ids, piece.audio.size());
    }
    stream.events.build({piece.text, words, spans, piece.codepoints, piece.timing.id_starts, times, stream.samples_done,
                         exact, piece.marks, piece.audio.size(), piece.pause_samples});
}

// Speaks the stream's next piece into stream.samples: the piece at the
// stream's gain and its volume, then its pause; the last piece fades out
// and the trailing silence follows it. A cancelled stream gives 0, whatever
// the piece came to, with no error.
int next_chunk(velto_stream &stream) {
    // Cleared before anything can fail, so that a call which ends, fails or is cancelled does not
    // leave the events of the chunk before it.
    stream.events.clear();
    const cancel_scope scope(&stream.token);
    const int result = stream.token.cancelled() ? 0 : stream.speaker->next(stream.piece);
    // Asked again because the cancel may come from another thread while the piece is being made.
    // The piece is then dropped, and clear_error removes any message that the interrupted work
    // left behind.
    if (stream.token.cancelled()) {
        clear_error();
        return 0;
    }
    if (result != 1) {
        // At the end the progress jumps to the whole size, even if the text closes with something
        // that is not spoken. After an error it stays where the last piece left it.
        if (result == 0) {
            stream.text_done = stream.speaker->text_size();
        }
        return result;
    }
    stream.samples.clear();
    stream.gain.apply(stream.piece.audio.data(), stream.piece.audio.size(), stream.samples, stream.piece.volume);
    // Must come before the silence is added, since fade_out works on the end of the buffer and
    // would otherwise fade zeros instead of speech. At 22050 Hz it fades 551 samples, and leaves a
    // piece of fewer than 2204 as it is.
    if (stream.piece.last) {
        fade_out(stream.samples.data(), stream.samples.size(), stream.sample_rate);
    }
    // A last piece with a pause of 2205 samples and a trailing silence of 4410 gets 6615 zeros; an
    // earlier piece gets only its 2205.
    const size_t silence = stream.piece.pause_samples + (stream.piece.last ? stream.trailing_samples : 0);
    stream.samples.resize(stream.samples.size() + silence, 0);
    stream.text_done = stream.piece.text_done;
    if (stream.events_wanted) {
        build_events(stream);
    }
    // Advanced only after build_events, which needs the position of the chunk's first sample. The
    // silence counts too, so that later events stay in step with the audio handed out.
    stream.samples_done += stream.samples.size();
    return 1;
}

// next_chunk for a call that holds the library, or the error of one that
// cannot.
int speak_next(velto_stream &stream) {
    // Held for one piece only, so a stream that is open but idle does not hold the library. The
    // whole-text calls hold a lease of their own and call next_chunk directly.
    const library_lease library;
    if (!library) {
        set_error("Not initialized");
        return -1;
    }
    return next_chunk(stream);
}

struct stream_closer {
    void operator()(velto_stream *stream) const { delete stream; }
};
using stream_ptr = std::unique_ptr<velto_stream, stream_closer>;

// Every piece of text into a buffer that velto_free_audio releases.
class malloc_buffer {
public:
    malloc_buffer() = default;
    malloc_buffer(const malloc_buffer &) = delete;
    malloc_buffer &operator=(const malloc_buffer &) = delete;
    ~malloc_buffer() { std::free(data_); }

    bool append(const int16_t *samples, size_t count) {
        // Written as a subtraction because size_ never exceeds capacity_, so it cannot wrap.
        // Growth at least doubles: a first chunk of 5000 samples allocates 5000, and 3000 more
        // raise it to 10000, which keeps the copying low over a long text.
        if (count > capacity_ - size_) {
            size_t capacity = std::max<size_t>({capacity_ * 2, size_ + count, 4096});
            auto *grown = static_cast<int16_t *>(std::realloc(data_, capacity * sizeof(int16_t)));
            // A failed realloc leaves the old block as it was, still owned by data_, so the
            // destructor frees it.
            if (grown == nullptr) {
                return false;
            }
            data_ = grown;
            capacity_ = capacity;
        }
        std::copy(samples, samples + count, data_ + size_);
        size_ += count;
        return true;
    }

    // Hands the buffer over; never null.
    int16_t *release() {
        // Nothing was appended, so one sample is allocated to give the caller a buffer to free.
        // That malloc can fail as well, which is why speak_all tests the result.
        if (data_ == nullptr) {
            data_ = static_cast<int16_t *>(std::malloc(sizeof(int16_t)));
        }
        int16_t *data = data_;
        data_ = nullptr;
        size_ = capacity_ = 0;
        return data;
    }

    size_t size() const { return size_; }

private:
    int16_t *data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

// Speech into a WAV file as it is spoken, so that no text is too long to
// hold in memory, with the library's messages for what goes wrong.
class wav_file {
public:
    explicit wav_file(const char *path) : path_(path) {}

    bool open(int sample_rate) { return check(writer_.open(path_, sample_rate)); }

    bool add(const int16_t *samples, size_t count) {
        // Asked before writing, so that reaching the format's size limit gets its own message
        // instead of the general one from check.
        if (!writer_.fits(count)) {
            set_error("Failed to write WAV file: %s (longer than a WAV file holds)", path_);
            return false;
        }
        return check(writer_.add(samples, count));
    }

    bool finish() { return check(writer_.finish()); }

    size_t count() const { return writer_.samples_written(); }

private:
    bool check(bool ok) {
        if (!ok) {
            set_error("Failed to write WAV file: %s", path_);
        }
        return ok;
    }

    // Only the pointer is kept, so the caller's path must outlive this object.
    const char *path_;
    wav_writer writer_;  // abandoned, the old file left in place, unless finished
};

// Gives 0 once the stream has ended, or a negative result with the error recorded; 1 never leaves
// the loop.
int speak_into(velto_stream &stream, malloc_buffer &buffer) {
    for (;;) {
        const int result = next_chunk(stream);
        if (result != 1) {
            return result;
        }
        if (!buffer.append(stream.samples.data(), stream.samples.size())) {
            set_error("Failed to allocate audio buffer (%zu samples)", buffer.size() + stream.samples.size());
            return -1;
        }
    }
}

int speak_all(int voice_id, const char *text, bool ssml, int16_t **out_samples, size_t *out_num_samples) {
    clear_error();
    if (out_samples != nullptr) {
        *out_samples = nullptr;
    }
    if (out_num_samples != nullptr) {
        *out_num_samples = 0;
    }
    try {
        // Declared before the stream so that it is destroyed after it: the library is still held
        // while the stream is taken down, on early returns and exceptions too.
        const library_lease library;
        if (!speakable(library, voice_id, text)) {
            return -1;
        }
        if (out_samples == nullptr || out_num_samples == nullptr) {
            set_error("NULL output pointers");
            return -1;
        }
        stream_ptr stream(open_stream(voice_id, text, ssml));
        if (!stream) {
            return -1;
        }
        // Skips the word search and timing in next_chunk, whose results this call has no way to
        // hand out; the samples are the same.
        stream->events_wanted = false;
        malloc_buffer buffer;
        if (speak_into(*stream, buffer) != 0) {
            return -1;
        }
        *out_num_samples = buffer.size();
        *out_samples = buffer.release();
        // Reached only when there were no samples and the one-sample allocation failed. The count
        // above is read before release, which sets the buffer's size back to 0.
        if (*out_samples == nullptr) {
            *out_num_samples = 0;
            set_error("Failed to allocate audio buffer (0 samples)");
            return -1;
        }
        return 0;
    } catch (...) {
        record_exception();
        return -1;
    }
}

int speak_to_wav(int voice_id, const char *text, bool ssml, const char *wav_path) {
    clear_error();
    try {
        if (wav_path == nullptr) {
            set_error("wav_path is NULL");
            return -1;
        }
        const library_lease library;
        if (!speakable(library, voice_id, text)) {
            return -1;
        }
        stream_ptr stream(open_stream(voice_id, text, ssml));
        if (!stream) {
            return -1;
        }
        stream->events_wanted = false;
        const int sample_rate = stream->sample_rate;
        wav_file file(wav_path);
        if (!file.open(sample_rate)) {  // before speaking: a long text is not spoken for nothing
            return -1;
        }
        int result = 0;
        while ((result = next_chunk(*stream)) == 1) {
            if (!file.add(stream->samples.data(), stream->samples.size())) {
                return -1;
            }
        }
        // finish runs only if the speech came to its end; after a failure the file is left
        // unfinished and the call gives -1.
        if (result != 0 || !file.finish()) {
            return -1;
        }
        log_info("[velto] Wrote %s (%.2f seconds)\n", wav_path,
                 static_cast<double>(file.count()) / static_cast<double>(sample_rate));
        return 0;
    } catch (...) {
        record_exception();
        return -1;
    }
}

velto_stream *checked_open(int voice_id, const char *text, bool ssml) {
    clear_error();
    try {
        const library_lease library;
        if (!speakable(library, voice_id, text)) {
            return nullptr;
        }
        // The library lease ends on return while the stream lives on; each later call on the
        // stream takes a new one.
        return open_stream(voice_id, text, ssml);
    } catch (...) {
        record_exception();
        return nullptr;
    }
}

}  // namespace

extern "C" {

VELTO_API velto_stream *velto_stream_open(int voice_id, const char *text) {
    return checked_open(voice_id, text, false);
}

VELTO_API velto_stream *velto_stream_open_ssml(int voice_id, const char *ssml) {
    return checked_open(voice_id, ssml, true);
}

VELTO_API int velto_stream_next(velto_stream *stream, const int16_t **out_samples, size_t *out_num_samples,
                                size_t *out_text_done) {
    clear_error();
    if (out_samples != nullptr) {
        *out_samples = nullptr;
    }
    if (out_num_samples != nullptr) {
        *out_num_samples = 0;
    }
    if (stream == nullptr) {
        set_error("NULL stream");
        return -1;
    }
    // Reported before speaking as well, so that a call that throws still tells how far the text
    // had come.
    if (out_text_done != nullptr) {
        *out_text_done = stream->text_done;
    }
    if (out_samples == nullptr || out_num_samples == nullptr) {
        set_error("NULL output pointers");
        return -1;
    }
    // Needed besides the clear in next_chunk, because speak_next returns before reaching it when
    // the library is not initialized.
    stream->events.clear();
    try {
        const int result = speak_next(*stream);
        if (out_text_done != nullptr) {
            *out_text_done = stream->text_done;
        }
        if (result == 1) {
            *out_samples = stream->samples.data();
            *out_num_samples = stream->samples.size();
        }
        return result;
    } catch (...) {
        record_exception();
        return -1;
    }
}

VELTO_API void velto_stream_close(velto_stream *stream) { delete stream; }

VELTO_API int velto_stream_cancel(velto_stream *stream) {
    if (stream == nullptr) {
        return -1;
    }
    // Touches nothing but the token, leaving the stream's other state to a call that may be
    // running, and records no error message.
    stream->token.cancel();
    return 0;
}

VELTO_API int velto_stream_events(velto_stream *stream, const velto_event **out_events, size_t *out_count) {
    if (stream == nullptr || out_events == nullptr || out_count == nullptr) {
        return -1;
    }
    const std::span<const velto_event> events = stream->events.events();
    *out_events = events.empty() ? nullptr : events.data();
    *out_count = events.size();
    return 0;
}

VELTO_API int velto_stream_skipped(velto_stream *stream, size_t index, size_t *out_offset, size_t *out_length) {
    if (stream == nullptr) {
        return -1;
    }
    const std::vector<text_range> &skipped = stream->speaker->skipped();
    // An index past the end leaves the outputs unwritten, but the total is returned all the same:
    // with 3 ranges, index 5 gives 3. A caller can learn the count from any index and then loop.
    if (index < skipped.size()) {
        if (out_offset != nullptr) {
            *out_offset = skipped[index].offset;
        }
        if (out_length != nullptr) {
            *out_length = skipped[index].length;
        }
    }
    return static_cast<int>(std::min<size_t>(skipped.size(), INT_MAX));
}

VELTO_API int velto_stream_run(velto_stream *stream, velto_piece_fn callback, void *user_data) {
    clear_error();
    if (stream == nullptr) {
        set_error("NULL stream");
        return -1;
    }
    if (callback == nullptr) {
        set_error("NULL callback");
        return -1;
    }
    try {
        for (;;) {
            const int result = speak_next(*stream);
            if (result != 1) {
                // next_chunk gives 0 both at the end and after a cancel, so the token tells them
                // apart: 1 means stopped early, as when the callback asks for it, and 0 means
                // spoken to the end.
                return result == 0 && stream->token.cancelled() ? 1 : result;
            }
            const std::span<const velto_event> events = stream->events.events();
            // The library lease of speak_next has ended by now, so it is not held during the
            // callback. If the callback stops the run, the stream stays usable and a later call
            // goes on with the next piece.
            if (callback(stream->samples.data(), stream->samples.size(), stream->text_done, events.data(),
                         events.size(), user_data) != 0) {
                return 1;
            }
        }
    } catch (...) {
        record_exception();
        return -1;
    }
}

VELTO_API int velto_speak_stream(int voice_id, const char *text, velto_audio_fn callback, void *user_data) {
    clear_error();
    try {
        // Held for the whole call, the callbacks included, unlike in velto_stream_run.
        const library_lease library;
        if (!speakable(library, voice_id, text)) {
            return -1;
        }
        if (callback == nullptr) {
            set_error("NULL callback");
            return -1;
        }
        stream_ptr stream(open_stream(voice_id, text, false));
        if (!stream) {
            return -1;
        }
        stream->events_wanted = false;
        for (;;) {
            const int result = next_chunk(*stream);
            if (result != 1) {
                return result;
            }
            if (callback(stream->samples.data(), stream->samples.size(), stream->text_done, user_data) != 0) {
                return 1;
            }
        }
    } catch (...) {
        record_exception();
        return -1;
    }
}

VELTO_API int velto_speak_text(int voice_id, const char *text, int16_t **out_samples, size_t *out_num_samples) {
    return speak_all(voice_id, text, false, out_samples, out_num_samples);
}

VELTO_API int velto_speak_ssml(int voice_id, const char *ssml, int16_t **out_samples, size_t *out_num_samples) {
    return speak_all(voice_id, ssml, true, out_samples, out_num_samples);
}

VELTO_API int velto_speak_text_to_file(int voice_id, const char *text, const char *wav_path) {
    return speak_to_wav(voice_id, text, false, wav_path);
}

// The document is read before the file is opened, so one that the reader refuses fails without
// touching wav_path.
VELTO_API int velto_speak_ssml_to_file(int voice_id, const char *ssml, const char *wav_path) {
    return speak_to_wav(voice_id, ssml, true, wav_path);
}

}  // extern "C"
