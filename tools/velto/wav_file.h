// A WAV file written as the audio comes, in bounded memory.
//
// The library's atomic_file does the replacing: a regular file (or a path
// that does not exist yet) is written to a temporary file in the same
// directory, synced and renamed into place once it is whole, so a reader sees
// the old file or the whole new one, and a failure or a handled signal leaves
// the old one as it was. A symbolic link is written through. Anything else
// that exists (a device, a FIFO, "-" for standard output) is written
// directly: with its header patched at the end when it can seek, else held
// until the end, since the header carries the length.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "atomic_file.h"
#include "audio_sinks.h"
#include "report.h"

namespace velto_cli {

// A WAV file's sizes are 32-bit: the data chunk holds at most this much.
constexpr size_t MAX_WAV_DATA_BYTES = 0xFFFFFFFFu - 36;

class wav_sink final : public audio_sink {
public:
    // Nothing is created until open(). max_data_bytes is the most audio the
    // file takes (smaller in tests).
    explicit wav_sink(size_t max_data_bytes = MAX_WAV_DATA_BYTES) : max_data_bytes_(max_data_bytes) {}
    wav_sink(const wav_sink &) = delete;
    wav_sink &operator=(const wav_sink &) = delete;
    ~wav_sink() override;  // an unfinished temporary file is removed

    problem_text open(const std::string &path, int sample_rate);

    // Refuses, at once, audio that would pass max_data_bytes.
    problem_text write(std::span<const int16_t> samples, size_t silence_before) override;

    // Completes the header and puts the file in place.
    problem_text finish();

    size_t samples_written() const { return data_bytes_ / 2; }

private:
    problem_text put(const void *bytes, size_t size);
    problem_text fail();
    void discard();

    size_t max_data_bytes_;
    std::string path_;  // as the user named it
    velto::atomic_file file_;
    bool open_ = false;
    bool to_stdout_ = false;
    bool seekable_ = false;
    long start_ = 0;  // where the header starts on a seekable standard output
    int sample_rate_ = 0;
    size_t data_bytes_ = 0;
    std::vector<unsigned char> held_;  // the data for a destination that cannot seek
    std::vector<unsigned char> scratch_;
};

}  // namespace velto_cli
