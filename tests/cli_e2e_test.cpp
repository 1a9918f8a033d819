// The velto command end to end: it is run as a user runs it, with the echo
// test voice (whose audio is the ids it was sent) where the test needs to see
// what was spoken, and with the bundled voice where the sound itself counts.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "run_program.h"
#include "sample_gain.h"
#include "test_text.h"
#include "text_split.h"
#include "velto.h"

namespace {

namespace fs = std::filesystem;
using velto_test::ProgramRun;

const std::string VELTO = VELTO_CLI_PATH;
const std::string ECHO_VOICE = std::string(VELTO_TEST_MODELS_DIR) + "/echo.onnx";
const std::string SID_ECHO = std::string(VELTO_TEST_MODELS_DIR) + "/sid_echo.onnx";
const std::string BUNDLED = std::string(VELTO_BINARY_DIR) + "/voices/velto-en-us.onnx";
constexpr int ECHO_RATE = 16000;
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;
// The status valgrind gives a run in which it found an error.
constexpr int VALGRIND_ERROR = 99;

// Runs the program, behind the words of VELTO_E2E_WRAPPER (a valgrind command
// line, for instance) when that is set.
ProgramRun velto(const std::vector<std::string> &args, const std::string &input = "") {
    std::vector<std::string> argv;
    std::istringstream wrapper(std::getenv("VELTO_E2E_WRAPPER") != nullptr ? std::getenv("VELTO_E2E_WRAPPER") : "");
    for (std::string word; wrapper >> word;) {
        argv.push_back(word);
    }
    argv.push_back(VELTO);
    argv.insert(argv.end(), args.begin(), args.end());
    ProgramRun run = velto_test::run_program(argv, input);
    EXPECT_NE(run.status, VALGRIND_ERROR) << "valgrind found an error: see build/tests/valgrind-logs/\n" << run.err;
    EXPECT_LT(run.status, 126) << "the program did not run or was killed:\n" << run.err;
    return run;
}

using velto_test::le32;
using velto_test::read_file;
using velto_test::write_file;

std::vector<int16_t> pcm_samples(const std::string &bytes) {
    std::vector<int16_t> samples(bytes.size() / 2);
    for (size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<int16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                          static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
    }
    return samples;
}

struct Wav {
    int rate = 0;
    std::vector<int16_t> samples;
};

Wav read_wav(const std::string &path) {
    std::string b = read_file(path);
    Wav wav;
    if (b.size() < 44 || b.compare(0, 4, "RIFF") != 0 || b.compare(36, 4, "data") != 0) {
        ADD_FAILURE() << path << " is not a canonical WAV file (" << b.size() << " bytes)";
        return wav;
    }
    wav.rate = static_cast<int>(le32(b, 24));
    EXPECT_EQ(le32(b, 40), b.size() - 44) << path;
    wav.samples = pcm_samples(b.substr(44));
    return wav;
}

// The command speaks through the library's stream, which gives all pieces of
// a text one gain: the echo's head (32767 from the model) lands at the
// stream's peak, and every other value the model sent is scaled alike and
// rounded. This is that scaling, done as the stream does it.
int16_t streamed(int64_t model_value) {
    const float gain = velto::STREAM_PEAK / 32767.0f;
    return static_cast<int16_t>(std::nearbyint(static_cast<float>(model_value) * gain));
}

std::vector<int64_t> streamed(const std::vector<int64_t> &model_values) {
    std::vector<int64_t> out;
    for (int64_t v : model_values) {
        out.push_back(streamed(v));
    }
    return out;
}

// One synthesis as the echo voice returns it through the stream, and the
// silence before it; values as streamed().
struct Segment {
    size_t silence_before = 0;
    int scales[3] = {};
    std::vector<int64_t> ids;
};

// The echo voice answers [32767, N, 3 scales x 1000, N ids]. Through the
// stream the head is the stream's peak and N is no longer exact, so an
// answer runs to its last sample that is not 0 (the end symbol's id is not
// 0) and the zeros after it, up to the next head, are the pause.
std::vector<Segment> echo_segments(const std::vector<int16_t> &s) {
    const int16_t head = streamed(32767);
    std::vector<Segment> segments;
    size_t p = 0;
    size_t silence = 0;
    while (p < s.size() && s[p] == 0) {
        ++silence;
        ++p;
    }
    while (p < s.size()) {
        if (s[p] != head || p + 5 > s.size()) {
            ADD_FAILURE() << "no echo answer at sample " << p;
            break;
        }
        Segment seg;
        seg.silence_before = silence;
        for (int i = 0; i < 3; ++i) {
            seg.scales[i] = s[p + 2 + static_cast<size_t>(i)];
        }
        size_t end = p + 5;
        while (end < s.size() && s[end] != head) {
            ++end;
        }
        size_t last = end;
        while (last > p + 5 && s[last - 1] == 0) {
            --last;
        }
        seg.ids.assign(s.begin() + static_cast<std::ptrdiff_t>(p + 5), s.begin() + static_cast<std::ptrdiff_t>(last));
        silence = end - last;
        segments.push_back(seg);
        p = end;
    }
    return segments;
}

// The silence the stream puts after a piece, for the echo voice's length
// scale of 1.5 unless told otherwise.
size_t pause_samples(velto::pause_kind pause, int rate, double length_scale = 1.5) {
    return static_cast<size_t>(std::lround(velto::pause_milliseconds(pause) * rate / 1000.0 * length_scale));
}

// The program's own lines on standard error; the library's start with "[velto] ".
std::vector<std::string> own_lines(const std::string &err) {
    std::vector<std::string> lines;
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);) {
        if (!line.starts_with("[velto] ")) {
            lines.push_back(line);
        }
    }
    return lines;
}

// The ids velto --phonemes prints for one piece of text.
std::vector<int64_t> printed_ids(const std::string &out) {
    std::vector<int64_t> ids;
    size_t at = out.find("\nids:");
    std::istringstream in(out.substr(at + 5, out.find('\n', at + 1) - at - 5));
    for (int64_t id; in >> id;) {
        ids.push_back(id);
    }
    return ids;
}

// How often the ids of one word, without the framing, occur in a segment.
size_t count_word(const std::vector<int64_t> &ids, const std::vector<int64_t> &word) {
    size_t count = 0;
    for (size_t i = 0; i + word.size() <= ids.size();) {
        if (std::equal(word.begin(), word.end(), ids.begin() + static_cast<std::ptrdiff_t>(i))) {
            ++count;
            i += word.size();
        } else {
            ++i;
        }
    }
    return count;
}

// How often a word was heard over all syntheses of an echo-voice WAV; every
// synthesis must also have stayed under the library's capacity.
size_t heard_in(const std::vector<Segment> &segments, const std::vector<int64_t> &word) {
    size_t heard = 0;
    for (const Segment &seg : segments) {
        EXPECT_LT(seg.ids.size(), static_cast<size_t>(MAX_SYNTH_SYMBOLS));
        heard += count_word(seg.ids, word);
    }
    return heard;
}

