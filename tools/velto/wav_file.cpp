#include "wav_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "cleanup.h"
#include "wav_format.h"

namespace velto_cli {

namespace {

constexpr size_t HEADER_SIZE = velto::WAV_HEADER_SIZE;

bool regular_or_block(const std::string &path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode));
}

}  // namespace

wav_sink::~wav_sink() { discard(); }

void wav_sink::discard() {
    if (open_ && !to_stdout_) {
        file_.abandon();
        set_temporary_file(nullptr);
    }
    open_ = false;
}

problem_text wav_sink::fail() {
    problem_text problem = system_error("cannot write", path_);
    discard();
    return problem;
}

problem_text wav_sink::open(const std::string &path, int sample_rate) {
    path_ = path == "-" ? std::string("standard output") : path;
    sample_rate_ = sample_rate;
    to_stdout_ = path == "-";
    if (to_stdout_) {
        struct stat st {};
        seekable_ = fstat(STDOUT_FILENO, &st) == 0 && (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)) &&
                    (start_ = std::ftell(stdout)) >= 0;
    } else {
        if (!file_.open(path.c_str())) {
            return system_error("cannot write", path_);
        }
        set_temporary_file(file_.temporary_path());
        seekable_ = !file_.direct() || regular_or_block(path);
    }
    open_ = true;
    unsigned char header[HEADER_SIZE] = {};
    return seekable_ ? put(header, sizeof header) : problem_text();
}

problem_text wav_sink::put(const void *bytes, size_t size) {
    if (!seekable_) {
        const auto *begin = static_cast<const unsigned char *>(bytes);
        held_.insert(held_.end(), begin, begin + size);
        return {};
    }
    bool ok = to_stdout_ ? std::fwrite(bytes, 1, size, stdout) == size : file_.write(bytes, size);
    return ok ? problem_text() : fail();
}

problem_text wav_sink::write(std::span<const int16_t> samples, size_t silence_before) {
    if (!open_) {
        return "cannot write " + path_;
    }
    size_t bytes = (silence_before + samples.size()) * 2;
    if (bytes > max_data_bytes_ - data_bytes_) {
        discard();
        return "the audio is longer than a WAV file can hold; use --raw or split the text";
    }
    pcm_bytes(samples, silence_before, scratch_);
    data_bytes_ += bytes;
    return put(scratch_.data(), scratch_.size());
}

problem_text wav_sink::finish() {
    if (!open_) {
        return "cannot write " + path_;
    }
    unsigned char header[HEADER_SIZE];
    velto::build_wav_header(header, data_bytes_ / 2, sample_rate_);
    bool ok = true;
    if (!seekable_) {
        seekable_ = true;  // put() now writes
        std::vector<unsigned char> held;
        held.swap(held_);
        problem_text problem = put(header, sizeof header);
        if (problem.empty()) {
            problem = put(held.data(), held.size());
        }
        if (!problem.empty()) {
            return problem;
        }
    } else if (to_stdout_) {
        ok = std::fflush(stdout) == 0 && std::fseek(stdout, start_, SEEK_SET) == 0 &&
             std::fwrite(header, 1, sizeof header, stdout) == sizeof header && std::fseek(stdout, 0, SEEK_END) == 0;
    } else {
        ok = file_.write_at(0, header, sizeof header);
    }
    if (to_stdout_) {
        ok = ok && std::fflush(stdout) == 0;
        open_ = false;
        return ok ? problem_text() : system_error("cannot write", path_);
    }
    if (!ok) {
        return fail();
    }
    ok = file_.commit();
    problem_text problem = ok ? problem_text() : system_error("cannot write", path_);
    open_ = false;
    set_temporary_file(nullptr);
    return problem;
}

}  // namespace velto_cli
