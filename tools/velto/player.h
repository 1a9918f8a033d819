// Speaking aloud: raw PCM piped into an audio player found on PATH.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "audio_sinks.h"
#include "report.h"

namespace velto_cli {

// The first of aplay, pw-play and paplay on PATH, or a problem naming them.
problem_text find_player(std::string &path);

class player_sink final : public audio_sink {
public:
    player_sink() = default;
    player_sink(const player_sink &) = delete;
    player_sink &operator=(const player_sink &) = delete;
    ~player_sink() override;  // stops a player that was not finished

    // Starts the player at path for mono 16-bit audio at sample_rate.
    problem_text start(const std::string &path, int sample_rate);
    problem_text write(std::span<const int16_t> samples, size_t silence_before) override;
    // Lets the player play out what it was given, and waits for it.
    problem_text finish();

private:
    std::string name_;
    pid_t pid_ = -1;
    int pipe_ = -1;
    std::vector<unsigned char> bytes_;
};

}  // namespace velto_cli
