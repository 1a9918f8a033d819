// Speaking aloud: raw PCM piped into an audio player found on PATH.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "audio_sinks.h"
#include "report.h"

namespace velto_cli {

// The first of aplay, pw-play and paplay on PATH, or a problem naming them.
Problem find_player(std::string &path);

class Player final : public AudioSink {
public:
    Player() = default;
    Player(const Player &) = delete;
    Player &operator=(const Player &) = delete;
    ~Player() override;  // stops a player that was not finished

    // Starts the player at path for mono 16-bit audio at sample_rate.
    Problem start(const std::string &path, int sample_rate);
    Problem write(std::span<const int16_t> samples, size_t silence_before) override;
    // Lets the player play out what it was given, and waits for it.
    Problem finish();

private:
    std::string name_;
    pid_t pid_ = -1;
    int pipe_ = -1;
    std::vector<unsigned char> bytes_;
};

}  // namespace velto_cli
