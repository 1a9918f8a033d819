/*
 * Speaks one message at a time on a thread of its own and writes its events to the output channel.
 * start() leaves a job in pending_, run() takes it, and speak() pulls pieces from a speech_source,
 * sends them as audio and marks, and closes with finish(). stop() runs on the caller's thread: it
 * writes the end event itself, clears active_ and cancels the source. emit() and finish() compare
 * the job's id with current_ and check active_ under the lock, which is how late output of a
 * stopped or replaced message is dropped.
 */
#include "speaker.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "audio_event.h"
#include "message_text.h"
#include "speech_source.h"
#include "spoken_names.h"
#include "velto.h"

namespace sd_velto {

namespace {

// Samples of one 705 AUDIO event: small enough that playback starts early.
constexpr size_t samples_per_event = 4096;

// Rounds each sample and holds it to the 16-bit range, which a gain above 1 can pass: 30000 at
// 1.41 gives 42300 and is sent as 32767, where a bare cast would wrap to a negative value.
std::vector<int16_t> with_gain(std::span<const int16_t> samples, double gain) {
    std::vector<int16_t> out(samples.begin(), samples.end());
    if (gain != 1.0) {
        for (int16_t &s : out) {
            s = static_cast<int16_t>(std::clamp(std::lround(s * gain), -32768L, 32767L));
        }
    }
    return out;
}

// A mark's name on one line, whatever the client put in it.
std::string one_line(std::string name) {
    std::replace(name.begin(), name.end(), '\n', ' ');
    std::replace(name.begin(), name.end(), '\r', ' ');
    return name;
}

void log_problem(const std::string &what) { std::fprintf(stderr, "sd_velto: %s\n", what.c_str()); }

}  // namespace

// The thread starts inside this initialiser list, so thread_ must stay the last member declared:
// run() uses wake_ and the flags at once.
speaker::speaker(output_channel &out, voice_set &voices, const module_config &config)
    : out_(out), voices_(voices), config_(config), thread_([this] { run(); }) {}

speaker::~speaker() {
    {
        std::lock_guard lock(out_.mutex());
        quit_ = true;
        if (source_ != nullptr) {
            source_->cancel();
        }
    }
    // The lock is released before join(), since the thread has to take it to see quit_ and leave.
    wake_.notify_all();
    thread_.join();
}

void speaker::start(message m) {
    // A new id makes whatever the thread still holds of an earlier message stale.
    current_ += 1;
    active_ = true;
    begun_ = false;
    pause_requested_ = false;
    pending_ = job{current_, std::move(m)};
    wake_.notify_all();
}

void speaker::stop() {
    if (!active_) {
        return;
    }
    out_.write(begun_ ? "703 STOP\n" : "701 BEGIN\n703 STOP\n");
    active_ = false;
    pending_.reset();
    // source_ is null while the thread is still loading the voice or opening the stream. The
    // cleared active_ then ends the job at its first wait_for_playback().
    if (source_ != nullptr) {
        source_->cancel();
    }
    wake_.notify_all();
}

void speaker::run() {
    std::unique_lock lock(out_.mutex());
    for (;;) {
        wake_.wait(lock, [this] { return quit_ || pending_.has_value(); });
        if (quit_) {
            return;
        }
        const job j = std::move(*pending_);
        pending_.reset();
        // Speaking happens without the lock, so that the reader can reply, stop or start
        // meanwhile; the calls below speak() take it again for each event.
        lock.unlock();
        speak(j);
        lock.lock();
    }
}

// The check and the write share one hold of the lock, so no audio or mark of a message can follow
// the 703 STOP that stop() wrote. The first event brings 701 BEGIN with it and starts the clock
// that wait_for_playback() reads.
bool speaker::emit(uint64_t id, const std::string &bytes) {
    std::lock_guard lock(out_.mutex());
    if (quit_ || !active_ || current_ != id) {
        return false;
    }
    if (!begun_) {
        out_.write("701 BEGIN\n");
        begun_ = true;
        first_audio_ = std::chrono::steady_clock::now();
    }
    out_.write(bytes);
    return true;
}

void speaker::finish(uint64_t id, const char *event) {
    std::lock_guard lock(out_.mutex());
    if (!active_ || current_ != id) {
        return;
    }
    // A message that made no audio and no mark still gets its 701 BEGIN before the end event.
    out_.write(begun_ ? "" : "701 BEGIN\n");
    out_.write(event);
    active_ = false;
    pause_requested_ = false;
}

bool speaker::speak_samples(uint64_t id, std::span<const int16_t> samples, int sample_rate, double gain) {
    // 10000 samples go out as 4096, 4096 and 1808. The lock is free between blocks, so a stop
    // takes effect at the next one.
    for (size_t at = 0; at < samples.size(); at += samples_per_event) {
        const std::vector<int16_t> block =
            with_gain(samples.subspan(at, std::min(samples_per_event, samples.size() - at)), gain);
        if (!emit(id, audio_event(block, sample_rate))) {
            return false;
        }
    }
    return true;
}

bool speaker::report_mark(uint64_t id, const std::string &name, bool *paused) {
    if (!emit(id, "700-" + one_line(name) + "\n700 INDEX MARK\n")) {
        return false;
    }
    // emit() has let go of the lock, so it is taken again here. A pause that arrives just after
    // the mark was written still ends the message at this mark.
    std::lock_guard lock(out_.mutex());
    *paused = pause_requested_;
    return true;
}

// Keeps the audio made at most AudioAhead seconds ahead of playback, which
// starts with the first audio: a stopped message then wastes little work,
// and speech-dispatcher does not hold a whole book of audio.
bool speaker::wait_for_playback(uint64_t id, double seconds_made) {
    std::unique_lock lock(out_.mutex());
    for (;;) {
        if (quit_ || !active_ || current_ != id) {
            return false;
        }
        if (!begun_ || seconds_made <= config_.audio_ahead) {
            return true;
        }
        // With audio_ahead at 5 and 12 seconds made, the next piece waits until 7 seconds after
        // the first event. A notify on wake_ ends the wait early, and the loop then checks the
        // message again.
        const auto ready = first_audio_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                              std::chrono::duration<double>(seconds_made - config_.audio_ahead));
        if (std::chrono::steady_clock::now() >= ready) {
            return true;
        }
        wake_.wait_until(lock, ready);
    }
}

