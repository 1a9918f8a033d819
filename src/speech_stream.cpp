// Speaking text of any length: a stream of pieces with pauses between them,
// and the whole-text calls built on it.

#include "speech_stream.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iterator>
#include <memory>
#include <new>

#include "atomic_file.h"
#include "capacity.h"
#include "error.h"
#include "log.h"
#include "sample_gain.h"
#include "synthesis.h"
#include "velto.h"
#include "voice_table.h"
#include "wav_format.h"

namespace velto {

namespace {

// Pauses follow the voice's speed, within reason: a hostile or absurd length
// scale neither removes them nor asks for hours of silence.
constexpr float MIN_PAUSE_SCALE = 0.1f;
constexpr float MAX_PAUSE_SCALE = 10.0f;

// Model ids are framed and padded: a piece fits one synthesis when neither
// its code points nor its ids reach the capacity (reaching it means cut).
bool fits(int num_codepoints, int num_ids) { return num_codepoints < SYMBOL_CAPACITY && num_ids < SYMBOL_CAPACITY; }

}  // namespace

piece_speaker::piece_speaker(int voice_id, const char *text)
    : voice_id_(voice_id),
      voice_serial_(loaded_voice(voice_id)->serial),
      text_size_(std::strlen(text)),
      pieces_(split_text(text)),
      codepoints_(SYMBOL_CAPACITY),
      ids_(SYMBOL_CAPACITY) {}

const voice_slot *piece_speaker::current_slot() const {
    const voice_slot *slot = loaded_voice(voice_id_);
    return slot != nullptr && slot->serial == voice_serial_ ? slot : nullptr;
}

size_t piece_speaker::pause_samples(const voice_slot &slot, pause_kind pause) const {
    float scale = effective_length_scale(slot);
    scale = std::isfinite(scale) && scale > 0.0f ? std::clamp(scale, MIN_PAUSE_SCALE, MAX_PAUSE_SCALE) : 1.0f;
    const double rate = std::max(slot.config.sample_rate, 0);
    return static_cast<size_t>(std::lround(pause_milliseconds(pause) * rate / 1000.0 * scale));
}

// Phonemizes a piece into codepoints_, with its closing punctuation when the
// voice knows it. count receives the number of code points (0: nothing to
// say).
bool piece_speaker::phonemize_piece(const voice_slot &slot, const text_piece &piece, int &count) {
    count = phonemize_text(slot.config.espeak_voice, piece.text.c_str(), codepoints_.data(), SYMBOL_CAPACITY);
    if (count < 0) {
        set_error("Phonemization failed for text");
        return false;
    }
    const char32_t mark = closing_punctuation(piece.text);
    int64_t scratch[MAX_IDS_PER_PHONEME];
    if (count > 0 && count < SYMBOL_CAPACITY && mark != 0 &&
        lookup_phoneme_ids(&slot.config, static_cast<int32_t>(mark), scratch, MAX_IDS_PER_PHONEME) > 0) {
        codepoints_[static_cast<size_t>(count++)] = static_cast<int32_t>(mark);
    }
    return true;
}

// The next piece that has something to say, phonemized and fitted, into out
// (empty at the end of the text). On failure the piece goes back to be tried
// again.
bool piece_speaker::take_spoken(const voice_slot &slot, std::optional<prepared_piece> &out) {
    out.reset();
    while (!halves_.empty() || next_piece_ < pieces_.size()) {
        text_piece piece;
        if (!halves_.empty()) {
            piece = std::move(halves_.back());
            halves_.pop_back();
        } else {
            piece = pieces_[next_piece_++];
        }
        int count = 0;
        if (!phonemize_piece(slot, piece, count)) {
            halves_.push_back(std::move(piece));
            return false;
        }
        if (count == 0) {  // punctuation alone: its pause still counts
            carried_pause_ = std::max(carried_pause_, piece.pause_before);
            continue;
        }
        const int num_ids = phonemes_to_ids(codepoints_.data(), count, &slot.config, ids_.data(), SYMBOL_CAPACITY);
        if (!fits(count, num_ids)) {
            std::vector<text_piece> halves = split_long_piece(piece, piece.text.size() / 2);
            if (halves.size() < 2) {
                set_error("A piece of text is too long to speak: %.40s...", piece.text.c_str());
                halves_.push_back(std::move(piece));
                return false;
            }
            std::move(halves.rbegin(), halves.rend(), std::back_inserter(halves_));
            continue;
        }
        out.emplace();
        out->codepoints.assign(codepoints_.begin(), codepoints_.begin() + count);
        out->pause_before = std::max(carried_pause_, piece.pause_before);
        out->text_done = piece.source_end;
        carried_pause_ = pause_kind::none;
        return true;
    }
    return true;
}

int piece_speaker::next(spoken_piece &piece) {
    const voice_slot *slot = current_slot();
    if (slot == nullptr) {
        set_error("Voice %d was unloaded while a stream was speaking with it", voice_id_);
        return -1;
    }
    if (!current_ && !finished_) {
        if (!take_spoken(*slot, current_)) {
            return -1;
        }
        finished_ = !current_;
    }
    if (finished_) {
        return 0;
    }
    // The piece after this one decides the pause, so it is phonemized first.
    if (!following_known_) {
        if (!take_spoken(*slot, following_)) {
            return -1;
        }
        following_known_ = true;
    }
    const std::vector<int32_t> &codepoints = current_->codepoints;
    log_info("[velto] Phonemes: %d codepoints\n", static_cast<int>(codepoints.size()));
    if (!synthesize_codepoints(*slot, codepoints.data(), static_cast<int>(codepoints.size()), piece.audio)) {
        return -1;
    }
    piece.pause_samples = following_ ? pause_samples(*slot, following_->pause_before) : 0;
    piece.text_done = following_ ? current_->text_done : text_size_;
    current_ = std::move(following_);
    following_.reset();
    following_known_ = false;
    finished_ = !current_;
    return 1;
}

}  // namespace velto

