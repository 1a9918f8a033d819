// The velto command: speaks text with the library's public interface only.

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "batch_line.h"
#include "options.h"
#include "text_split.h"
#include "utf8_encode.h"
#include "velto.h"

#ifndef VELTO_INSTALL_DATADIR
#define VELTO_INSTALL_DATADIR "/usr/local/share"
#endif

namespace velto_cli {

namespace {

constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;
constexpr const char *BUNDLED_VOICE = "velto-en-us.onnx";
// A WAV file's sizes are 32-bit: the data chunk holds at most this much.
constexpr size_t MAX_WAV_DATA_BYTES = 0xFFFFFFFFu - 36;

void report(const std::string &message) { std::fprintf(stderr, "velto: %s\n", message.c_str()); }

std::string library_error(const char *what) {
    const char *message = velto_get_error();
    return std::string(what) + ": " + (message != nullptr ? message : "unknown error");
}

std::string system_error(const std::string &what, const std::string &path) {
    return what + " " + path + ": " + std::strerror(errno);
}

bool file_exists(const std::string &path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The directory of the running executable, so the bundled voice is found
// wherever the build or the installation lives.
std::string executable_dir() {
    std::vector<char> buffer(PATH_MAX + 1);
    ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (n <= 0) {
        return ".";
    }
    std::string path(buffer.data(), static_cast<size_t>(n));
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, std::max<size_t>(slash, 1));
}

// Beside the executable in the build tree, then under share/ of the prefix
// the executable is installed in, then under the configured prefix.
std::vector<std::string> bundled_voice_candidates() {
    std::string dir = executable_dir();
    return {dir + "/voices/" + BUNDLED_VOICE, dir + "/../share/velto/voices/" + BUNDLED_VOICE,
            std::string(VELTO_INSTALL_DATADIR) + "/velto/voices/" + BUNDLED_VOICE};
}

std::string find_bundled_voice(std::string &error) {
    std::vector<std::string> candidates = bundled_voice_candidates();
    for (const std::string &path : candidates) {
        if (file_exists(path)) {
            return path;
        }
    }
    error = "the bundled voice is missing (looked for " + candidates[0] + " and " + candidates[1] +
            "); build it with 'make build' or give a voice with -m MODEL.onnx";
    return {};
}

// Why path cannot be written, or an empty text when it probably can: checked
// before speaking so that a long text is not spoken for nothing.
std::string output_problem(const std::string &path) {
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

bool read_stream(std::FILE *file, std::string &out) {
    char buffer[65536];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        out.append(buffer, n);
    }
    return std::ferror(file) == 0;
}

// The text to speak from a file or standard input, checked to be usable as a
// C string, without a leading byte-order mark.
std::string read_text(const std::string &path, bool from_stdin, std::string &error) {
    std::string text;
    const std::string name = from_stdin ? std::string("standard input") : path;
    if (from_stdin) {
        if (!read_stream(stdin, text)) {
            error = system_error("cannot read", name);
        }
    } else {
        std::unique_ptr<std::FILE, int (*)(std::FILE *)> file(std::fopen(path.c_str(), "rb"), std::fclose);
        if (!file) {
            error = system_error("cannot read", name);
        } else if (!read_stream(file.get(), text)) {
            error = system_error("cannot read", name);
        }
    }
    if (!error.empty()) {
        return {};
    }
    size_t nul = text.find('\0');
    if (nul != std::string::npos) {
        error = name + " holds a NUL byte at offset " + std::to_string(nul) + " (velto reads UTF-8, not UTF-16)";
        return {};
    }
    if (text.starts_with("\xEF\xBB\xBF")) {
        text.erase(0, 3);
    }
    return text;
}

// A bar on standard error for long jobs on a terminal. It is erased before
// each library call, so the library's own lines scroll above it.
class Progress {
public:
    Progress(size_t total, bool wanted) : total_(total), enabled_(wanted && total > 0 && isatty(STDERR_FILENO)) {}
    Progress(const Progress &) = delete;
    Progress &operator=(const Progress &) = delete;
    ~Progress() { erase(); }

    void erase() {
        if (shown_) {
            std::fputs("\r\033[K", stderr);
            shown_ = false;
        }
    }

