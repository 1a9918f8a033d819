#include "wav_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "cleanup.h"

namespace velto_cli {

namespace {

constexpr size_t HEADER_SIZE = 44;

void put_le16(unsigned char *at, uint32_t value) {
    at[0] = static_cast<unsigned char>(value);
    at[1] = static_cast<unsigned char>(value >> 8);
}

void put_le32(unsigned char *at, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<unsigned char>(value >> (8 * i));
    }
}

void build_header(unsigned char *header, size_t data_bytes, int sample_rate) {
    const auto data_size = static_cast<uint32_t>(data_bytes);
    const auto rate = static_cast<uint32_t>(sample_rate);
    std::memcpy(header + 0, "RIFF", 4);
    put_le32(header + 4, 36u + data_size);
    std::memcpy(header + 8, "WAVE", 4);
    std::memcpy(header + 12, "fmt ", 4);
    put_le32(header + 16, 16);
    put_le16(header + 20, 1);  // linear PCM
    put_le16(header + 22, 1);  // mono
    put_le32(header + 24, rate);
    put_le32(header + 28, rate * 2u);
    put_le16(header + 32, 2);
    put_le16(header + 34, 16);
    std::memcpy(header + 36, "data", 4);
    put_le32(header + 40, data_size);
}

bool regular_or_block(const std::string &path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode));
}

}  // namespace

WavFile::~WavFile() { discard(); }

void WavFile::discard() {
    if (open_ && !to_stdout_) {
        file_.abandon();
        set_temporary_file(nullptr);
    }
    open_ = false;
}

Problem WavFile::fail() {
    Problem problem = system_error("cannot write", path_);
    discard();
    return problem;
}

Problem WavFile::open(const std::string &path, int sample_rate) {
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
    return seekable_ ? put(header, sizeof header) : Problem();
}

Problem WavFile::put(const void *bytes, size_t size) {
    if (!seekable_) {
        const auto *begin = static_cast<const unsigned char *>(bytes);
        held_.insert(held_.end(), begin, begin + size);
        return {};
    }
    bool ok = to_stdout_ ? std::fwrite(bytes, 1, size, stdout) == size : file_.write(bytes, size);
    return ok ? Problem() : fail();
}

Problem WavFile::write(std::span<const int16_t> samples, size_t silence_before) {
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

Problem WavFile::finish() {
    if (!open_) {
        return "cannot write " + path_;
    }
    unsigned char header[HEADER_SIZE];
    build_header(header, data_bytes_, sample_rate_);
    bool ok = true;
    if (!seekable_) {
        seekable_ = true;  // put() now writes
        std::vector<unsigned char> held;
        held.swap(held_);
        Problem problem = put(header, sizeof header);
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
        return ok ? Problem() : system_error("cannot write", path_);
    }
    if (!ok) {
        return fail();
    }
    ok = file_.commit();
    Problem problem = ok ? Problem() : system_error("cannot write", path_);
    open_ = false;
    set_temporary_file(nullptr);
    return problem;
}

}  // namespace velto_cli