using namespace velto;

struct velto_stream {
    velto_stream(int voice_id, const char *text) : speaker(voice_id, text) {}

    piece_speaker speaker;
    stream_gain gain;
    spoken_piece piece;
    std::vector<int16_t> samples;  // the chunk handed out last
    size_t text_done = 0;
};

namespace {

// A C++ failure inside an entry point becomes the call's error.
void record_exception() {
    try {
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
// order; records the message of the first that fails.
bool speakable(int voice_id, const char *text) {
    if (!library_initialized()) {
        set_error("Not initialized");
        return false;
    }
    if (loaded_voice(voice_id) == nullptr) {
        set_error("Invalid voice_id: %d", voice_id);
        return false;
    }
    if (text == nullptr || text[0] == '\0') {
        set_error("Empty text");
        return false;
    }
    return true;
}

// Speaks the stream's next piece into stream.samples: the piece at the
// stream's gain, then its pause.
int next_chunk(velto_stream &stream) {
    const int result = stream.speaker.next(stream.piece);
    if (result != 1) {
        if (result == 0) {
            stream.text_done = stream.speaker.text_size();
        }
        return result;
    }
    stream.samples.clear();
    stream.gain.apply(stream.piece.audio.data(), stream.piece.audio.size(), stream.samples);
    stream.samples.resize(stream.samples.size() + stream.piece.pause_samples, 0);
    stream.text_done = stream.piece.text_done;
    return 1;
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
        if (count > capacity_ - size_) {
            size_t capacity = std::max<size_t>({capacity_ * 2, size_ + count, 4096});
            auto *grown = static_cast<int16_t *>(std::realloc(data_, capacity * sizeof(int16_t)));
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
// hold in memory: the header is patched with the length at the end. A
// destination written directly (a device, a pipe, a file in a directory that
// admits no new one) may not seek, so it gets the samples held until then.
class wav_stream {
public:
    bool open(const char *path, int sample_rate) {
        path_ = path;
        sample_rate_ = sample_rate;
        unsigned char header[WAV_HEADER_SIZE];
        build_wav_header(header, 0, sample_rate_);
        return check(file_.open(path) && (file_.direct() || file_.write(header, sizeof header)));
    }

    bool add(const int16_t *samples, size_t count) {
        if (count > MAX_WAV_SAMPLES - count_) {
            set_error("Failed to write WAV file: %s (longer than a WAV file holds)", path_);
            return false;
        }
        count_ += count;
        if (file_.direct()) {
            held_.insert(held_.end(), samples, samples + count);
            return true;
        }
        return check(write_wav_samples(file_, samples, count));
    }

    bool finish() {
        unsigned char header[WAV_HEADER_SIZE];
        build_wav_header(header, count_, sample_rate_);
        const bool written = file_.direct()
                                 ? file_.write(header, sizeof header) && write_wav_samples(file_, held_.data(), count_)
                                 : file_.write_at(0, header, sizeof header);
        return check(written && file_.commit());
    }

    size_t count() const { return count_; }

private:
    bool check(bool ok) {
        if (!ok) {
            set_error("Failed to write WAV file: %s", path_);
        }
        return ok;
    }

    atomic_file file_;  // abandoned, the old file left in place, unless finished
    const char *path_ = "";
    int sample_rate_ = 0;
    size_t count_ = 0;
    std::vector<int16_t> held_;
};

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

}  // namespace

extern "C" {

VELTO_API velto_stream *velto_stream_open(int voice_id, const char *text) {
    clear_error();
    try {
        if (!speakable(voice_id, text)) {
            return nullptr;
        }
        return new velto_stream(voice_id, text);
    } catch (...) {
        record_exception();
        return nullptr;
    }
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
    if (out_text_done != nullptr) {
        *out_text_done = stream->text_done;
    }
    if (out_samples == nullptr || out_num_samples == nullptr) {
        set_error("NULL output pointers");
        return -1;
    }
    if (!library_initialized()) {
        set_error("Not initialized");
        return -1;
    }
    try {
        const int result = next_chunk(*stream);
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

VELTO_API int velto_speak_stream(int voice_id, const char *text, velto_audio_fn callback, void *user_data) {
    clear_error();
    try {
        if (!speakable(voice_id, text)) {
            return -1;
        }
        if (callback == nullptr) {
            set_error("NULL callback");
            return -1;
        }
        stream_ptr stream(new velto_stream(voice_id, text));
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
    clear_error();
    if (out_samples != nullptr) {
        *out_samples = nullptr;
    }
    if (out_num_samples != nullptr) {
        *out_num_samples = 0;
    }
    try {
        if (!speakable(voice_id, text)) {
            return -1;
        }
        if (out_samples == nullptr || out_num_samples == nullptr) {
            set_error("NULL output pointers");
            return -1;
        }
        stream_ptr stream(new velto_stream(voice_id, text));
        malloc_buffer buffer;
        if (speak_into(*stream, buffer) != 0) {
            return -1;
        }
        *out_num_samples = buffer.size();
        *out_samples = buffer.release();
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

VELTO_API int velto_speak_text_to_file(int voice_id, const char *text, const char *wav_path) {
    clear_error();
    try {
        if (wav_path == nullptr) {
            set_error("wav_path is NULL");
            return -1;
        }
        if (!speakable(voice_id, text)) {
            return -1;
        }
        const int sample_rate = loaded_voice(voice_id)->config.sample_rate;
        stream_ptr stream(new velto_stream(voice_id, text));
        wav_stream file;
        if (!file.open(wav_path, sample_rate)) {  // before speaking: a long text is not spoken for nothing
            return -1;
        }
        int result = 0;
        while ((result = next_chunk(*stream)) == 1) {
            if (!file.add(stream->samples.data(), stream->samples.size())) {
                return -1;
            }
        }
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

}  // extern "C"
