/*
 * Sends samples to standard output as raw PCM, and judges a destination path before anything is
 * spoken. output_problem() looks at what is at the path, then at the format its name asks for,
 * then at the directory and the write permission; the first obstacle found is the one returned.
 */
#include "audio_sinks.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "velto.h"
#include "wav_format.h"

namespace velto_cli {

problem_text raw_sink::write(std::span<const int16_t> samples, size_t silence_before) {
    velto::pcm_bytes(samples.data(), samples.size(), silence_before, bytes_);
    // Flushing here makes a closed or full output show in this call and not in a later one.
    if (std::fwrite(bytes_.data(), 1, bytes_.size(), stdout) != bytes_.size() || std::fflush(stdout) != 0) {
        return std::string("cannot write to standard output: ") + std::strerror(errno);
    }
    return {};
}

std::optional<audio_format_id> output_format(std::string_view path) {
    std::string extension = std::filesystem::path(path).extension();
    if (extension.empty()) {
        return audio_format_id::wav;
    }
    // The dot is dropped: "talk.ogg" is looked up as "ogg".
    return format_of_extension(std::string_view(extension).substr(1));
}

namespace {

problem_text format_problem(const std::string &path, output_rule rule) {
    std::optional<audio_format_id> format = output_format(path);
    // An unknown extension gives an empty optional, which also differs from wav and is refused.
    // The named rule passes both tests.
    if (rule == output_rule::wav_only && format != audio_format_id::wav) {
        return "cannot write " + path + ": velto writes only WAV files (name it .wav, or pipe -o - into a converter)";
    }
    if (rule == output_rule::by_extension && !format) {
        return "cannot write " + path +
               ": velto writes .wav, .flac, .ogg, .opus and .mp3 files (or name the format with --format)";
    }
    return {};
}

}  // namespace

problem_text output_problem(const std::string &path, output_rule rule) {
    if (path == "-") {
        return {};
    }
    struct stat st {};
    bool exists = stat(path.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) {
        return "cannot write " + path + ": it is a directory";
    }
    // A device or FIFO gets the WAV stream whatever its name.
    if (!exists || S_ISREG(st.st_mode)) {
        if (problem_text p = format_problem(path, rule); !p.empty()) {
            return p;
        }
    }
    size_t slash = path.rfind('/');
    // "talk.wav" gives ".", "/talk.wav" gives "/" and "out/talk.wav" gives "out".
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    if (!exists) {
        // This overwrites st, which describes the directory from here on. The test for direct
        // below therefore asks exists first.
        if (stat(dir.c_str(), &st) != 0) {
            return system_error("cannot write", path);
        }
        if (!S_ISDIR(st.st_mode)) {
            return "cannot write " + path + ": " + dir + " is not a directory";
        }
    }
    // A regular file is replaced through a new file in its directory.
    bool direct = exists && !S_ISREG(st.st_mode);
    // A device or FIFO is opened itself, so its own permission counts; otherwise the directory
    // must allow a new file.
    if (access(direct ? path.c_str() : dir.c_str(), W_OK) != 0) {
        return system_error("cannot write", path);
    }
    return {};
}

}  // namespace velto_cli
