#include "audio_sinks.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "velto.h"

namespace velto_cli {

namespace {

// A WAV file's sizes are 32-bit: the data chunk holds at most this much.
constexpr size_t MAX_WAV_DATA_BYTES = 0xFFFFFFFFu - 36;

}  // namespace

Problem BufferSink::write(std::span<const int16_t> samples, size_t silence_before) {
    if ((samples_.size() + silence_before + samples.size()) * sizeof(int16_t) > MAX_WAV_DATA_BYTES) {
        return "the audio is longer than a WAV file can hold; use --raw or split the text";
    }
    samples_.insert(samples_.end(), silence_before, 0);
    samples_.insert(samples_.end(), samples.begin(), samples.end());
    return {};
}

Problem RawSink::write(std::span<const int16_t> samples, size_t silence_before) {
    bytes_.assign((silence_before + samples.size()) * 2, 0);
    size_t at = silence_before * 2;
    for (int16_t s : samples) {
        auto u = static_cast<uint16_t>(s);
        bytes_[at++] = static_cast<unsigned char>(u & 0xFF);
        bytes_[at++] = static_cast<unsigned char>(u >> 8);
    }
    if (std::fwrite(bytes_.data(), 1, bytes_.size(), stdout) != bytes_.size() || std::fflush(stdout) != 0) {
        return std::string("cannot write to standard output: ") + std::strerror(errno);
    }
    return {};
}

Problem output_problem(const std::string &path) {
    struct stat st {};
    bool exists = stat(path.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) {
        return "cannot write " + path + ": it is a directory";
    }
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    if (!exists) {
        if (stat(dir.c_str(), &st) != 0) {
            return system_error("cannot write", path);
        }
        if (!S_ISDIR(st.st_mode)) {
            return "cannot write " + path + ": " + dir + " is not a directory";
        }
    }
    if (access(exists ? path.c_str() : dir.c_str(), W_OK) != 0) {
        return system_error("cannot write", path);
    }
    return {};
}

Problem write_wav(const BufferSink &sink, int sample_rate, const std::string &path) {
    const std::vector<int16_t> &samples = sink.samples();
    if (wav_write(path.c_str(), samples.data(), samples.size(), sample_rate) != 0) {
        return "cannot write " + path;
    }
    return {};
}

}  // namespace velto_cli