std::string speaker::text_of(const message &m) const {
    switch (m.kind) {
        case message_kind::character:
            return spoken_character(m.data, m.settings.cap_let_recogn);
        case message_kind::key:
            return spoken_key(m.data);
        case message_kind::sound_icon: {
            std::string name = m.data;
            std::replace(name.begin(), name.end(), '_', ' ');
            std::replace(name.begin(), name.end(), '-', ' ');
            return name;
        }
        case message_kind::speak:
            break;
    }
    return m.data;
}

// A sound icon from SoundIconFolder, as it is recorded; false when there is none.
bool speaker::speak_icon(const job &j) {
    const std::string &name = j.m.data;
    // The name must be a plain entry of the folder; with a slash or a leading dot it is spoken as
    // text instead.
    if (name.empty() || name.find('/') != std::string::npos || name.starts_with(".")) {
        return false;
    }
    std::filesystem::path path = std::filesystem::path(config_.sound_icon_folder) / name;
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
        path += ".wav";
        if (!std::filesystem::is_regular_file(path, error)) {
            return false;
        }
    }
    float *floats = nullptr;
    size_t count = 0;
    int rate = 0;
    if (wav_read_float(path.c_str(), &floats, &count, &rate) != 0) {
        return false;
    }
    std::vector<int16_t> samples(count);
    for (size_t i = 0; i < count; ++i) {
        // A full-scale 1.0 becomes 32768, one more than int16_t holds, hence the clamp.
        samples[i] = static_cast<int16_t>(std::clamp(std::lround(floats[i] * 32768.0F), -32768L, 32767L));
    }
    std::free(floats);
    speak_samples(j.id, samples, rate, volume_gain(j.m.settings.volume));
    // True even when a stop cut the samples short: false would send speak() on to say the icon's
    // name.
    return true;
}

void speaker::speak(const job &j) {
    if (j.m.kind == message_kind::sound_icon && speak_icon(j)) {
        finish(j.id, "702 END\n");
        return;
    }
    const speech_settings &settings = j.m.settings;
    message_text text = j.m.kind == message_kind::speak ? text_of_message(j.m.data, settings)
                                                        : message_text{{}, text_of(j.m), {}, false};
    const size_t index = voices_.choose(settings);
    std::string error;
    const int voice = voices_.load(index, &error);
    std::unique_ptr<speech_source> source;
    if (voice >= 0) {
        // The value passed is a length scale, so faster speech means a smaller number: a voice
        // with length_scale 1 gets 0.33 at rate 100 and 3 at rate -100. Rate 0 passes 0 instead of
        // the voice's own scale.
        velto_set_speed(voice, settings.rate == 0 ? 0.0F
                                                  : static_cast<float>(voices_.voices()[index].length_scale /
                                                                       rate_factor(settings.rate)));
        source = speech_source::open(voice, std::move(text), &error);
    }
    if (source == nullptr) {
        log_problem(voices_.voices()[index].name + ": " + error);
        finish(j.id, "703 STOP\n");
        return;
    }
    {
        std::lock_guard lock(out_.mutex());
        source_ = source.get();
    }
    const int sample_rate = velto_get_voice_sample_rate(voice);
    const double gain = volume_gain(settings.volume);
    const char *end_event = "702 END\n";
    double seconds_made = 0;
    while (wait_for_playback(j.id, seconds_made)) {
        speech_piece piece;
        const int result = source->next(&piece, &error);
        if (result <= 0) {
            if (result < 0) {
                log_problem(error);
                end_event = "703 STOP\n";
            }
            break;
        }
        // at counts the samples of the piece already sent. Marks at 3000 and 7000 in a piece of
        // 10000 give audio to 3000, a mark, audio to 7000, a mark, then the last 3000. The marks
        // must be in order of sample, or mark.sample - at would wrap around.
        size_t at = 0;
        bool alive = true;
        bool paused = false;
        for (const placed_mark &mark : piece.marks) {
            alive = speak_samples(j.id, piece.samples.subspan(at, mark.sample - at), sample_rate, gain) &&
                    report_mark(j.id, mark.name, &paused);
            at = mark.sample;
            if (!alive || paused) {
                break;
            }
        }
        alive = alive && (paused || speak_samples(j.id, piece.samples.subspan(at), sample_rate, gain));
        seconds_made += static_cast<double>(piece.samples.size()) / sample_rate;
        if (!alive) {
            break;
        }
        if (paused) {
            end_event = "704 PAUSE\n";
            break;
        }
    }
    {
        // Cleared under the lock before source is destroyed at the end of this function, so stop()
        // cannot cancel a source that is gone.
        std::lock_guard lock(out_.mutex());
        source_ = nullptr;
    }
    finish(j.id, end_event);
}

}  // namespace sd_velto
