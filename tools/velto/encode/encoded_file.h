// An output file of the command in a format other than WAV (FLAC, Ogg
// Vorbis, Ogg Opus, MP3, raw PCM), encoded as the audio comes and replaced
// whole like the WAV files (wav_file.h): a regular file is written to a
// temporary file beside it and renamed into place once complete; "-" and
// devices are written directly, as a stream.
#pragma once

#include <memory>
#include <string>

#include "atomic_file.h"
#include "audio_format.h"
#include "audio_sinks.h"
#include "encoder.h"
#include "report.h"

namespace velto_cli {

class encoded_file final : public audio_sink {
public:
    encoded_file();
    encoded_file(const encoded_file &) = delete;
    encoded_file &operator=(const encoded_file &) = delete;
    ~encoded_file() override;  // an unfinished temporary file is removed

    problem_text open(const std::string &path, audio_format_id format, int sample_rate);
    problem_text write(std::span<const int16_t> samples, size_t silence_before) override;
    // Ends the encoding and puts the file in place, not yet synced to disk
    // (see wav_sink::finish).
    problem_text finish();

    size_t samples_written() const { return samples_; }

private:
    class file_bytes;

    problem_text fail(const std::string &why);
    void discard();

    std::string path_;  // as the user named it
    velto::atomic_file file_;
    std::unique_ptr<file_bytes> bytes_;
    std::unique_ptr<encoder> encoder_;
    bool to_stdout_ = false;
    bool open_ = false;
    size_t samples_ = 0;
};

}  // namespace velto_cli
