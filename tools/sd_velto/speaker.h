// The speaking thread: it speaks one message at a time beside the command
// reader, so that STOP and PAUSE are read while audio is being made, and
// writes the message's events: 701 BEGIN, its audio and marks, and one of
// 702 END, 703 STOP or 704 PAUSE.
//
// Every call below is made with the output channel's lock held: the lock
// orders replies, events and the state of the message together. STOP
// answers at once from the reader's thread; whatever the speaking thread
// still makes of a stopped message is dropped.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "module_config.h"
#include "output_channel.h"
#include "settings.h"
#include "voices.h"

namespace sd_velto {

class speech_source;

enum class message_kind { speak, character, key, sound_icon };

struct message {
    message_kind kind = message_kind::speak;
    std::string data;  // SSML, one character, a key name or an icon name
    speech_settings settings;
};

class speaker {
public:
    speaker(output_channel &out, voice_set &voices, const module_config &config);
    ~speaker();  // ends the thread; call stop() first to drop a message
    speaker(const speaker &) = delete;
    speaker &operator=(const speaker &) = delete;

    // Whether a message is being spoken (from 200 OK SPEAKING to its end event).
    bool busy() const { return active_; }

    // Speaks m; the caller has just written "200 OK SPEAKING".
    void start(message m);

    // Ends the message now with 703 STOP (701 BEGIN first if it had not begun).
    void stop();

    // Ends the message at its next mark, after reporting it, with 704 PAUSE.
    void pause() { pause_requested_ = active_; }

private:
    struct job {
        uint64_t id = 0;
        message m;
    };

    void run();
    void speak(const job &j);
    bool speak_samples(uint64_t id, std::span<const int16_t> samples, int sample_rate, double gain);
    bool report_mark(uint64_t id, const std::string &name, bool *paused);
    bool emit(uint64_t id, const std::string &bytes);
    void finish(uint64_t id, const char *event);
    bool wait_for_playback(uint64_t id, double seconds_made);
    bool speak_icon(const job &j);
    std::string text_of(const message &m) const;

    output_channel &out_;
    voice_set &voices_;
    const module_config &config_;
    std::condition_variable wake_;
    std::optional<job> pending_;
    speech_source *source_ = nullptr;  // the one being spoken, for stop()
    uint64_t current_ = 0;
    bool active_ = false;
    bool begun_ = false;
    bool pause_requested_ = false;
    bool quit_ = false;
    std::chrono::steady_clock::time_point first_audio_;
    std::thread thread_;
};

}  // namespace sd_velto