    void advance(size_t done) {
        if (!enabled_) {
            return;
        }
        done = std::min(done, total_);
        winsize ws{};
        int columns = ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 ? ws.ws_col : 80;
        int width = std::clamp(columns - 12, 10, 50);
        int filled = static_cast<int>(static_cast<double>(done) / static_cast<double>(total_) * width);
        std::string bar(static_cast<size_t>(filled), '#');
        bar.resize(static_cast<size_t>(width), '.');
        std::fprintf(stderr, "\r\033[K[%s] %3d%%", bar.c_str(),
                     static_cast<int>(static_cast<double>(done) * 100.0 / static_cast<double>(total_)));
        std::fflush(stderr);
        shown_ = true;
    }

private:
    size_t total_;
    bool enabled_;
    bool shown_ = false;
};

// Where the spoken samples of a job go.
class AudioSink {
public:
    virtual ~AudioSink() = default;
    // Returns an error text, empty on success.
    virtual std::string write(std::span<const int16_t> samples, size_t silence_before) = 0;
};

class BufferSink final : public AudioSink {
public:
    std::string write(std::span<const int16_t> samples, size_t silence_before) override {
        if ((samples_.size() + silence_before + samples.size()) * sizeof(int16_t) > MAX_WAV_DATA_BYTES) {
            return "the audio is longer than a WAV file can hold; use --raw or split the text";
        }
        samples_.insert(samples_.end(), silence_before, 0);
        samples_.insert(samples_.end(), samples.begin(), samples.end());
        return {};
    }
    const std::vector<int16_t> &samples() const { return samples_; }

private:
    std::vector<int16_t> samples_;
};

// 16-bit little-endian PCM on standard output, flushed piece by piece so a
// player starts after the first sentence.
class RawSink final : public AudioSink {
public:
    std::string write(std::span<const int16_t> samples, size_t silence_before) override {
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

private:
    std::vector<unsigned char> bytes_;
};

struct Voice {
    std::string model_path;
    std::string config_path;
    std::unique_ptr<model_config> config = std::make_unique<model_config>();
    int id = -1;
    int sample_rate = 0;
};

// Which files make up the voice the options name; only the configuration is
// needed when config_only is set.
std::string locate_voice(const Options &o, Voice &voice, bool config_only) {
    std::string error;
    if (!o.model.empty()) {
        voice.model_path = o.model;
    } else if (!(config_only && !o.config.empty())) {
        voice.model_path = find_bundled_voice(error);
        if (!error.empty()) {
            return error;
        }
    }
    voice.config_path = o.config.empty() ? voice.model_path + ".json" : o.config;
    for (const std::string *path : {&voice.model_path, &voice.config_path}) {
        if ((config_only && path == &voice.model_path) || path->empty()) {
            continue;
        }
        std::unique_ptr<std::FILE, int (*)(std::FILE *)> file(std::fopen(path->c_str(), "rb"), std::fclose);
        if (!file) {
            return system_error("cannot read", *path);
        }
    }
    if (parse_model_config(voice.config_path.c_str(), voice.config.get()) != 0) {
        return "cannot read the voice configuration " + voice.config_path;
    }
    return {};
}

// Starts the library for one run and stops it however the run ends.
class Engine {
public:
    Engine() = default;
    Engine(const Engine &) = delete;
    Engine &operator=(const Engine &) = delete;
    ~Engine() {
        if (started_) {
            velto_shutdown();
        }
    }

    std::string start(const Options &o) {
        if (velto_init(o.espeak_data.empty() ? nullptr : o.espeak_data.c_str()) != 0) {
            return library_error("cannot start");
        }
        started_ = true;
        return {};
    }

private:
    bool started_ = false;
};

// Locates the voice, starts the library and loads the voice with the
// options' settings.
std::string start_voice(const Options &o, Engine &engine, Voice &voice) {
    std::string error = locate_voice(o, voice, false);
    if (error.empty()) {
        error = engine.start(o);
    }
    if (!error.empty()) {
        return error;
    }
    voice.id = velto_load_voice(voice.model_path.c_str(), voice.config_path.c_str());
    if (voice.id < 0) {
        return library_error(("cannot load the voice " + voice.model_path).c_str());
    }
    voice.sample_rate = velto_get_voice_sample_rate(voice.id);
    if (o.speaker) {
        int speakers = velto_get_num_speakers(voice.id);
        if (*o.speaker >= speakers) {
            return "--speaker " + std::to_string(*o.speaker) + ": the voice has " + std::to_string(speakers) +
                   (speakers == 1 ? " speaker" : " speakers, numbered from 0");
        }
        velto_set_speaker(voice.id, *o.speaker);
    }
    if (o.speed) {
        float base = voice.config->length_scale > 0 ? voice.config->length_scale : 1.0f;
        velto_set_speed(voice.id, base / *o.speed);
    }
    velto_set_noise(voice.id, o.noise.value_or(0.0f), o.noise_w.value_or(0.0f));
    return {};
}

// Phonemizes pieces and hands each one that fits one synthesis, with its
// code points and ids, to a consumer. A piece that would overflow is halved
// until it fits, so no text is cut.
class Fitter {
public:
    using Consumer =
        std::function<std::string(const Piece &, std::span<const int32_t> codepoints, std::span<const int64_t> ids)>;

