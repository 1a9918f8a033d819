/*
 * Runs the speaking of concurrent requests under two separate limits: a ticket for one of a fixed
 * number of workers, and a lease on the voice's speed and speaker. A job opens its stream first,
 * takes the lease when run, then pulls pieces from the library and passes them to the sink until
 * the end, an error or a stop. The cancel flag links a running stream to other threads, and its
 * mutex orders raising against attaching. The job's destructor closes the stream and returns the
 * lease.
 */
#include "speech.h"

#include <array>
#include <chrono>
#include <memory>

namespace velto_cli {

namespace {

// A voice's speed and speaker are the voice's, not a stream's: requests that
// want the same ones speak at once, and a request that wants others waits
// until the voice is free of them.
class voice_leases {
public:
    // False when cancel is raised while waiting.
    bool take(const speech_settings &s, const cancel_flag &cancel) {
        lease &l = leases_[static_cast<size_t>(s.voice->id) % leases_.size()];
        std::unique_lock<std::mutex> lock(l.mutex);
        // Raising the flag does not notify this condition variable, so the wait wakes by itself
        // every 50 ms to look at it.
        constexpr auto CANCEL_CHECK = std::chrono::milliseconds(50);
        // With one user at speed 1, another request for speed 1 and the same speaker joins at
        // once, while one for speed 2 waits until users is 0.
        while (l.users > 0 && (l.speed != s.speed || l.speaker != s.speaker)) {
            if (cancel.raised()) {
                return false;
            }
            l.freed.wait_for(lock, CANCEL_CHECK);
        }
        // Only the first user sets the voice; those who join found it set alike. The library gets
        // a length scale, so a voice scale of 1 at speed 2 is passed as 0.5.
        if (l.users++ == 0) {
            l.speed = s.speed;
            l.speaker = s.speaker;
            velto_set_speed(s.voice->id, s.voice->length_scale / s.speed);
            velto_set_speaker(s.voice->id, s.speaker);
        }
        return true;
    }

    void give_back(const speech_settings &s) {
        lease &l = leases_[static_cast<size_t>(s.voice->id) % leases_.size()];
        {
            std::lock_guard<std::mutex> lock(l.mutex);
            --l.users;
        }
        // Wakes all waiters, since several may want the same settings and can go on together.
        l.freed.notify_all();
    }

private:
    struct lease {
        std::mutex mutex;
        std::condition_variable freed;
        int users = 0;
        float speed = 1;
        int speaker = -1;
    };
    std::array<lease, 8> leases_;  // the library's voice slots
};

voice_leases &leases() {
    static voice_leases all;
    return all;
}

std::string library_error_text() {
    const char *error = velto_get_error();
    return error != nullptr ? error : "cannot speak";
}

}  // namespace

speech_workers::ticket speech_workers::enter(const cancel_flag &cancel) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Refuses only when nobody is free and the queue is full; with a queue of 0 a request either
    // starts at once or is turned away.
    if (free_ == 0 && waiting_ >= queue_) {
        return ticket();
    }
    ++waiting_;
    constexpr auto CANCEL_CHECK = std::chrono::milliseconds(50);
    while (free_ == 0 && !cancel.raised()) {
        freed_.wait_for(lock, CANCEL_CHECK);
    }
    --waiting_;
    // Decided by the free worker, not by the flag: a worker freed just as cancel is raised still
    // yields a ticket.
    if (free_ == 0) {
        return ticket();
    }
    --free_;
    ++running_;
    return ticket(this);
}

void speech_workers::leave() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++free_;
        --running_;
    }
    // One freed worker can serve one waiter, so one is woken.
    freed_.notify_one();
}

int speech_workers::busy() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return running_ + waiting_;
}

void cancel_flag::raise() {
    std::lock_guard<std::mutex> lock(mutex_);
    raised_.store(true, std::memory_order_relaxed);
    // raise() and attach() hold the same mutex, so whichever comes second sees the other's work
    // and a stop is not lost between them.
    if (stream_ != nullptr) {
        velto_stream_cancel(stream_);
    }
}

void cancel_flag::attach(velto_stream *stream) {
    std::lock_guard<std::mutex> lock(mutex_);
    stream_ = stream;
    if (stream_ != nullptr && raised_.load(std::memory_order_relaxed)) {
        velto_stream_cancel(stream_);
    }
}

// The stream closes before the lease goes back, so the next request cannot change the voice's
// settings before that. leased_ is false if run() gave up waiting, and then nothing is returned.
speech_job::~speech_job() {
    if (stream_ != nullptr) {
        velto_stream_close(stream_);
    }
    if (leased_) {
        leases().give_back(settings_);
    }
}

std::string speech_job::open(const speech_settings &settings, const std::string &text, bool ssml) {
    settings_ = settings;
    stream_ = ssml ? velto_stream_open_ssml(settings.voice->id, text.c_str())
                   : velto_stream_open(settings.voice->id, text.c_str());
    return stream_ != nullptr ? std::string() : library_error_text();
}

speech_result speech_job::run(const piece_sink &sink, cancel_flag &cancel) {
    speech_result result;
    if (!leases().take(settings_, cancel)) {
        result.cancelled = true;
        return result;
    }
    leased_ = true;
    cancel.attach(stream_);
    while (true) {
        const int16_t *samples = nullptr;
        size_t count = 0;
        size_t done = 0;
        int more = velto_stream_next(stream_, &samples, &count, &done);
        if (more < 0) {
            result.error = library_error_text();
            break;
        }
        // A cancelled stream ends as if spoken to its end.
        if (more == 0 || !sink(std::span<const int16_t>(samples, count))) {
            // A nonzero more here means that the sink refused the piece; at a plain end, only the
            // flag tells a stop from a finished text.
            result.cancelled = more != 0 || cancel.raised();
            break;
        }
        result.samples += count;
    }
    // Detached on each way out of the loop, so that a late raise() cannot reach a stream the
    // destructor has closed.
    cancel.attach(nullptr);
    return result;
}

}  // namespace velto_cli
