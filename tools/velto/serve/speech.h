// Speaking for the service's requests: a bounded number at once (the
// workers), a bounded number waiting, each on its own stream of the
// thread-safe library, and a stop that a request's owner can pull from
// another thread when its client has gone.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>

#include "velto.h"
#include "voice_table.h"

namespace velto_cli {

// What one request asks for.
struct speech_settings {
    const served_voice *voice = nullptr;
    float speed = 1;   // 2 speaks twice as fast
    int speaker = -1;  // -1: the voice's own
};

// Raised by whoever learns that the audio is no longer wanted, from any
// thread: the stream attached to it stops at once, mid piece.
class cancel_flag {
public:
    void raise();
    bool raised() const { return raised_.load(std::memory_order_relaxed); }
    // The stream that raise() cancels; null before it is closed.
    void attach(velto_stream *stream);

private:
    std::atomic<bool> raised_{false};
    std::mutex mutex_;
    velto_stream *stream_ = nullptr;
};

// Admits a request to a worker.
class speech_workers {
public:
    speech_workers(int workers, int queue) : free_(workers), queue_(queue) {}

    class ticket {
    public:
        explicit ticket(speech_workers *owner = nullptr) : owner_(owner) {}
        ticket(ticket &&other) noexcept : owner_(other.owner_) { other.owner_ = nullptr; }
        ticket &operator=(ticket &&) = delete;
        ticket(const ticket &) = delete;
        ~ticket() {
            if (owner_ != nullptr) {
                owner_->leave();
            }
        }
        explicit operator bool() const { return owner_ != nullptr; }

    private:
        speech_workers *owner_;
    };

    // Waits for a free worker. An empty ticket at once when the queue is
    // full (the caller answers "busy"), or when cancel is raised meanwhile.
    ticket enter(const cancel_flag &cancel);

    // Requests waiting and being spoken, for /health.
    int busy() const;

private:
    void leave();

    mutable std::mutex mutex_;
    std::condition_variable freed_;
    int free_;
    int queue_;
    int waiting_ = 0;
    int running_ = 0;
};

// Receives each piece: false stops the speaking.
using piece_sink = std::function<bool(std::span<const int16_t> samples)>;

struct speech_result {
    std::string error;     // empty when spoken to the end or stopped on purpose
    uint64_t samples = 0;  // spoken
    bool cancelled = false;
};

// One request's speaking: opened first, so that a text the library refuses
// (malformed SSML) is told before any audio, then run piece by piece.
class speech_job {
public:
    speech_job() = default;
    speech_job(const speech_job &) = delete;
    speech_job &operator=(const speech_job &) = delete;
    ~speech_job();

    // Opens the stream over text, read as SSML when ssml is set; the
    // library's message when it cannot.
    std::string open(const speech_settings &settings, const std::string &text, bool ssml);
    // Speaks into sink until the end, a false from sink, or cancel.
    speech_result run(const piece_sink &sink, cancel_flag &cancel);

private:
    speech_settings settings_;
    velto_stream *stream_ = nullptr;
    bool leased_ = false;
};

}  // namespace velto_cli
