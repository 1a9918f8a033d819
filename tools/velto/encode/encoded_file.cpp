/*
 * Connects an encoder to its destination: samples go into the encoder, whose bytes come back
 * through file_bytes to an atomic_file or standard output. The calls run open, write any number of
 * times, then finish. open_ is true only between a successful opening of the destination and its
 * end, and any failure in between discards the output, after which write and finish just report
 * that they cannot write.
 */
#include "encoded_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "cleanup.h"

namespace velto_cli {

// The file, or standard output, as the encoder's sink: a regular file may go
// back to complete a header.
class encoded_file::file_bytes final : public byte_sink {
public:
    file_bytes(velto::atomic_file *file, bool seekable) : file_(file), seekable_(seekable) {}

    bool append(const void *data, size_t size) override {
        // With an item size of 1, fwrite returns the bytes taken, so a short write counts as a
        // failure.
        return file_ != nullptr ? file_->write(data, size) : std::fwrite(data, 1, size, stdout) == size;
    }
    bool can_rewrite() const override { return seekable_; }
    bool rewrite(size_t offset, const void *data, size_t size) override {
        return file_ != nullptr && file_->write_at(static_cast<off_t>(offset), data, size);
    }

private:
    velto::atomic_file *file_;  // null: standard output
    bool seekable_;
};

namespace {

bool regular_file(const std::string &path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

encoded_file::encoded_file() = default;

encoded_file::~encoded_file() { discard(); }

void encoded_file::discard() {
    // Does nothing after finish or an earlier failure, so the destructor can call it in every
    // state.
    if (open_ && !to_stdout_) {
        file_.abandon();
        set_temporary_file(nullptr);
    }
    open_ = false;
}

problem_text encoded_file::fail(const std::string &why) {
    // An empty reason means errno holds the cause. The message is built before discard, whose own
    // system calls could change errno.
    problem_text problem = why.empty() ? system_error("cannot write", path_) : "cannot write " + path_ + ": " + why;
    discard();
    return problem;
}

problem_text encoded_file::open(const std::string &path, audio_format_id format, int sample_rate) {
    to_stdout_ = path == "-";
    path_ = to_stdout_ ? std::string("standard output") : path;
    if (to_stdout_) {
        bytes_ = std::make_unique<file_bytes>(nullptr, false);
    } else {
        if (!file_.open(path.c_str())) {
            return system_error("cannot write", path_);
        }
        set_temporary_file(file_.temporary_path());
        // The encoder may go back to its header in a temporary file, or in a regular file written
        // directly, but not in a device or a pipe.
        bytes_ = std::make_unique<file_bytes>(&file_, !file_.direct() || regular_file(path));
    }
    open_ = true;
    std::string error;
    encoder_ = open_encoder(format, sample_rate, *bytes_, error);
    return encoder_ ? problem_text() : fail(error);
}

problem_text encoded_file::write(std::span<const int16_t> samples, size_t silence_before) {
    if (!open_) {
        return "cannot write " + path_;
    }
    // Cleared so that a nonzero value after a failure points to a system call; if it is still 0,
    // the encoder's own message is used.
    errno = 0;
    if (silence_before > 0) {
        std::vector<int16_t> silence(silence_before);
        if (!encoder_->write(silence)) {
            return fail(errno != 0 ? "" : encoder_->error());
        }
    }
    if (!encoder_->write(samples)) {
        return fail(errno != 0 ? "" : encoder_->error());
    }
    // Silence counts as audio: 100 samples of silence before 400 of speech add 500.
    samples_ += silence_before + samples.size();
    return {};
}

problem_text encoded_file::finish() {
    if (!open_) {
        return "cannot write " + path_;
    }
    errno = 0;
    // Must come before the commit, since the encoder may still append held-back bytes and rewrite
    // the header.
    if (!encoder_->finish()) {
        return fail(errno != 0 ? "" : encoder_->error());
    }
    if (to_stdout_) {
        open_ = false;
        return std::fflush(stdout) == 0 ? problem_text() : system_error("cannot write", path_);
    }
    bool ok = file_.commit(false);  // the command syncs its files together (disk_sync.h)
    problem_text problem = ok ? problem_text() : system_error("cannot write", path_);
    open_ = false;
    set_temporary_file(nullptr);
    return problem;
}

}  // namespace velto_cli
