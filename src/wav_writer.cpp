// The streaming WAV writer.

#include "wav_writer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace velto {

namespace {

bool is_regular_or_block(const struct stat &info) { return S_ISREG(info.st_mode) || S_ISBLK(info.st_mode); }

bool path_seeks(const char *path) {
    struct stat info {};
    return stat(path, &info) == 0 && is_regular_or_block(info);
}

}  // namespace

// Abandoning comes first because it still needs the old to_stdout_ to know whether file_ holds an
// unfinished file.
void wav_writer::start(int sample_rate, bool to_stdout) {
    abandon();
    sample_rate_ = sample_rate;
    to_stdout_ = to_stdout;
    samples_ = 0;
    held_.clear();
}

bool wav_writer::open(const char *path, int sample_rate) {
    start(sample_rate, false);
    if (!file_.open(path)) {
        return false;
    }
    // A file that is not written directly is a temporary one and can seek, so only a direct
    // destination is looked up by its path.
    seekable_ = !file_.direct() || path_seeks(path);
    open_ = true;
    const unsigned char header[WAV_HEADER_SIZE] = {};
    // The zeros reserve 44 bytes for finish to overwrite. Without seeking nothing is put, since
    // held_ must contain samples alone: finish writes the real header ahead of them.
    return !seekable_ || put(header, sizeof header);
}

bool wav_writer::open_stdout(int sample_rate) {
    start(sample_rate, true);
    struct stat info {};
    // Standard output may already be past its beginning, so the current position is kept as the
    // header's place.
    seekable_ = fstat(STDOUT_FILENO, &info) == 0 && is_regular_or_block(info) && (start_ = std::ftell(stdout)) >= 0;
    open_ = true;
    const unsigned char header[WAV_HEADER_SIZE] = {};
    return !seekable_ || put(header, sizeof header);
}

bool wav_writer::put(const void *bytes, size_t size) {
    if (!seekable_) {
        const auto *begin = static_cast<const unsigned char *>(bytes);
        held_.insert(held_.end(), begin, begin + size);
        return true;
    }
    return to_stdout_ ? std::fwrite(bytes, 1, size, stdout) == size : file_.write(bytes, size);
}

bool wav_writer::add(const int16_t *samples, size_t count, size_t silence_before) {
    pcm_bytes(samples, count, silence_before, scratch_);
    // Counts samples, not bytes: 100 of silence and 50 of audio add 150 here and put 300 bytes.
    samples_ += silence_before + count;
    return put(scratch_.data(), scratch_.size());
}

bool wav_writer::finish_stdout(const unsigned char *header, size_t size) {
    // Ends by seeking back to the end, so that later output does not land on the audio after the
    // header.
    const bool ok = std::fflush(stdout) == 0 && std::fseek(stdout, start_, SEEK_SET) == 0 &&
                    std::fwrite(header, 1, size, stdout) == size && std::fseek(stdout, 0, SEEK_END) == 0;
    return ok;
}

bool wav_writer::finish(bool flush_to_disk) {
    if (!open_) {
        return false;
    }
    unsigned char header[WAV_HEADER_SIZE];
    build_wav_header(header, samples_, sample_rate_);
    bool ok = true;
    if (!seekable_) {
        seekable_ = true;  // put now writes
        std::vector<unsigned char> held;
        held.swap(held_);
        ok = put(header, sizeof header) && put(held.data(), held.size());
    } else if (to_stdout_) {
        ok = finish_stdout(header, sizeof header);
    } else {
        ok = file_.write_at(0, header, sizeof header);
    }
    if (to_stdout_) {
        open_ = false;
        return ok && std::fflush(stdout) == 0;
    }
    if (!ok) {
        // Saved because abandon may change errno while cleaning up.
        const int failure = errno;  // the caller tells it
        abandon();
        errno = failure;
        return false;
    }
    // Cleared before the commit, so a later abandon leaves file_ alone whatever commit returns.
    open_ = false;
    return file_.commit(flush_to_disk);
}

void wav_writer::abandon() {
    // Bytes already sent to standard output cannot be withdrawn, so only file_ has anything to
    // drop.
    if (open_ && !to_stdout_) {
        file_.abandon();
    }
    open_ = false;
}

}  // namespace velto
