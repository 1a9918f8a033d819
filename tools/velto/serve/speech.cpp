#include "speech.h"

#include <memory>

namespace velto_cli {

namespace {

// The library takes one call at a time: every call goes through here, and
// requests take turns piece by piece.
std::mutex &library_turn() {
    static std::mutex turn;
    return turn;
}

// The voice's settings are the voice's, not the stream's: set them for each
// piece, within the same turn, so that requests of other speeds do not mix.
void apply(const speech_settings &s) {
    velto_set_speed(s.voice->id, s.voice->length_scale / s.speed);
    velto_set_speaker(s.voice->id, s.speaker);
}

std::string library_error_text() {
    const char *error = velto_get_error();
    return error != nullptr ? error : "cannot speak";
}

}  // namespace

worker_pool::ticket worker_pool::enter(const cancel_flag &cancel) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (free_ == 0 && waiting_ >= queue_) {
        return ticket();
    }
    ++waiting_;
    constexpr auto CANCEL_CHECK = std::chrono::milliseconds(50);
    while (free_ == 0 && !cancel.raised()) {
        freed_.wait_for(lock, CANCEL_CHECK);
    }
    --waiting_;
    if (free_ == 0) {
        return ticket();
    }
    --free_;
    ++running_;
    return ticket(this);
}

void worker_pool::leave() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++free_;
        --running_;
    }
    freed_.notify_one();
}

int worker_pool::busy() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return running_ + waiting_;
}

speech_job::~speech_job() {
    if (stream_ != nullptr) {
        std::lock_guard<std::mutex> turn(library_turn());
        velto_stream_close(stream_);
    }
}

std::string speech_job::open(const speech_settings &settings, const std::string &text, bool ssml) {
    settings_ = settings;
    std::lock_guard<std::mutex> turn(library_turn());
    stream_ = ssml ? velto_stream_open_ssml(settings.voice->id, text.c_str())
                   : velto_stream_open(settings.voice->id, text.c_str());
    return stream_ != nullptr ? std::string() : library_error_text();
}

speech_result speech_job::run(const piece_sink &sink, const cancel_flag &cancel) {
    speech_result result;
    while (!cancel.raised()) {
        const int16_t *samples = nullptr;
        size_t count = 0;
        size_t done = 0;
        int more = 0;
        {
            std::lock_guard<std::mutex> turn(library_turn());
            apply(settings_);
            more = velto_stream_next(stream_, &samples, &count, &done);
            if (more < 0) {
                result.error = library_error_text();
                return result;
            }
        }
        if (more == 0) {
            return result;
        }
        // The samples stay valid until the next call on this stream, which
        // only this job makes.
        if (cancel.raised() || !sink(std::span<const int16_t>(samples, count))) {
            break;
        }
        result.samples += count;
    }
    result.cancelled = true;
    return result;
}

speech_result speak(const speech_settings &settings, const std::string &text, const piece_sink &sink,
                    const cancel_flag &cancel) {
    speech_job job;
    if (std::string error = job.open(settings, text, false); !error.empty()) {
        speech_result result;
        result.error = error;
        return result;
    }
    return job.run(sink, cancel);
}

}  // namespace velto_cli