// Starts the program (without any wrapper) and returns at once; its output
// goes nowhere, its standard error into err_file.
pid_t start_velto(std::vector<std::string> args, const std::string &err_file = "/dev/null") {
    args.insert(args.begin(), VELTO);
    std::vector<char *> argv;
    for (std::string &a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        int err = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

int wait_status(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::vector<std::string> with_flag(std::vector<std::string> args, const std::string &flag) {
    args.push_back(flag);
    return args;
}

void make_executable(const std::string &path, const std::string &script) {
    write_file(path, script);
    fs::permissions(path, fs::perms::owner_all);
}

class VeltoCommand : public testing::Test {
protected:
    void SetUp() override {
        // One directory per test and process: the plain and the valgrind run
        // of a test may run at the same time.
        const testing::TestInfo *info = testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::path(VELTO_BINARY_DIR) / "tests" / "cli_e2e" /
               (std::string(info->test_suite_name()) + "." + info->name() + "." + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }

    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    std::string path(const std::string &name) const { return (dir_ / name).string(); }

    // The names in the test's directory.
    std::vector<std::string> names() const {
        std::vector<std::string> found;
        for (const auto &entry : fs::directory_iterator(dir_)) {
            found.push_back(entry.path().filename().string());
        }
        std::sort(found.begin(), found.end());
        return found;
    }

    fs::path dir_;
};

struct Failure {
    const char *name;
    std::vector<std::string> args;  // "@" stands for the test's directory
    std::string input;
    int status;
    std::string line;  // the program's one line, "@" again for the directory
};

class VeltoFailures : public VeltoCommand, public testing::WithParamInterface<Failure> {};

std::string expand(std::string s, const std::string &dir) {
    for (size_t at = s.find('@'); at != std::string::npos; at = s.find('@', at + dir.size())) {
        s.replace(at, 1, dir);
    }
    return s;
}

// Every failure is one line of the program's own and a non-zero status, and
// leaves no output file behind.
TEST_P(VeltoFailures, SayOneClearLineAndExitNonZero) {
    write_file(path("nul.txt"), std::string("Hello\0there", 11));
    write_file(path("lonely.onnx"), "a model without its configuration");
    fs::create_directories(path("a_directory"));
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);  // no writer: opening it would wait forever
    // A voice espeak-ng lists but cannot select.
    write_file(path("chr.onnx.json"),
               std::regex_replace(read_file(ECHO_VOICE + ".json"), std::regex(R"("voice"\s*:\s*"[^"]*")"),
                                  "\"voice\": \"chr-US-Qaaa-x-west\""));
    std::vector<std::string> args;
    for (const std::string &a : GetParam().args) {
        args.push_back(expand(a, dir_.string()));
    }
    ProgramRun run = velto(args, GetParam().input);
    EXPECT_EQ(run.status, GetParam().status) << run.err;
    EXPECT_EQ(own_lines(run.err), std::vector<std::string>{expand(GetParam().line, dir_.string())}) << run.err;
    EXPECT_FALSE(fs::exists(path("out.wav")));
    EXPECT_FALSE(fs::exists(path("out.aac")));
    EXPECT_TRUE(run.out.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, VeltoFailures,
    testing::Values(
        Failure{"bad_option",
                {"Hi", "--loud"},
                "",
                EXIT_USAGE,
                "velto: unknown option '--loud' (text that starts with '-' goes after '--') (see velto --help)"},
        Failure{"bad_number",
                {"Hi", "--speed", "fast", "-o", "@/out.wav"},
                "",
                EXIT_USAGE,
                "velto: --speed needs a number greater than 0, not 'fast' (see velto --help)"},
        Failure{"espeak_voice_that_cannot_be_selected",
                {"-m", ECHO_VOICE, "-c", "@/chr.onnx.json", "Hi", "-o", "@/out.wav"},
                "",
                EXIT_FAILED,
                "velto: espeak-ng cannot select the voice chr-US-Qaaa-x-west that @/chr.onnx.json names"},
        Failure{"missing_text_file",
                {"-f", "@/missing.txt", "-m", ECHO_VOICE, "-o", "@/out.wav"},
                "",
                EXIT_FAILED,
                "velto: cannot read @/missing.txt: No such file or directory"},
        Failure{"text_file_with_nul",
                {"-f", "@/nul.txt", "-m", ECHO_VOICE, "-o", "@/out.wav"},
                "",
                EXIT_FAILED,
                "velto: @/nul.txt holds a NUL byte at offset 5 (velto reads UTF-8, not UTF-16)"},
        Failure{"empty_text",
                {"  ", "-m", ECHO_VOICE, "-o", "@/out.wav"},
                "",
                EXIT_FAILED,
                "velto: empty text: nothing to speak"},
        Failure{"empty_stdin",
                {"-", "-m", ECHO_VOICE, "-o", "@/out.wav"},
                "",
                EXIT_FAILED,
                "velto: empty text: nothing to speak"},
        Failure{"output_in_missing_directory",
                {"Hi", "-m", ECHO_VOICE, "-o", "@/no/such/dir/out.wav"},
                "",
                EXIT_FAILED,
                "velto: cannot write @/no/such/dir/out.wav: No such file or directory"},
        Failure{"output_is_a_directory",
                {"Hi", "-m", ECHO_VOICE, "-o", "@/a_directory"},
                "",
                EXIT_FAILED,
                "velto: cannot write @/a_directory: it is a directory"},
        Failure{"missing_model",
                {"Hi", "-m", "@/missing.onnx", "-o", "@/out.wav"},
                "",
                EXIT_FAILED,
                "velto: cannot read @/missing.onnx: No such file or directory"},
        Failure{"missing_config",
                {"Hi", "-m", ECHO_VOICE, "-c", "@/missing.json", "-o", "@/out.wav"},
                "",
                EXIT_FAILED,
                "velto: cannot read @/missing.json: No such file or directory"},
        Failure{"missing_config_beside_the_model",
                {"Hi", "-m", "@/lonely.onnx", "-o", "@/out.wav"},
                "",
                EXIT_FAILED,
                "velto: @/lonely.onnx.json does not exist: the voice's configuration is read from beside the model "
                "unless -c FILE names it"},
        Failure{"output_of_no_format",
                {"Hi", "-m", ECHO_VOICE, "-o", "@/out.aac"},
                "",
                EXIT_FAILED,
                "velto: cannot write @/out.aac: velto writes .wav, .flac, .ogg, .opus and .mp3 files (or name the "
                "format with --format)"},
        Failure{"speaker_out_of_range",
                {"Hi", "-m", SID_ECHO, "--speaker", "4", "-o", "@/out.wav"},
                "",
                EXIT_FAILED,
                "velto: --speaker 4: the voice has 4 speakers, numbered from 0"},
        Failure{"speed_as_espeak_ng_spells_it",
                {"Hi", "-m", ECHO_VOICE, "-s", "175", "-o", "@/out.wav"},
                "",
                EXIT_FAILED,
                "velto: --speaker 175: the voice has 1 speaker (-s is the speaker, not the speed as in espeak-ng; "
                "speed is --speed X, 2 being twice as fast)"},
        Failure{"text_without_end",
                {"-f", "/dev/zero", "-m", ECHO_VOICE, "-o", "@/out.wav"},
                "",
                EXIT_FAILED,
                "velto: /dev/zero is longer than 64 MiB, the most velto reads; split it"},
        Failure{"batch_without_end",
                {"--batch", "/dev/zero", "-m", ECHO_VOICE},
                "",
                EXIT_FAILED,
                "velto: /dev/zero is longer than 64 MiB, the most velto reads; split it"},
        Failure{"model_is_a_fifo",
                {"Hi", "-m", "@/fifo", "-c", ECHO_VOICE + ".json", "-o", "@/out.wav"},
                "",
                EXIT_FAILED,
                "velto: cannot read @/fifo: it is not a regular file"},
        Failure{"config_is_a_fifo",
                {"Hi", "-m", ECHO_VOICE, "-c", "@/fifo", "-o", "@/out.wav"},
                "",
                EXIT_FAILED,
                "velto: cannot read @/fifo: it is not a regular file"},
        Failure{"phonemes_config_is_a_fifo",
                {"--phonemes", "-c", "@/fifo", "Hi"},
                "",
                EXIT_FAILED,
                "velto: cannot read @/fifo: it is not a regular file"},
        Failure{"model_is_a_directory",
                {"Hi", "-m", "@/a_directory", "-c", ECHO_VOICE + ".json", "-o", "@/out.wav"},
                "",
                EXIT_FAILED,
                "velto: cannot read @/a_directory: it is a directory"},
        Failure{"missing_batch_file",
                {"--batch", "@/missing.jsonl", "-m", ECHO_VOICE},
                "",
                EXIT_FAILED,
                "velto: cannot read @/missing.jsonl: No such file or directory"}),
    [](const testing::TestParamInfo<Failure> &case_info) { return case_info.param.name; });

// The library's message ends the line when a voice does not load; it is
// ONNX Runtime's own text, so only its start is fixed.
TEST_F(VeltoCommand, ReportsTheLibrarysMessageWhenAVoiceDoesNotLoad) {
    write_file(path("broken.onnx"), "not a model");
    ProgramRun run = velto({"Hi", "-m", path("broken.onnx"), "-c", ECHO_VOICE + ".json", "-o", path("out.wav")});
    EXPECT_EQ(run.status, EXIT_FAILED);
    std::vector<std::string> lines = own_lines(run.err);
    ASSERT_EQ(lines.size(), 1u) << run.err;
    EXPECT_TRUE(lines[0].starts_with("velto: cannot load the voice " + path("broken.onnx") + ": ONNX Runtime: "))
        << lines[0];
}

// The bundled voice's model names its unit table inside itself, so a copy
// under another name needs the table under its first name: the command says so.
TEST_F(VeltoCommand, SaysWhichDataFileARenamedVoiceNeeds) {
#ifndef VELTO_BUNDLED_VOICE_BUILT
    GTEST_SKIP() << "the bundled voice is not built (VELTO_BUILD_VOICE is off)";
#endif
    for (const char *suffix : {"", ".data", ".json"}) {
        fs::copy_file(BUNDLED + suffix, path("mine.onnx") + suffix);
    }
    ProgramRun run = velto({"Hi", "-m", path("mine.onnx"), "-o", path("out.wav")});
    EXPECT_EQ(run.status, EXIT_FAILED);
    std::vector<std::string> lines = own_lines(run.err);
    ASSERT_EQ(lines.size(), 1u) << run.err;
    EXPECT_TRUE(
        lines[0].ends_with("(the model names this data file itself: keep velto-en-us.onnx.data beside the "
                           "model under that name, also for a copy of the voice under another name)"))
        << lines[0];
    fs::rename(path("mine.onnx.data"), path("velto-en-us.onnx.data"));
    ProgramRun renamed_back = velto({"--info", "-m", path("mine.onnx")});
    EXPECT_EQ(renamed_back.status, 0) << renamed_back.err;
}

TEST_F(VeltoCommand, TextFromArgumentsFileAndStdinSoundsTheSame) {
    const std::string text = "Hello there. How are you?\n\nFine, thanks.";
    write_file(path("in.txt"), "\xEF\xBB\xBF" + text);  // a byte-order mark is no text
    ProgramRun from_args = velto({"-m", ECHO_VOICE, "-o", path("args.wav"), text});
    ProgramRun from_file = velto({"-m", ECHO_VOICE, "-f", path("in.txt"), "-o", path("file.wav")});
    ProgramRun from_stdin = velto({"-m", ECHO_VOICE, "-", "-o", path("stdin.wav")}, text);
    ProgramRun from_pipe = velto({"-m", ECHO_VOICE, "-o", path("pipe.wav")}, text);  // no text given, stdin no terminal
    for (auto [run, wav] : {std::pair{&from_args, "args.wav"},
                            {&from_file, "file.wav"},
                            {&from_stdin, "stdin.wav"},
                            {&from_pipe, "pipe.wav"}}) {
        EXPECT_EQ(run->status, 0) << run->err;
        std::vector<std::string> lines = own_lines(run->err);
        ASSERT_EQ(lines.size(), 1u) << run->err;
        EXPECT_TRUE(std::regex_match(lines[0],
                                     std::regex("velto: wrote .*/" + std::string(wav) + " \\(\\d\\.\\d\\d seconds\\)")))
            << lines[0];
    }
    std::string wav = read_file(path("args.wav"));
    EXPECT_GT(wav.size(), 44u);
    EXPECT_EQ(read_file(path("file.wav")), wav);
    EXPECT_EQ(read_file(path("stdin.wav")), wav);
    EXPECT_EQ(read_file(path("pipe.wav")), wav);
    // -o - puts the same file on standard output; -q says nothing at all.
    ProgramRun to_stdout = velto({"-q", "-m", ECHO_VOICE, "-o", "-", text});
    EXPECT_EQ(to_stdout.status, 0) << to_stdout.err;
    EXPECT_EQ(to_stdout.out, wav);
    EXPECT_EQ(to_stdout.err, "");
    EXPECT_FALSE(fs::exists("-"));
}

// Sentences and paragraphs are spoken one by one and joined with the pauses
// that stand between them.
TEST_F(VeltoCommand, JoinsSentencesWithShortAndParagraphsWithLongerPauses) {
    ProgramRun run = velto({"-m", ECHO_VOICE, "-o", path("out.wav"), "One thing. Another thing.\n\nA new paragraph."});
    ASSERT_EQ(run.status, 0) << run.err;
    Wav wav = read_wav(path("out.wav"));
    EXPECT_EQ(wav.rate, ECHO_RATE);
    std::vector<Segment> segments = echo_segments(wav.samples);
    ASSERT_EQ(segments.size(), 3u);
    EXPECT_EQ(segments[0].silence_before, 0u);
    EXPECT_EQ(segments[1].silence_before, pause_samples(velto::pause_kind::sentence, ECHO_RATE));
    EXPECT_EQ(segments[2].silence_before, pause_samples(velto::pause_kind::paragraph, ECHO_RATE));
    // Each sentence was spoken alone: the same ids as when it is the whole text.
    ProgramRun alone = velto({"-m", ECHO_VOICE, "-o", path("alone.wav"), "Another thing."});
    ASSERT_EQ(alone.status, 0) << alone.err;
    std::vector<Segment> alone_segments = echo_segments(read_wav(path("alone.wav")).samples);
    ASSERT_EQ(alone_segments.size(), 1u);
    EXPECT_EQ(segments[1].ids, alone_segments[0].ids);
}

// A text far beyond what one synthesis holds comes out whole: every word is
// in the audio, and no synthesis reached the library's limit.
TEST_F(VeltoCommand, SpeaksALongTextWithoutCuttingAnything) {
    constexpr size_t WORDS = 1500;
    std::string text;
    for (size_t i = 0; i < WORDS; ++i) {
        text += "hello";
        // Sentences of every length, some far over one piece, and paragraphs.
        text += i % 500 == 499 ? ".\n\n" : i % 137 == 136 ? ". " : " ";
    }
    ASSERT_GT(text.size(), velto::MAX_PHONEMIZER_BYTES);
    write_file(path("long.txt"), text);
    ProgramRun run = velto({"-m", ECHO_VOICE, "-f", path("long.txt"), "-o", path("out.wav")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(own_lines(run.err).size(), 1u) << "no progress bar when standard error is no terminal:\n" << run.err;
    EXPECT_EQ(run.err.find('\r'), std::string::npos);

    ProgramRun word = velto({"--phonemes", "-m", ECHO_VOICE, "hello"});
    ASSERT_EQ(word.status, 0) << word.err;
    std::vector<int64_t> framed = printed_ids(word.out);
    ASSERT_GT(framed.size(), 4u);
    std::vector<int64_t> hello = streamed(std::vector<int64_t>(framed.begin() + 2, framed.end() - 1));  // no ^ _ $

    std::vector<Segment> segments = echo_segments(read_wav(path("out.wav")).samples);
    EXPECT_EQ(heard_in(segments, hello), WORDS);
    EXPECT_GT(segments.size(), WORDS / 137 * 2) << "long sentences were split";
    std::smatch m;
    std::string log = run.err;
    for (std::regex line("Phoneme IDs: (\\d+)"); std::regex_search(log, m, line); log = m.suffix()) {
        EXPECT_LT(std::stoi(m[1]), MAX_SYNTH_SYMBOLS);
    }
}

// A voice whose map gives every phoneme eight ids fills a synthesis with a
// fraction of a piece; the program halves such pieces until they fit.
TEST_F(VeltoCommand, HalvesAPieceThatWouldOverflowTheVoice) {
    std::ifstream in(ECHO_VOICE + ".json");
    std::string config((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Every id list [n] becomes [n, n, n, n, n, n, n, n].
    std::string wide;
    std::regex single("\\[\\s*(\\d+)\\s*\\]");
    wide = std::regex_replace(config, single, "[$1, $1, $1, $1, $1, $1, $1, $1]");
    ASSERT_NE(wide, config);
    write_file(path("wide.json"), wide);

    // 1500 bytes, one sentence: five pieces of 50 words, each about 350
    // phonemes; at 16 ids a phoneme (the pad has eight too) none fits.
    constexpr size_t WORDS = 250;
    std::string text;
    for (size_t i = 0; i < WORDS; ++i) {
        text += "hello ";
    }
    text += ", a";  // the last piece fades out: a short one, too short to fade, keeps the hellos whole
    ProgramRun run = velto({"-m", ECHO_VOICE, "-c", path("wide.json"), "-o", path("out.wav"), text});
    ASSERT_EQ(run.status, 0) << run.err;
    ProgramRun word = velto({"--phonemes", "-m", ECHO_VOICE, "-c", path("wide.json"), "hello"});
    std::vector<int64_t> framed = printed_ids(word.out);
    ASSERT_GT(framed.size(), 32u);
    std::vector<int64_t> hello = streamed(std::vector<int64_t>(framed.begin() + 16, framed.end() - 8));

    std::vector<Segment> segments = echo_segments(read_wav(path("out.wav")).samples);
    EXPECT_EQ(heard_in(segments, hello), WORDS);
    EXPECT_GT(segments.size(), text.size() / velto::MAX_PIECE_BYTES + 1) << "pieces were halved";
}

// --raw writes the very samples the WAV file holds, and nothing else.
TEST_F(VeltoCommand, RawStreamsTheSamplesOfTheWavFile) {
    const std::string text = "First sentence. Second one.\n\nThird.";
    ProgramRun wav = velto({"-m", ECHO_VOICE, "-o", path("out.wav"), text});
    ProgramRun raw = velto({"-m", ECHO_VOICE, "--raw", text});
    ASSERT_EQ(wav.status, 0) << wav.err;
    ASSERT_EQ(raw.status, 0) << raw.err;
    std::string file = read_file(path("out.wav"));
    ASSERT_GT(file.size(), 44u);
    EXPECT_EQ(raw.out.size(), file.size() - 44);
    EXPECT_EQ(raw.out, file.substr(44));
}

TEST_F(VeltoCommand, PassesSpeedNoiseAndSpeakerToTheVoice) {
    // The echo voice's configuration: noise 0.333, length 1.5, noise width 0.25.
    ProgramRun plain = velto({"-m", ECHO_VOICE, "--raw", "Hi."});
    ProgramRun tuned =
        velto({"-m", ECHO_VOICE, "--raw", "--speed", "2", "--noise", "0.5", "--noise-w", "0.125", "Hi."});
    ASSERT_EQ(plain.status, 0) << plain.err;
    ASSERT_EQ(tuned.status, 0) << tuned.err;
    std::vector<Segment> p = echo_segments(pcm_samples(plain.out));
    std::vector<Segment> t = echo_segments(pcm_samples(tuned.out));
    ASSERT_EQ(p.size(), 1u);
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(std::vector<int>(p[0].scales, p[0].scales + 3),
              (std::vector<int>{streamed(333), streamed(1500), streamed(250)}));
    EXPECT_EQ(std::vector<int>(t[0].scales, t[0].scales + 3),
              (std::vector<int>{streamed(500), streamed(750), streamed(125)}));
    // 0 is no noise, not the voice's default.
    ProgramRun clean = velto({"-m", ECHO_VOICE, "--raw", "--noise", "0", "--noise-w", "0", "Hi."});
    ASSERT_EQ(clean.status, 0) << clean.err;
    std::vector<Segment> c = echo_segments(pcm_samples(clean.out));
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(std::vector<int>(c[0].scales, c[0].scales + 3), (std::vector<int>{0, streamed(1500), 0}));

    // sid_echo answers with the speaker after the scales.
    ProgramRun speaker = velto({"-m", SID_ECHO, "--raw", "--speaker", "3", "Hi."});
    ASSERT_EQ(speaker.status, 0) << speaker.err;
    std::vector<int16_t> s = pcm_samples(speaker.out);
    ASSERT_GT(s.size(), 6u);
    EXPECT_EQ(s[5], streamed(3));
}

TEST_F(VeltoCommand, PhonemesShowWhatTheVoiceReceives) {
    ProgramRun run = velto({"--phonemes", "-m", ECHO_VOICE, "Hello world."});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("text: Hello world.\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("ipa: h\u0259l\u02c8o\u028a w\u02c8\u025c\u02d0ld.\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("codepoints: U+0068 U+0259 U+006C U+02C8 U+006F U+028A U+0020"), std::string::npos)
        << run.out;
    ProgramRun spoken = velto({"-m", ECHO_VOICE, "--raw", "Hello world."});
    std::vector<Segment> segments = echo_segments(pcm_samples(spoken.out));
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(streamed(printed_ids(run.out)), segments[0].ids);
}

// --ssml reads the text as SSML (a break is its pause; a refused document
// is one error line and nothing written); --lexicon gives its words their
// IPA.
TEST_F(VeltoCommand, SpeaksSsmlAndUsesALexicon) {
    ProgramRun ssml = velto({"-m", ECHO_VOICE, "--raw", "--ssml", "<speak>Hi.<break time=\"250ms\"/>Hi.</speak>"});
    ASSERT_EQ(ssml.status, 0) << ssml.err;
    std::vector<Segment> s = echo_segments(pcm_samples(ssml.out));
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[1].silence_before, 16000u / 4);
    ProgramRun bad = velto({"-m", ECHO_VOICE, "-o", path("bad.wav"), "--ssml", "<speak>Hi <s>there</speak>"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(own_lines(bad.err),
              (std::vector<std::string>{"velto: cannot speak: SSML line 1, column 21: mismatched tag"}));
    EXPECT_FALSE(std::filesystem::exists(path("bad.wav")));

    write_file(path("words.txt"), "hello h\n");
    ProgramRun plain = velto({"-m", ECHO_VOICE, "--raw", "Hello there."});
    ProgramRun with_words = velto({"-m", ECHO_VOICE, "--raw", "--lexicon", path("words.txt"), "Hello there."});
    ASSERT_EQ(with_words.status, 0) << with_words.err;
    std::vector<Segment> p = echo_segments(pcm_samples(plain.out));
    std::vector<Segment> w = echo_segments(pcm_samples(with_words.out));
    ASSERT_EQ(p.size(), 1u);
    ASSERT_EQ(w.size(), 1u);
    EXPECT_LT(w[0].ids.size(), p[0].ids.size());
    write_file(path("words.txt"), "hello\n");
    ProgramRun broken = velto({"-m", ECHO_VOICE, "--raw", "--lexicon", path("words.txt"), "Hello there."});
    EXPECT_EQ(broken.status, 1);
    EXPECT_EQ(own_lines(broken.err),
              (std::vector<std::string>{"velto: cannot use the lexicon: Lexicon " + path("words.txt") +
                                        ": line 1: no pronunciation after \"hello\""}));
}

TEST_F(VeltoCommand, WritesTheWordsAndSubtitlesOfWhatItSpeaks) {
    const std::string text = "Hello there, \"world\". Is it 1984?";
    ProgramRun run =
        velto({"-m", ECHO_VOICE, "-o", path("w.wav"), "--words", path("w.jsonl"), "--subtitles", path("w.vtt"), text});
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<std::string> lines;
    std::istringstream words(read_file(path("w.jsonl")));
    for (std::string line; std::getline(words, line);) {
        lines.push_back(std::regex_replace(line, std::regex(R"("start": [0-9.e-]+, "end": [0-9.e-]+)"), "T"));
    }
    EXPECT_EQ(lines, (std::vector<std::string>{
                         R"({"word": "Hello", "offset": 0, "length": 5, T})",
                         R"({"word": "there", "offset": 6, "length": 5, T})",
                         R"({"word": "world", "offset": 14, "length": 5, T})",
                         R"({"word": "Is", "offset": 22, "length": 2, T})",
                         R"({"word": "it", "offset": 25, "length": 2, T})",
                         R"({"word": "1984", "offset": 28, "length": 4, T})",
                     }));
    const std::string vtt = read_file(path("w.vtt"));
    EXPECT_TRUE(std::regex_match(vtt, std::regex(R"(WEBVTT\n\n00:00:00\.\d{3} --> 00:00:0\d\.\d{3}\n)"
                                                 R"(Hello there, "world"\.\n\n)"
                                                 R"(00:00:0\d\.\d{3} --> 00:00:0\d\.\d{3}\nIs it 1984\?\n)")))
        << vtt;
}

TEST_F(VeltoCommand, InfoDescribesTheVoice) {
    ProgramRun run = velto({"--info", "-m", SID_ECHO});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("sample rate: 22050 Hz\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("speakers: 4\n"), std::string::npos) << run.out;
    EXPECT_TRUE(std::regex_search(run.out, std::regex("\nphonemes: [1-9][0-9]+\n"))) << run.out;
    EXPECT_NE(run.out.find("espeak voice: en-us\n"), std::string::npos) << run.out;
}

TEST_F(VeltoCommand, HelpAndVersion) {
    ProgramRun help = velto({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.out.starts_with("Usage: velto")) << help.out;
    ProgramRun version = velto({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "velto 1.0.0\n");
}

// Output that does not reach standard output is a failure with a reason,
// whichever mode printed it.
TEST_F(VeltoCommand, FailsWithAMessageWhenStandardOutputIsFull) {
    if (!fs::exists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full";
    }
    for (const std::string &args : std::vector<std::string>{"--help", "--version", "--info -m " + ECHO_VOICE,
                                                            "--phonemes -m " + ECHO_VOICE + " Hello."}) {
        ProgramRun run = velto_test::run_program({"/bin/sh", "-c", "exec " + VELTO + " " + args + " > /dev/full"});
        EXPECT_EQ(run.status, EXIT_FAILED) << args << ": " << run.err;
        EXPECT_EQ(own_lines(run.err), std::vector<std::string>{"velto: cannot write to standard output: No space "
                                                               "left on device"})
            << args << ": " << run.err;
    }
}

// A signal while a long WAV is written removes the new, unfinished file and
// leaves the old one whole.
struct SignalCase {
    int number;
    const char *name;
};

class VeltoSignals : public VeltoCommand, public testing::WithParamInterface<SignalCase> {};

TEST_P(VeltoSignals, LeaveTheOldFileAndNothingElse) {
    std::string text;
    for (int i = 0; i < 20000; ++i) {
        text += "hello world number " + std::to_string(i) + ". ";
    }
    write_file(path("long.txt"), text);
    write_file(path("out.wav"), "the old file");
    pid_t pid = start_velto({"-m", ECHO_VOICE, "-f", path("long.txt"), "-o", path("out.wav")});
    // The new file appears beside the old one once speaking has begun.
    bool writing = false;
    for (int i = 0; i < 20000 && !writing; ++i) {
        for (const std::string &name : names()) {
            std::error_code gone;  // the file may be renamed meanwhile
            writing =
                writing || (name != "out.wav" && name != "long.txt" && fs::file_size(path(name), gone) > 44 && !gone);
        }
        usleep(1000);
    }
    EXPECT_TRUE(writing) << "no new file was being written";
    kill(pid, GetParam().number);
    EXPECT_EQ(wait_status(pid), 128 + GetParam().number);
    EXPECT_EQ(read_file(path("out.wav")), "the old file");
    EXPECT_EQ(names(), (std::vector<std::string>{"long.txt", "out.wav"}));
}

INSTANTIATE_TEST_SUITE_P(Signals, VeltoSignals,
                         testing::Values(SignalCase{SIGINT, "SIGINT"}, SignalCase{SIGTERM, "SIGTERM"},
                                         SignalCase{SIGHUP, "SIGHUP"}),
                         [](const testing::TestParamInfo<SignalCase> &signal_case) { return signal_case.param.name; });

// A batch passes the signal on to its workers, which remove their
// unfinished files: every destination stays as it was.
TEST_F(VeltoCommand, ABatchSignalReachesItsWorkers) {
    std::string text;
    for (int i = 0; i < 20000; ++i) {
        text += "hello world number " + std::to_string(i) + ". ";
    }
    std::string jobs;
    for (int i = 0; i < 2; ++i) {
        const std::string out = path("out" + std::to_string(i) + ".wav");
        write_file(out, "the old file");
        jobs += "{\"text\": \"" + text + "\", \"output\": \"" + out + "\"}\n";
    }
    write_file(path("jobs.jsonl"), jobs);
    pid_t pid = start_velto({"--batch", path("jobs.jsonl"), "--jobs", "2", "-m", ECHO_VOICE});
    const std::vector<std::string> before{"jobs.jsonl", "out0.wav", "out1.wav"};
    size_t writing = 0;
    for (int i = 0; i < 20000 && writing < 2; ++i) {
        std::vector<std::string> now = names();
        writing = now.size() - before.size();
        usleep(1000);
    }
    EXPECT_EQ(writing, 2u) << "both workers were writing";
    kill(pid, SIGTERM);
    EXPECT_EQ(wait_status(pid), 128 + SIGTERM);
    for (int i = 0; i < 5000 && names() != before; ++i) {
        usleep(1000);  // the workers end just after their parent
    }
    EXPECT_EQ(names(), before);
    EXPECT_EQ(read_file(path("out0.wav")), "the old file");
    EXPECT_EQ(read_file(path("out1.wav")), "the old file");
}

// The children of a process: the batch workers, and the phonemizer helpers
// (told apart by the name they were started with).
struct Children {
    std::vector<pid_t> workers;
    std::vector<pid_t> helpers;
};

Children children_of(pid_t pid) {
    Children found;
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    for (pid_t child = 0; in >> child;) {
        std::ifstream cmdline("/proc/" + std::to_string(child) + "/cmdline");
        std::string argv0;
        std::getline(cmdline, argv0, '\0');
        (argv0 == "velto-phonemizer" ? found.helpers : found.workers).push_back(child);
    }
    return found;
}

size_t thread_count(pid_t pid) {
    std::error_code gone;
    size_t count = 0;
    for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", gone);
         !gone && it != fs::directory_iterator(); it.increment(gone)) {
        ++count;
    }
    return count;
}

// Whether the process is there and has not ended.
bool running(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string pid_field, name, state;
    return static_cast<bool>(stat >> pid_field >> name >> state) && state != "Z";
}

size_t temporary_files(const std::vector<std::string> &names) {
    return static_cast<size_t>(
        std::count_if(names.begin(), names.end(), [](const std::string &n) { return n.ends_with(".tmp"); }));
}

// The workers are forked from a parent that runs one thread (a fork copies
// only the thread that calls it), and each speaks through a phonemizer
// helper of its own, leaving the parent's alone.
TEST_F(VeltoCommand, BatchWorkersAreForkedFromOneThreadAndTakeHelpersStartedForThem) {
    std::string text;
    for (int i = 0; i < 5000; ++i) {
        text += "hello world number " + std::to_string(i) + ". ";
    }
    std::string jobs;
    for (int i = 0; i < 2; ++i) {
        jobs += "{\"text\": \"" + text + "\", \"output\": \"" + path("out" + std::to_string(i) + ".wav") + "\"}\n";
    }
    write_file(path("jobs.jsonl"), jobs);
    pid_t pid = start_velto({"--batch", path("jobs.jsonl"), "--jobs", "2", "-m", ECHO_VOICE});
    size_t most_threads = 0;
    bool seen_speaking = false;
    int status = 0;
    for (; waitpid(pid, &status, WNOHANG) == 0; usleep(1000)) {
        most_threads = std::max(most_threads, thread_count(pid));
        // Both workers are speaking, each through a helper the parent
        // started for it while it loaded the voice: none started its own.
        Children batch = children_of(pid);
        if (seen_speaking || batch.workers.size() != 2 || temporary_files(names()) != 2) {
            continue;
        }
        seen_speaking = true;
        EXPECT_EQ(batch.helpers.size(), 3u) << "the parent's own helper and one for each worker";
        for (pid_t helper : batch.helpers) {
            EXPECT_TRUE(running(helper)) << "a worker ended a helper it does not use";
        }
        for (pid_t worker : batch.workers) {
            Children own = children_of(worker);
            EXPECT_TRUE(own.helpers.empty()) << "a worker started a helper of its own";
            EXPECT_TRUE(own.workers.empty());
        }
    }
    EXPECT_TRUE(seen_speaking);
    EXPECT_EQ(most_threads, 1u);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(fs::exists(path("out0.wav")) && fs::exists(path("out1.wav")));
}

// A worker that dies fails only the line it was speaking: a new worker
// takes the next lines, and the batch reports that one line.
TEST_F(VeltoCommand, ABatchOutlivesAWorkerThatDies) {
    std::string text;
    for (int i = 0; i < 20000; ++i) {
        text += "hello world number " + std::to_string(i) + ". ";
    }
    std::string jobs;
    for (int i = 0; i < 4; ++i) {
        jobs += "{\"text\": \"" + (i < 2 ? text : std::string("Short.")) + "\", \"output\": \"" +
                path("out" + std::to_string(i) + ".wav") + "\"}\n";
    }
    write_file(path("jobs.jsonl"), jobs);
    const std::string err = (dir_ / ".." / (dir_.filename().string() + ".err")).string();
    pid_t pid = start_velto({"--batch", path("jobs.jsonl"), "--jobs", "2", "-m", ECHO_VOICE}, err);
    std::vector<pid_t> workers;
    for (int i = 0; i < 20000 && workers.size() < 2; ++i) {
        workers = children_of(pid).workers;
        // Both workers are speaking the long lines while both their files are
        // being written.
        if (temporary_files(names()) != 2) {
            workers.clear();
        }
        usleep(1000);
    }
    ASSERT_EQ(workers.size(), 2u);
    kill(workers[0], SIGKILL);
    EXPECT_EQ(wait_status(pid), EXIT_FAILED);
    const std::string log = read_file(err);
    fs::remove(err);
    std::vector<std::string> lines = own_lines(log);
    ASSERT_EQ(lines.size(), 2u) << log;
    EXPECT_TRUE(std::regex_match(lines[0], std::regex("velto: .*jobs.jsonl:[12]: the worker speaking this line ended "
                                                      "by signal 9")))
        << lines[0];
    EXPECT_EQ(lines[1], "velto: 1 of 4 lines failed");
    EXPECT_TRUE(fs::exists(path("out2.wav")) && fs::exists(path("out3.wav"))) << "the short lines were spoken";
    EXPECT_EQ(temporary_files(names()), 0u) << "the killed worker's temporary file is left";
}

// --jobs asks for at most so many workers; more than the CPUs the command
// may use would only take turns on them.
TEST_F(VeltoCommand, ABatchStartsNoMoreWorkersThanItsCpus) {
    std::string text;
    for (int i = 0; i < 3000; ++i) {
        text += "hello world number " + std::to_string(i) + ". ";
    }
    std::string jobs;
    for (int i = 0; i < 6; ++i) {
        jobs += "{\"text\": \"" + text + "\", \"output\": \"" + path("out" + std::to_string(i) + ".wav") + "\"}\n";
    }
    write_file(path("jobs.jsonl"), jobs);
    cpu_set_t mine;
    ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
    cpu_set_t two;
    CPU_ZERO(&two);
    for (int cpu = 0, chosen = 0; cpu < CPU_SETSIZE && chosen < 2; ++cpu) {
        if (CPU_ISSET(cpu, &mine)) {
            CPU_SET(cpu, &two);
            ++chosen;
        }
    }
    if (CPU_COUNT(&two) < 2) {
        GTEST_SKIP() << "one CPU";
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof two, &two), 0);
    pid_t pid = start_velto({"--batch", path("jobs.jsonl"), "--jobs", "10000", "-m", ECHO_VOICE});
    sched_setaffinity(0, sizeof mine, &mine);
    // A helper just spawned shows the command's name until it runs its own.
    std::set<pid_t> workers;
    std::set<pid_t> helpers;
    int status = 0;
    for (; waitpid(pid, &status, WNOHANG) == 0; usleep(1000)) {
        const Children now = children_of(pid);
        workers.insert(now.workers.begin(), now.workers.end());
        helpers.insert(now.helpers.begin(), now.helpers.end());
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::erase_if(workers, [&helpers](pid_t p) { return helpers.count(p) != 0; });
    EXPECT_EQ(workers.size(), 2u);
}

// A reader of standard output that goes away gets a line, not silence.
TEST_F(VeltoCommand, SaysSoWhenStandardOutputIsClosed) {
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    close(out[0]);
    const std::string err = path("err");
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        const int log = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(log, STDERR_FILENO);
        execl(VELTO.c_str(), VELTO.c_str(), "-m", ECHO_VOICE.c_str(), "Hello there.", "-o", "-", nullptr);
        _exit(127);
    }
    close(out[1]);
    EXPECT_EQ(wait_status(pid), EXIT_FAILED);
    EXPECT_EQ(own_lines(read_file(err)), std::vector<std::string>{"velto: cannot write standard output: Broken pipe"});
}

// A line queued behind one whose worker dies is not lost: it is handed out
// again and spoken. The first line's output is a FIFO that nobody reads, so
// its worker waits there, with the short second line queued behind it,
// until the test ends that worker.
TEST_F(VeltoCommand, ABatchHandsOutAgainALineQueuedBehindAWorkerThatDies) {
    ASSERT_EQ(mkfifo(path("stuck.fifo").c_str(), 0600), 0);
    std::string jobs = "{\"text\": \"Stuck.\", \"output\": \"" + path("stuck.fifo") + "\"}\n";
    for (int i = 1; i < 7; ++i) {
        jobs += "{\"text\": \"Line " + std::to_string(i) + ".\", \"output\": \"" +
                path("out" + std::to_string(i) + ".wav") + "\"}\n";
    }
    write_file(path("jobs.jsonl"), jobs);
    const std::string err = (dir_ / ".." / (dir_.filename().string() + ".err")).string();
    pid_t pid = start_velto({"--batch", path("jobs.jsonl"), "--jobs", "2", "-m", ECHO_VOICE}, err);
    // The other worker speaks the lines after the second and leaves.
    std::vector<pid_t> stuck;
    for (int i = 0; i < 20000; ++i) {
        stuck = children_of(pid).workers;
        std::erase_if(stuck, [](pid_t worker) { return !running(worker); });
        bool rest_spoken = true;
        for (int line = 2; line < 7; ++line) {
            rest_spoken = rest_spoken && fs::exists(path("out" + std::to_string(line) + ".wav"));
        }
        if (rest_spoken && stuck.size() == 1) {
            break;
        }
        usleep(1000);
    }
    ASSERT_EQ(stuck.size(), 1u);
    EXPECT_FALSE(fs::exists(path("out1.wav"))) << "the second line was queued behind the stuck one";
    kill(stuck[0], SIGKILL);
    EXPECT_EQ(wait_status(pid), EXIT_FAILED);
    const std::string log = read_file(err);
    fs::remove(err);
    EXPECT_EQ(own_lines(log), (std::vector<std::string>{"velto: " + path("jobs.jsonl") +
                                                            ":1: the worker speaking this line ended by signal 9",
                                                        "velto: 1 of 7 lines failed"}))
        << log;
    EXPECT_TRUE(fs::exists(path("out1.wav"))) << "the queued line was lost";
}

// The most threads the program had while it spoke a long text.
size_t threads_while_speaking(const std::vector<std::string> &args) {
    pid_t pid = start_velto(args);
    size_t most = 0;
    for (int status = 0; waitpid(pid, &status, WNOHANG) == 0; usleep(2000)) {
        std::error_code gone;
        size_t count = 0;
        for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", gone);
             !gone && it != fs::directory_iterator(); it.increment(gone)) {
            ++count;
        }
        most = std::max(most, count);
    }
    return most;
}

// --threads reaches the voice's session: three more threads for a session of
// four than for one.
TEST_F(VeltoCommand, ThreadsReachTheSession) {
    std::string text;
    for (int i = 0; i < 5000; ++i) {
        text += "hello world number " + std::to_string(i) + ". ";
    }
    write_file(path("long.txt"), text);
    size_t one =
        threads_while_speaking({"-m", ECHO_VOICE, "--threads", "1", "-f", path("long.txt"), "-o", path("a.wav")});
    size_t four =
        threads_while_speaking({"-m", ECHO_VOICE, "--threads", "4", "-f", path("long.txt"), "-o", path("b.wav")});
    // The library gives a session no more threads than the CPUs the process
    // may use, so on a 2-core machine "4" means 2.
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    ASSERT_EQ(sched_getaffinity(0, sizeof cpus, &cpus), 0);
    const size_t extra = static_cast<size_t>(std::min(4, CPU_COUNT(&cpus))) - 1;
    EXPECT_GE(one, 1u);
    EXPECT_EQ(four, one + extra) << one << " threads with --threads 1";
}

// The command loads its voices with the fast profile unless --exact-session
// or VELTO_PROFILE asks for the exact one; the option outweighs the variable.
TEST_F(VeltoCommand, LoadsTheFastProfileUnlessAskedForTheExactOne) {
    struct Case {
        const char *env;  // VELTO_PROFILE, nullptr: unset
        bool exact_option;
        bool fast;
    };
    const Case cases[] = {
        {nullptr, false, true}, {nullptr, true, false}, {"exact", false, false},
        {"fast", false, true},  {"fast", true, false},
    };
    std::vector<int16_t> first;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.env != nullptr ? c.env : "unset") + (c.exact_option ? " --exact-session" : ""));
        if (c.env != nullptr) {
            ASSERT_EQ(setenv("VELTO_PROFILE", c.env, 1), 0);
        } else {
            ASSERT_EQ(unsetenv("VELTO_PROFILE"), 0);
        }
        std::vector<std::string> args = {"-v", "-m", ECHO_VOICE, "Hello there.", "-o", path("p.wav")};
        if (c.exact_option) {
            args.emplace_back("--exact-session");
        }
        const ProgramRun run = velto(args);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err.find("[velto] Session profile: fast") != std::string::npos, c.fast) << run.err;
        const std::vector<int16_t> samples = read_wav(path("p.wav")).samples;
        if (first.empty()) {
            first = samples;
        }
        EXPECT_EQ(samples, first);
    }
    ASSERT_EQ(unsetenv("VELTO_PROFILE"), 0);
}

// Writers racing for one path each put a whole file there: the file is one
// of theirs, never a mix.
TEST_F(VeltoCommand, ConcurrentWritersLeaveOneWholeFile) {
    std::vector<std::string> texts;
    std::vector<pid_t> pids;
    for (int i = 0; i < 6; ++i) {
        texts.push_back(std::string(static_cast<size_t>(40 + i * 7), 'a') + " " + std::to_string(i) + ".");
        pids.push_back(start_velto({"-m", ECHO_VOICE, "-o", path("out.wav"), texts.back()}));
    }
    for (pid_t pid : pids) {
        EXPECT_EQ(wait_status(pid), 0);
    }
    std::string file = read_file(path("out.wav"));
    bool one_of_them = false;
    for (const std::string &text : texts) {
        one_of_them = one_of_them || file.substr(44) == velto({"-m", ECHO_VOICE, "--raw", text}).out;
    }
    EXPECT_TRUE(one_of_them);
    EXPECT_EQ(names(), std::vector<std::string>{"out.wav"});
}

// A link is written through; a FIFO is written directly, as a stream.
TEST_F(VeltoCommand, WritesThroughLinksAndIntoFifos) {
    const std::string text = "Through a link.";
    ASSERT_EQ(velto({"-m", ECHO_VOICE, "-o", path("plain.wav"), text}).status, 0);
    write_file(path("real.wav"), "old");
    fs::create_symlink("real.wav", path("link.wav"));
    ProgramRun linked = velto({"-m", ECHO_VOICE, "-o", path("link.wav"), text});
    EXPECT_EQ(linked.status, 0) << linked.err;
    EXPECT_TRUE(fs::is_symlink(path("link.wav")));
    EXPECT_EQ(read_file(path("real.wav")), read_file(path("plain.wav")));

    ASSERT_EQ(mkfifo(path("out.fifo").c_str(), 0600), 0);
    std::string received;
    std::thread reader([&] { received = read_file(path("out.fifo")); });
    ProgramRun piped = velto({"-m", ECHO_VOICE, "-o", path("out.fifo"), text});
    reader.join();
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(received, read_file(path("plain.wav")));
}

struct PlayerCase {
    const char *player;
    std::string rate_words;  // how the player is told the rate
};

class VeltoPlayers : public VeltoCommand, public testing::WithParamInterface<PlayerCase> {};

// Without -o or --raw, and with --play, the audio goes to the first player
// on PATH as raw PCM: a script stands in for it and keeps what it was given.
TEST_P(VeltoPlayers, SpeakAloudThroughThePlayerOnThePath) {
    fs::create_directories(path("bin"));
    const std::string player = path("bin/") + GetParam().player;
    make_executable(player,
                    "#!/bin/sh\nfor a in \"$@\"; do printf '%s ' \"$a\"; done > \"$0.args\"\n"
                    "exec /bin/cat > \"$0.pcm\"\n");
    const std::string text = "Say it aloud. Twice.";
    ProgramRun raw = velto({"-m", ECHO_VOICE, "--raw", text});
    for (const std::string &flag : {std::string(), std::string("--play")}) {
        std::vector<std::string> words{"/usr/bin/env", "PATH=" + path("bin"), VELTO, "-m", ECHO_VOICE, text};
        if (!flag.empty()) {
            words.push_back(flag);
        }
        ProgramRun run = velto_test::run_program(words);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(read_file(player + ".pcm"), raw.out) << flag;
        EXPECT_NE(read_file(player + ".args").find(GetParam().rate_words), std::string::npos)
            << read_file(player + ".args");
    }
}

INSTANTIATE_TEST_SUITE_P(Players, VeltoPlayers,
                         testing::Values(PlayerCase{"aplay", "-r 16000 "}, PlayerCase{"pw-play", "--rate 16000 "},
                                         PlayerCase{"paplay", "--rate=16000 "}),
                         [](const testing::TestParamInfo<PlayerCase> &player_case) {
                             std::string name = player_case.param.player;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

TEST_F(VeltoCommand, SaysWhenThereIsNoPlayerOrItFails) {
    fs::create_directories(path("bin"));
    ProgramRun none =
        velto_test::run_program({"/usr/bin/env", "PATH=" + path("bin"), VELTO, "-m", ECHO_VOICE, "Hello."});
    EXPECT_EQ(none.status, EXIT_FAILED);
    EXPECT_EQ(own_lines(none.err),
              std::vector<std::string>{"velto: no audio player found (looked for aplay, pw-play and paplay on PATH); "
                                       "write a file with -o FILE.wav or stream with --raw"})
        << none.err;
    make_executable(path("bin/aplay"), "#!/bin/sh\n/bin/cat > /dev/null\nexit 3\n");
    ProgramRun failed =
        velto_test::run_program({"/usr/bin/env", "PATH=" + path("bin"), VELTO, "-m", ECHO_VOICE, "Hello."});
    EXPECT_EQ(failed.status, EXIT_FAILED);
    EXPECT_EQ(own_lines(failed.err), std::vector<std::string>{"velto: the audio player aplay failed (exit status 3)"})
        << failed.err;
}

// A batch goes on past its bad lines, names each one, and fails as a whole.
TEST_F(VeltoCommand, BatchReportsBadLinesAndSpeaksTheRest) {
    const std::string d = dir_.string();
    write_file(path("jobs.jsonl"), "{\"text\": \"First job.\", \"output\": \"" + d + "/one.wav\"}\n" +
                                       "{\"text\": \"Broken\", \"output\": }\n"
                                       "\n" +
                                       "{\"text\": \"  \", \"output\": \"" + d + "/empty.wav\"}\n" +
                                       "{\"text\": \"Nowhere.\", \"output\": \"" + d + "/no/dir/x.wav\"}\n" +
                                       "{\"id\": 5, \"output\": \"" + d + "/two.wav\", \"text\": \"Second\\njob.\"}\n" +
                                       "{\"text\": \"Compressed.\", \"output\": \"" + d + "/x.mp3\"}");
    ProgramRun run = velto({"--batch", path("jobs.jsonl"), "-m", ECHO_VOICE});
    EXPECT_EQ(run.status, EXIT_FAILED);
    const std::string f = path("jobs.jsonl");
    EXPECT_EQ(own_lines(run.err),
              (std::vector<std::string>{
                  "velto: " + f + ":2: \"output\" must be a string", "velto: " + f + ":4: empty text: nothing to speak",
                  "velto: " + f + ":5: cannot write " + d + "/no/dir/x.wav: No such file or directory",
                  "velto: " + f + ":7: cannot write " + d +
                      "/x.mp3: velto writes only WAV files (name it .wav, or pipe -o - into a converter)",
                  "velto: 4 of 6 lines failed"}))
        << run.err;
    ProgramRun one = velto({"-m", ECHO_VOICE, "--raw", "First job."});
    ProgramRun two = velto({"-m", ECHO_VOICE, "--raw", "Second\njob."});
    EXPECT_EQ(read_file(path("one.wav")).substr(44), one.out);
    EXPECT_EQ(read_file(path("two.wav")).substr(44), two.out);
    EXPECT_FALSE(fs::exists(path("empty.wav")));

    write_file(path("good.jsonl"), "{\"text\": \"Fine.\", \"output\": \"" + d + "/fine.wav\"}\n");
    ProgramRun good = velto({"--batch", "-", "-m", ECHO_VOICE}, read_file(path("good.jsonl")));
    EXPECT_EQ(good.status, 0) << good.err;
    EXPECT_TRUE(fs::exists(path("fine.wav")));
}

// Spread over worker processes, a batch writes the same files and reports
// the same lines, in the same order, as one process does; a second line
// naming an output already named fails.
// Environment variables set for the runs of a test, and put back after.
class scoped_environment {
public:
    void set(const char *name, const std::string &value) {
        const char *old = std::getenv(name);
        saved_.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
        EXPECT_EQ(setenv(name, value.c_str(), 1), 0);
    }
    ~scoped_environment() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second) {
                setenv(it->first.c_str(), it->second->c_str(), 1);
            } else {
                unsetenv(it->first.c_str());
            }
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Files are renamed into place whole and unsynced, and one syncfs makes them
// durable before the command reports success: a sync that fails fails the
// run, and leaves whole files.
TEST_F(VeltoCommand, SyncsItsFilesOnceAndFailsWhenTheSyncFails) {
    const std::string d = dir_.string();
    std::string jobs;
    for (int i = 0; i < 6; ++i) {
        jobs += "{\"text\": \"Job " + std::to_string(i) + ".\", \"output\": \"" + d + "/job" + std::to_string(i) +
                ".wav\"}\n";
    }
    write_file(path("jobs.jsonl"), jobs);
    struct Case {
        const char *name;
        std::vector<std::string> args;
        std::string written;  // one of the files, checked whole
    };
    const Case cases[] = {
        {"batch_here", {"--batch", path("jobs.jsonl"), "--jobs", "1"}, path("job5.wav")},
        {"batch_in_workers", {"--batch", path("jobs.jsonl"), "--jobs", "3"}, path("job5.wav")},
        {"one_file", {"Job 5.", "-o", path("single.wav")}, path("single.wav")},
    };
    const std::string expected = velto({"-m", ECHO_VOICE, "--raw", "Job 5."}).out;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-m", ECHO_VOICE});
        scoped_environment env;
        env.set("LD_PRELOAD", VELTO_SYNC_PROBE);
        env.set("VELTO_SYNC_LOG", path("syncs.log"));
        const char *asan = std::getenv("ASAN_OPTIONS");
        env.set("ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0");

        fs::remove(path("syncs.log"));
        const ProgramRun good = velto(args);
        EXPECT_EQ(good.status, 0) << good.err;
        EXPECT_EQ(read_file(path("syncs.log")), "syncfs\n");  // not a sync per file

        fs::remove(c.written);
        env.set("VELTO_SYNC_FAIL", "1");
        const ProgramRun failed = velto(args);
        EXPECT_EQ(failed.status, EXIT_FAILED);
        EXPECT_EQ(own_lines(failed.err),
                  std::vector<std::string>{"velto: cannot sync " + d + " to disk: Input/output error"})
            << failed.err;
        EXPECT_EQ(read_file(c.written).substr(44), expected);
    }
}

TEST_F(VeltoCommand, BatchInWorkersMatchesOneProcess) {
    const std::string d = dir_.string();
    std::string jobs;
    for (int i = 0; i < 12; ++i) {
        jobs += "{\"text\": \"Job number " + std::to_string(i) + ". It has two sentences.\", \"output\": \"" + d + "/" +
                std::to_string(i) + ".wav\"}\n";
        if (i % 5 == 2) {
            jobs += "{\"text\": \"Broken\"}\n";
        }
    }
    jobs += "{\"text\": \"Again.\", \"output\": \"" + d + "/./3.wav\"}\n";
    jobs += "{\"text\": \"To standard output.\", \"output\": \"-\"}\n";
    // A link whose target is not there yet names that target.
    fs::create_symlink("target.wav", path("link.wav"));
    jobs += "{\"text\": \"Through a link.\", \"output\": \"" + d + "/link.wav\"}\n";
    jobs += "{\"text\": \"Its target.\", \"output\": \"" + d + "/target.wav\"}\n";
    write_file(path("jobs.jsonl"), jobs);
    const std::string f = path("jobs.jsonl");
    std::vector<std::string> expected{
        "velto: " + f + ":4: missing \"output\"",
        "velto: " + f + ":10: missing \"output\"",
        "velto: " + f + ":15: " + d + "/./3.wav is the output of line 5 already",
        "velto: " + f + ":16: \"output\" is \"-\": a batch writes files, not standard output",
        "velto: " + f + ":18: " + d + "/target.wav is the output of line 17 already",
        "velto: 5 of 18 lines failed",
    };
    std::vector<std::string> files;
    // Four workers share the parent's session, or with --threads load their own.
    for (const char *workers : {"--jobs=1", "--jobs=4", "--jobs=4 --threads=2"}) {
        std::vector<std::string> args{"--batch", f, "-m", ECHO_VOICE};
        std::istringstream words(workers);
        for (std::string word; words >> word;) {
            args.push_back(word);
        }
        ProgramRun run = velto(args);
        EXPECT_EQ(run.status, EXIT_FAILED) << workers;
        EXPECT_EQ(own_lines(run.err), expected) << workers << "\n" << run.err;
        std::string all;
        for (int i = 0; i < 12; ++i) {
            all += read_file(path(std::to_string(i) + ".wav"));
            fs::remove(path(std::to_string(i) + ".wav"));
        }
        EXPECT_TRUE(fs::exists(path("target.wav"))) << workers;
        fs::remove(path("target.wav"));
        files.push_back(all);
    }
    EXPECT_GT(files[0].size(), 12u * 44u);
    EXPECT_EQ(files[0], files[1]);
    EXPECT_EQ(files[0], files[2]);
    EXPECT_EQ(names(), (std::vector<std::string>{"jobs.jsonl", "link.wav"})) << "nothing else is left behind";
}

// Texts that end the process inside espeak-ng 1.51 when handed to it whole.
TEST_F(VeltoCommand, SurvivesTextsThatCrashEspeak) {
    const fs::path crashers = fs::path(VELTO_CORPORA_DIR) / "espeak-crashers";
    ASSERT_TRUE(fs::exists(crashers)) << crashers;
    for (const auto &entry : fs::directory_iterator(crashers)) {
        ProgramRun run = velto({"-m", ECHO_VOICE, "-f", entry.path().string(), "-o", path("out.wav")});
        EXPECT_TRUE(run.status == 0 || run.status == EXIT_FAILED) << entry.path() << ": " << run.status;
        EXPECT_LE(own_lines(run.err).size(), 1u) << run.err;
    }
}

// The program run on a pseudo-terminal, as its standard input, output and
// error, and everything it wrote there.
struct TerminalRun {
    int status = -1;
    std::string screen;
};

TerminalRun on_terminal(std::vector<std::string> args) {
    args.insert(args.begin(), VELTO);
    std::vector<char *> argv;
    for (std::string &a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    winsize size{};
    size.ws_row = 24;
    size.ws_col = 80;
    int terminal = -1;
    pid_t pid = forkpty(&terminal, nullptr, nullptr, &size);
    if (pid == 0) {
        execv(argv[0], argv.data());
        _exit(127);
    }
    TerminalRun run;
    if (pid < 0) {
        ADD_FAILURE() << "forkpty: " << std::strerror(errno);
        return run;
    }
    char buffer[4096];
    for (ssize_t n; (n = read(terminal, buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno != EINTR) {
            break;  // EIO: the program has ended and closed its side
        }
        run.screen.append(buffer, static_cast<size_t>(std::max<ssize_t>(n, 0)));
    }
    close(terminal);
    run.status = wait_status(pid);
    return run;
}

// What a terminal was sent, cut where a line is wiped ("\r\033[K"): the
// bar is drawn by wiping its line, and taken down the same way.
std::vector<std::string> wiped_pieces(const std::string &screen) {
    const std::string wipe = "\r\033[K";
    std::vector<std::string> pieces;
    size_t at = screen.find(wipe);
    while (at != std::string::npos) {
        size_t next = screen.find(wipe, at + wipe.size());
        pieces.push_back(screen.substr(at + wipe.size(), next == std::string::npos ? next : next - at - wipe.size()));
        at = next;
    }
    return pieces;
}

bool is_bar(const std::string &piece) { return std::regex_match(piece, std::regex(R"(\[[#.]+\] +[0-9]+%)")); }

// A long text shows a progress bar on a terminal from its first piece to
// its end, and nothing takes it down while the text is spoken: every library
// line (-v) is written above it and the bar drawn again at once.
TEST_F(VeltoCommand, KeepsAProgressBarOnATerminalWhileSpeaking) {
    const std::vector<std::string> speak{"-m", ECHO_VOICE, "-o", path("out.wav"), "One. Two. Three. Four. Five."};
    const std::string wrote = "velto: wrote " + path("out.wav") + " (";

    TerminalRun plain = on_terminal(speak);
    EXPECT_EQ(plain.status, 0) << plain.screen;
    std::vector<std::string> pieces = wiped_pieces(plain.screen);
    ASSERT_GE(pieces.size(), 7u) << "a bar at 0 %, one per piece, the last line:\n" << plain.screen;
    EXPECT_TRUE(plain.screen.starts_with("\r\033[K")) << "the bar stands alone:\n" << plain.screen;
    EXPECT_TRUE(pieces.front().ends_with("]   0%")) << pieces.front();
    EXPECT_TRUE(pieces.back().starts_with(wrote)) << pieces.back();
    EXPECT_TRUE(pieces[pieces.size() - 2].ends_with("] 100%")) << pieces[pieces.size() - 2];
    for (size_t i = 0; i + 1 < pieces.size(); ++i) {
        EXPECT_TRUE(is_bar(pieces[i])) << "piece " << i << " of the screen is no bar: '" << pieces[i] << "'";
    }

    TerminalRun verbose = on_terminal(with_flag(speak, "-v"));
    EXPECT_EQ(verbose.status, 0) << verbose.screen;
    pieces = wiped_pieces(verbose.screen);
    ASSERT_GE(pieces.size(), 2u) << verbose.screen;
    size_t lines_above = 0;
    for (size_t i = 0; i + 1 < pieces.size(); ++i) {
        if (!is_bar(pieces[i])) {
            EXPECT_TRUE(std::regex_match(pieces[i], std::regex("\\[velto\\] [^\r\n]*\r\n"))) << pieces[i];
            EXPECT_TRUE(is_bar(pieces[i + 1])) << "the bar is drawn again after '" << pieces[i] << "'";
            ++lines_above;
        }
    }
    EXPECT_GE(lines_above, 5u) << "the library's lines of every piece:\n" << verbose.screen;

    TerminalRun quiet = on_terminal(with_flag(speak, "-q"));
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.screen, "");
}

// Where only errors show (-q, or a terminal without -v), a failure is one
// line: the command's, which carries the library's message.
TEST_F(VeltoCommand, TellsAFailureOnceWhereOnlyErrorsShow) {
    write_file(path("broken.onnx"), "not a model");
    const std::vector<std::string> load{"Hi", "-m",           path("broken.onnx"), "-c", ECHO_VOICE + ".json",
                                        "-o", path("out.wav")};
    const std::string line = "velto: cannot load the voice " + path("broken.onnx") + ": ONNX Runtime: ";
    ProgramRun quiet = velto(with_flag(load, "-q"));
    EXPECT_EQ(quiet.status, EXIT_FAILED);
    EXPECT_TRUE(quiet.err.starts_with(line)) << quiet.err;
    EXPECT_EQ(std::count(quiet.err.begin(), quiet.err.end(), '\n'), 1) << quiet.err;
    TerminalRun terminal = on_terminal(load);
    EXPECT_EQ(terminal.status, EXIT_FAILED);
    EXPECT_TRUE(terminal.screen.starts_with(line)) << terminal.screen;
    EXPECT_EQ(std::count(terminal.screen.begin(), terminal.screen.end(), '\n'), 1) << terminal.screen;
}

TEST_F(VeltoCommand, SpeaksWithTheBundledVoiceByDefault) {
#ifdef VELTO_BUNDLED_VOICE_BUILT
    ASSERT_TRUE(fs::exists(BUNDLED)) << BUNDLED;
#else
    GTEST_SKIP() << "the bundled voice is not built (VELTO_BUILD_VOICE is off)";
#endif
    ProgramRun run = velto({"Hello from velto.", "-o", path("hello.wav")});
    ASSERT_EQ(run.status, 0) << run.err;
    Wav wav = read_wav(path("hello.wav"));
    EXPECT_EQ(wav.rate, 22050);
    EXPECT_GT(wav.samples.size(), static_cast<size_t>(wav.rate) / 2) << "half a second at least";
    ProgramRun info = velto({"--info"});
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("sample rate: 22050 Hz\n"), std::string::npos) << info.out;
}

}  // namespace
