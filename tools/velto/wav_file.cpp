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

std::string directory_of(const std::string &path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string name_of(const std::string &path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The permissions a new file gets, or those of the file it replaces.
mode_t mode_for(const std::string &target) {
    struct stat st {};
    if (stat(target.c_str(), &st) == 0) {
        return st.st_mode & 07777;
    }
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

bool can_seek(std::FILE *file) {
    struct stat st {};
    return fstat(fileno(file), &st) == 0 && (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)) && std::ftell(file) >= 0;
}

}  // namespace

WavFile::~WavFile() { discard(); }

void WavFile::discard() {
    if (file_ != nullptr && owns_file_) {
        std::fclose(file_);
    }
    file_ = nullptr;
    if (!temporary_.empty()) {
        unlink(temporary_.c_str());
        set_temporary_file(nullptr);
        temporary_.clear();
    }
}

Problem WavFile::fail(const std::string &what) {
    Problem problem = system_error(what, path_);
    discard();
    return problem;
}

Problem WavFile::open(const std::string &path, int sample_rate) {
    path_ = path == "-" ? std::string("standard output") : path;
    sample_rate_ = sample_rate;
    struct stat st {};
    bool exists = lstat(path.c_str(), &st) == 0;
    if (path == "-") {
        file_ = stdout;
        owns_file_ = false;
    } else if (!exists || S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) {
        target_ = path;
        if (exists && S_ISLNK(st.st_mode)) {
            std::unique_ptr<char, void (*)(void *)> resolved(realpath(path.c_str(), nullptr), std::free);
            struct stat target_st {};
            if (!resolved || stat(resolved.get(), &target_st) != 0 || !S_ISREG(target_st.st_mode)) {
                target_.clear();  // a link to a device or to nothing: write through it
            } else {
                target_ = resolved.get();
            }
        }
    }
    if (!target_.empty()) {
        std::string pattern = directory_of(target_) + "/." + name_of(target_) + ".XXXXXX";
        int fd = mkstemp(pattern.data());
        if (fd < 0) {
            return system_error("cannot write", path_);
        }
        temporary_ = pattern;
        set_temporary_file(temporary_.c_str());
        if (fchmod(fd, mode_for(target_)) != 0 || (file_ = fdopen(fd, "wb")) == nullptr) {
            close(fd);
            return fail("cannot write");
        }
    } else if (file_ == nullptr && (file_ = std::fopen(path.c_str(), "wb")) == nullptr) {
        return system_error("cannot write", path_);
    }
    seekable_ = can_seek(file_);
    start_ = seekable_ ? std::ftell(file_) : 0;
    unsigned char header[HEADER_SIZE] = {};
    return seekable_ ? put(header, sizeof header) : Problem();
}

Problem WavFile::put(const void *bytes, size_t size) {
    if (!seekable_) {
        const auto *begin = static_cast<const unsigned char *>(bytes);
        held_.insert(held_.end(), begin, begin + size);
        return {};
    }
    if (std::fwrite(bytes, 1, size, file_) != size) {
        return fail("cannot write");
    }
    return {};
}

Problem WavFile::write(std::span<const int16_t> samples, size_t silence_before) {
    if (file_ == nullptr) {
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
    if (file_ == nullptr) {
        return "cannot write " + path_;
    }
    unsigned char header[HEADER_SIZE];
    build_header(header, data_bytes_, sample_rate_);
    bool ok = true;
    if (seekable_) {
        ok = std::fflush(file_) == 0 && std::fseek(file_, start_, SEEK_SET) == 0 &&
             std::fwrite(header, 1, sizeof header, file_) == sizeof header && std::fseek(file_, 0, SEEK_END) == 0;
    } else {
        ok = std::fwrite(header, 1, sizeof header, file_) == sizeof header &&
             std::fwrite(held_.data(), 1, held_.size(), file_) == held_.size();
        held_ = {};
    }
    ok = ok && std::fflush(file_) == 0;
    // The data reaches the disk before the name does, so that after a crash
    // the path holds the old file or the new one, never an empty one.
    ok = ok && (temporary_.empty() || fsync(fileno(file_)) == 0);
    if (!ok) {
        return fail("cannot write");
    }
    if (owns_file_) {
        std::FILE *file = file_;
        file_ = nullptr;
        if (std::fclose(file) != 0) {
            return fail("cannot write");
        }
    }
    file_ = nullptr;
    if (!temporary_.empty()) {
        if (rename(temporary_.c_str(), target_.c_str()) != 0) {
            return fail("cannot write");
        }
        set_temporary_file(nullptr);
        temporary_.clear();
    }
    return {};
}

}  // namespace velto_cli