    explicit Fitter(const model_config &config) : config_(config) {}

    std::string fit(const Piece &piece, const Consumer &consume) {
        if (piece.text.size() <= MAX_PHONEMIZER_BYTES) {
            int n = phonemize_text(config_.espeak_voice, piece.text.c_str(), codepoints_.data(), MAX_SYNTH_SYMBOLS);
            if (n < 0) {
                return std::string("espeak-ng cannot phonemize with the voice '") + config_.espeak_voice + "'";
            }
            int count = phonemes_to_ids(codepoints_.data(), n, &config_, ids_.data(), MAX_SYNTH_SYMBOLS);
            if (n < MAX_SYNTH_SYMBOLS && count < MAX_SYNTH_SYMBOLS) {
                return consume(piece, std::span(codepoints_.data(), static_cast<size_t>(n)),
                               std::span(ids_.data(), static_cast<size_t>(std::max(count, 0))));
            }
        }
        std::vector<Piece> halves = split_long_piece(piece, piece.text.size() / 2);
        if (halves.size() < 2) {
            return "a piece of text is too long to speak: " + piece.text.substr(0, 40) + "...";
        }
        for (const Piece &half : halves) {
            std::string error = fit(half, consume);
            if (!error.empty()) {
                return error;
            }
        }
        return {};
    }

private:
    const model_config &config_;
    std::vector<int32_t> codepoints_ = std::vector<int32_t>(MAX_SYNTH_SYMBOLS);
    std::vector<int64_t> ids_ = std::vector<int64_t>(MAX_SYNTH_SYMBOLS);
};

size_t total_bytes(const std::vector<Piece> &pieces) {
    size_t total = 0;
    for (const Piece &p : pieces) {
        total += p.text.size();
    }
    return total;
}

// Speaks the pieces one by one into sink, with each pause as silence. A pause
// before a piece that yields no sound is carried to the next one.
std::string speak_pieces(const Voice &voice, const std::vector<Piece> &pieces, AudioSink &sink, Progress &progress) {
    Fitter fitter(*voice.config);
    Pause pending = Pause::none;
    bool spoken = false;
    size_t done = 0;
    auto speak = [&](const Piece &piece, std::span<const int32_t> codepoints, std::span<const int64_t>) {
        pending = std::max(pending, piece.pause_before);
        if (codepoints.empty()) {
            return std::string();  // punctuation alone: nothing to say
        }
        int16_t *samples = nullptr;
        int count = 0;
        if (velto_speak_to_buffer(voice.id, piece.text.c_str(), &samples, &count) != 0) {
            return library_error("cannot speak");
        }
        std::unique_ptr<int16_t, void (*)(int16_t *)> owned(samples, velto_free_audio);
        size_t silence =
            spoken ? static_cast<size_t>(pause_milliseconds(pending)) * static_cast<size_t>(voice.sample_rate) / 1000
                   : 0;
        pending = Pause::none;
        spoken = true;
        return sink.write(std::span<const int16_t>(samples, static_cast<size_t>(count)), silence);
    };
    for (const Piece &piece : pieces) {
        progress.erase();  // the library's lines land on a line of their own
        std::string error = fitter.fit(piece, speak);
        if (!error.empty()) {
            return error;
        }
        done += piece.text.size();
        progress.advance(done);
    }
    return {};
}

std::string write_wav(const Voice &voice, const BufferSink &sink, const std::string &path) {
    const std::vector<int16_t> &samples = sink.samples();
    if (wav_write(path.c_str(), samples.data(), samples.size(), voice.sample_rate) != 0) {
        return "cannot write " + path;
    }
    return {};
}

// Long enough for a progress bar: a few sentences at least.
bool is_long(const std::vector<Piece> &pieces) { return pieces.size() >= 4; }

std::string input_text(const Options &o, std::string &error) {
    if (o.text_from_stdin || !o.text_file.empty()) {
        return read_text(o.text_file, o.text_from_stdin, error);
    }
    return o.text;
}

// The text of the command, split into the pieces it is spoken in; reports
// and returns false when there is none.
bool read_pieces(const Options &o, const char *action, std::vector<Piece> &pieces) {
    std::string error;
    const std::string text = input_text(o, error);
    if (!error.empty()) {
        report(error);
        return false;
    }
    pieces = split_text(text);
    if (pieces.empty()) {
        report(std::string("empty text: nothing to ") + action);
        return false;
    }
    return true;
}

int run_speak(const Options &o) {
    std::vector<Piece> pieces;
    if (!read_pieces(o, "speak", pieces)) {
        return EXIT_FAILED;
    }
    std::string error;
    if (o.raw && isatty(STDOUT_FILENO)) {
        report("--raw writes binary audio: pipe it to a player (aplay -r RATE -f S16_LE) or into a file");
        return EXIT_FAILED;
    }
    if (!o.raw && !(error = output_problem(o.output)).empty()) {
        report(error);
        return EXIT_FAILED;
    }
    Engine engine;
    Voice voice;
    if (!(error = start_voice(o, engine, voice)).empty()) {
        report(error);
        return EXIT_FAILED;
    }
    Progress progress(total_bytes(pieces), is_long(pieces));
    RawSink raw;
    BufferSink buffer;
    AudioSink &sink = o.raw ? static_cast<AudioSink &>(raw) : buffer;
    error = speak_pieces(voice, pieces, sink, progress);
    progress.erase();
    if (error.empty() && !o.raw) {
        error = write_wav(voice, buffer, o.output);
    }
    if (!error.empty()) {
        report(error);
        return EXIT_FAILED;
    }
    if (!o.raw) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.2f",
                      static_cast<double>(buffer.samples().size()) / static_cast<double>(voice.sample_rate));
        report("wrote " + o.output + " (" + seconds + " seconds)");
    }
    return 0;
}

std::string utf8_of(std::span<const int32_t> codepoints) {
    std::string out;
    for (int32_t c : codepoints) {
        append_utf8(out, static_cast<uint32_t>(c));
    }
    return out;
}

int run_phonemes(const Options &o) {
    std::vector<Piece> pieces;
    if (!read_pieces(o, "phonemize", pieces)) {
        return EXIT_FAILED;
    }
    std::string error;
    Voice voice;
    if (!(error = locate_voice(o, voice, true)).empty()) {
        report(error);
        return EXIT_FAILED;
    }
    if (phonemize_init(o.espeak_data.empty() ? nullptr : o.espeak_data.c_str()) != 0) {
        report("cannot start espeak-ng");
        return EXIT_FAILED;
    }
    Fitter fitter(*voice.config);
    auto print = [&](const Piece &piece, std::span<const int32_t> codepoints, std::span<const int64_t> ids) {
        std::printf("text: %s\nipa: %s\ncodepoints:", piece.text.c_str(), utf8_of(codepoints).c_str());
        std::vector<int32_t> unknown;
        for (int32_t c : codepoints) {
            std::printf(" U+%04X", static_cast<unsigned>(c));
            int64_t scratch[MAX_IDS_PER_PHONEME];
            if (lookup_phoneme_ids(voice.config.get(), c, scratch, MAX_IDS_PER_PHONEME) == 0 &&
                std::find(unknown.begin(), unknown.end(), c) == unknown.end()) {
                unknown.push_back(c);
            }
        }
        std::printf("\nids:");
        for (int64_t id : ids) {
            std::printf(" %lld", static_cast<long long>(id));
        }
        std::printf("\n");
        if (!unknown.empty()) {
            std::printf("not in the voice's map, skipped:");
            for (int32_t c : unknown) {
                std::printf(" U+%04X", static_cast<unsigned>(c));
            }
            std::printf("\n");
        }
        std::printf("\n");
        return std::string();
    };
    for (const Piece &piece : pieces) {
        if (!(error = fitter.fit(piece, print)).empty()) {
            break;
        }
    }
    phonemize_terminate();
    if (std::fflush(stdout) != 0) {
        error = std::string("cannot write to standard output: ") + std::strerror(errno);
    }
    if (!error.empty()) {
        report(error);
        return EXIT_FAILED;
    }
    return 0;
}

int run_info(const Options &o) {
    Engine engine;
    Voice voice;
    std::string error;
    if (!(error = start_voice(o, engine, voice)).empty()) {
        report(error);
        return EXIT_FAILED;
    }
    const model_config &c = *voice.config;
    std::printf("model: %s\nconfig: %s\nespeak voice: %s\nsample rate: %d Hz\nspeakers: %d\nphonemes: %d\n",
                voice.model_path.c_str(), voice.config_path.c_str(), c.espeak_voice, voice.sample_rate,
                velto_get_num_speakers(voice.id), c.num_phonemes);
    std::printf("noise scale: %g\nlength scale: %g\nnoise width: %g\n", static_cast<double>(c.noise_scale),
                static_cast<double>(c.length_scale), static_cast<double>(c.noise_w));
    return std::fflush(stdout) == 0 ? 0 : EXIT_FAILED;
}

std::vector<std::string> read_lines(const std::string &path, std::string &error) {
    std::string all;
    if (path == "-") {
        if (!read_stream(stdin, all)) {
            error = system_error("cannot read", "standard input");
        }
    } else {
        std::unique_ptr<std::FILE, int (*)(std::FILE *)> file(std::fopen(path.c_str(), "rb"), std::fclose);
        if (!file || !read_stream(file.get(), all)) {
            error = system_error("cannot read", path);
        }
    }
    std::vector<std::string> lines;
    size_t pos = 0;
    while (error.empty() && pos < all.size()) {
        size_t eol = all.find('\n', pos);
        if (eol == std::string::npos) {
            eol = all.size();
        }
        lines.push_back(all.substr(pos, eol - pos));
        pos = eol + 1;
    }
    return lines;
}

// One line of a batch job; returns an error text for that line.
std::string speak_batch_line(const Voice &voice, const std::string &line) {
    BatchLine job = parse_batch_line(line);
    if (!job.ok()) {
        return job.error;
    }
    std::vector<Piece> pieces = split_text(job.text);
    if (pieces.empty()) {
        return "empty text: nothing to speak";
    }
    std::string error = output_problem(job.output);
    if (!error.empty()) {
        return error;
    }
    BufferSink buffer;
    Progress none(0, false);
    error = speak_pieces(voice, pieces, buffer, none);
    return error.empty() ? write_wav(voice, buffer, job.output) : error;
}

int run_batch(const Options &o) {
    std::string error;
    std::vector<std::string> lines = read_lines(o.batch_file, error);
    const std::string name = o.batch_file == "-" ? std::string("standard input") : o.batch_file;
    if (!error.empty()) {
        report(error);
        return EXIT_FAILED;
    }
    Engine engine;
    Voice voice;
    if (!(error = start_voice(o, engine, voice)).empty()) {
        report(error);
        return EXIT_FAILED;
    }
    Progress progress(lines.size(), lines.size() >= 2);
    int jobs = 0;
    int failed = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (!is_blank_batch_line(lines[i])) {
            ++jobs;
            error = speak_batch_line(voice, lines[i]);
            if (!error.empty()) {
                ++failed;
                progress.erase();
                report(name + ":" + std::to_string(i + 1) + ": " + error);
            }
        }
        progress.advance(i + 1);
    }
    progress.erase();
    if (failed > 0) {
        report(std::to_string(failed) + " of " + std::to_string(jobs) + " lines failed");
        return EXIT_FAILED;
    }
    return 0;
}

}  // namespace

int run(int argc, char **argv) {
    auto args = argc > 1 ? std::span<const char *const>(argv + 1, static_cast<size_t>(argc - 1))
                         : std::span<const char *const>();
    ParseResult parsed = parse_options(args);
    if (!parsed.ok()) {
        report(parsed.error + " (see velto --help)");
        return EXIT_USAGE;
    }
    const Options &o = parsed.options;
    switch (o.mode) {
        case Mode::help:
            std::fputs(usage_text().c_str(), stdout);
            return 0;
        case Mode::version:
            std::printf("velto %s\n", velto_version());
            return 0;
        case Mode::phonemes:
            return run_phonemes(o);
        case Mode::info:
            return run_info(o);
        case Mode::batch:
            return run_batch(o);
        case Mode::speak:
            break;
    }
    return run_speak(o);
}

}  // namespace velto_cli

int main(int argc, char **argv) {
    try {
        return velto_cli::run(argc, argv);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "velto: %s\n", e.what());
    }
    return EXIT_FAILURE;
}
