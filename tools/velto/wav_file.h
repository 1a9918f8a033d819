// The command's WAV destination: the library's streaming writer (src/
// wav_writer.h), with "-" for standard output, the temporary file known to
// the signal cleanup, and the command's messages.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "audio_sinks.h"
#include "report.h"
#include "wav_writer.h"

namespace velto_cli {

class wav_sink final : public audio_sink {
public:
    // Nothing is created until open(). max_samples is the most audio the
    // file takes (smaller in tests).
    explicit wav_sink(size_t max_samples = velto::MAX_WAV_SAMPLES) : writer_(max_samples) {}
    wav_sink(const wav_sink &) = delete;
    wav_sink &operator=(const wav_sink &) = delete;
    ~wav_sink() override;  // an unfinished temporary file is removed

    problem_text open(const std::string &path, int sample_rate);

    // Refuses, at once, audio that would pass max_samples.
    problem_text write(std::span<const int16_t> samples, size_t silence_before) override;

    // Completes the header and puts the file in place, not yet synced to
    // disk: the command syncs its files together (disk_sync.h).
    problem_text finish();

    size_t samples_written() const { return writer_.samples_written(); }

private:
    problem_text fail();
    void discard();

    std::string path_;  // as the user named it
    velto::wav_writer writer_;
};

}  // namespace velto_cli
