/*
 * Streams samples to a WAV file or standard output and keeps the signal cleanup told of the
 * temporary file while there is one. Calls go open(), write() for each piece, then finish(); a
 * failed open or write, or destruction, abandons unfinished output.
 */
#include "wav_file.h"

#include "cleanup.h"

namespace velto_cli {

wav_sink::~wav_sink() { discard(); }

void wav_sink::discard() {
    const bool to_file = writer_.temporary_path() != nullptr;
    writer_.abandon();
    if (to_file) {
        set_temporary_file(nullptr);
    }
}

// errno still tells why the writer failed.
problem_text wav_sink::fail() {
    // The message is built before discard(), whose own calls could change errno.
    problem_text problem = system_error("cannot write", path_);
    discard();
    return problem;
}

problem_text wav_sink::open(const std::string &path, int sample_rate) {
    const bool to_stdout = path == "-";
    path_ = to_stdout ? std::string("standard output") : path;
    const bool opened = to_stdout ? writer_.open_stdout(sample_rate) : writer_.open(path.c_str(), sample_rate);
    if (!opened) {
        return fail();
    }
    set_temporary_file(writer_.temporary_path());
    return {};
}

problem_text wav_sink::write(std::span<const int16_t> samples, size_t silence_before) {
    if (!writer_.is_open()) {
        return "cannot write " + path_;
    }
    // The silence counts towards the limit too, and the test precedes add(), so an oversized piece
    // is not written in part.
    if (!writer_.fits(silence_before + samples.size())) {
        discard();
        return "the audio is longer than a WAV file can hold; use --raw or split the text";
    }
    return writer_.add(samples.data(), samples.size(), silence_before) ? problem_text() : fail();
}

problem_text wav_sink::finish() {
    if (!writer_.is_open()) {
        return "cannot write " + path_;
    }
    const bool to_file = writer_.temporary_path() != nullptr;
    problem_text problem = writer_.finish(false) ? problem_text() : system_error("cannot write", path_);
    // The registration is cleared whether or not the writer succeeded.
    if (to_file) {
        set_temporary_file(nullptr);
    }
    return problem;
}

}  // namespace velto_cli
