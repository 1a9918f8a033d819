// A mono 16-bit WAV file written as the audio comes, in bounded memory: the
// writer of the stream's velto_speak_text_to_file and of the command.
//
// atomic_file does the replacing: a regular file (or a path that does not
// exist yet) is written to a temporary file in the same directory and renamed
// into place once it is whole, so a reader sees the old file or the whole new
// one, and a failure leaves the old one as it was. A symbolic link is written
// through. Anything else that exists (a device, a FIFO, standard output) is
// written directly: with its header patched at the end when it can seek,
// else with the audio held until the end, since the header carries the
// length.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "atomic_file.h"
#include "wav_format.h"

namespace velto {

class wav_writer {
public:
    // Nothing is created until open. max_samples is the most audio the file
    // takes (smaller in tests).
    explicit wav_writer(size_t max_samples = MAX_WAV_SAMPLES) : max_samples_(max_samples) {}
    wav_writer(const wav_writer &) = delete;
    wav_writer &operator=(const wav_writer &) = delete;
    ~wav_writer() { abandon(); }

    // Starts the file at path, or on standard output. Every failure returns
    // false with errno set.
    bool open(const char *path, int sample_rate);
    bool open_stdout(int sample_rate);

    // Whether count more samples still fit in one WAV file.
    bool fits(size_t count) const { return count <= max_samples_ - samples_; }

    // Appends silence_before zero samples, then count samples; the caller
    // asked fits first.
    bool add(const int16_t *samples, size_t count, size_t silence_before = 0);

    // Completes the header and puts the file in place, flushed to disk
    // first unless flush_to_disk is false (see atomic_file::commit).
    bool finish(bool flush_to_disk = true);

    // Drops an unfinished file: the old one stays, no temporary file is left.
    void abandon();

    bool is_open() const { return open_; }
    size_t samples_written() const { return samples_; }

    // The temporary file being written, or null: a signal handler may unlink
    // it before the process ends.
    const char *temporary_path() const { return open_ && !to_stdout_ ? file_.temporary_path() : nullptr; }

private:
    void start(int sample_rate, bool to_stdout);
    bool put(const void *bytes, size_t size);
    bool finish_stdout(const unsigned char *header, size_t size);

    size_t max_samples_;
    atomic_file file_;
    bool open_ = false;
    bool to_stdout_ = false;
    bool seekable_ = false;
    off_t start_ = 0;  // where the header starts on a seekable standard output
    int sample_rate_ = 0;
    size_t samples_ = 0;
    std::vector<unsigned char> held_;  // the data for a destination that cannot seek
    std::vector<unsigned char> scratch_;
};

}  // namespace velto
