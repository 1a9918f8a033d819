// Where the spoken samples of a job go: a WAV file or raw PCM on standard
// output.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "report.h"

namespace velto_cli {

class AudioSink {
public:
    virtual ~AudioSink() = default;
    virtual Problem write(std::span<const int16_t> samples, size_t silence_before) = 0;
};

// Holds the audio for one WAV file, refusing more than the file can hold.
class BufferSink final : public AudioSink {
public:
    Problem write(std::span<const int16_t> samples, size_t silence_before) override;
    const std::vector<int16_t> &samples() const { return samples_; }

private:
    std::vector<int16_t> samples_;
};

// 16-bit little-endian PCM on standard output, flushed piece by piece so a
// player starts after the first sentence.
class RawSink final : public AudioSink {
public:
    Problem write(std::span<const int16_t> samples, size_t silence_before) override;

private:
    std::vector<unsigned char> bytes_;
};

// Why path cannot be written, or nothing when it probably can: checked
// before speaking so that a long text is not spoken for nothing.
Problem output_problem(const std::string &path);

Problem write_wav(const BufferSink &sink, int sample_rate, const std::string &path);

}  // namespace velto_cli
