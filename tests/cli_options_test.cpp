// The velto command line: what is accepted, what each option sets, and the
// message for each kind of mistake.
#include <gtest/gtest.h>

#include <vector>

#include "options.h"

namespace {

using velto_cli::command_mode;
using velto_cli::command_options;
using velto_cli::parse_options;

// Stands in for a run from a terminal unless told otherwise. The flag matters only when no text
// source is named: with false, the row no_text_reads_a_piped_stdin expects text_from_stdin, while
// the rejected row "nothing" keeps true and expects the "no text given" message.
velto_cli::parse_result parse(const std::vector<const char *> &args, bool stdin_is_terminal = true) {
    return parse_options(args, stdin_is_terminal);
}

// One row of the accepted table. The terminal flag comes last and has a default, so a row can
// leave it out; a new field has to go after the existing ones or every row's braces shift.
struct Accepted {
    // Becomes the last part of the test's name, so it must be unique within the table and hold
    // only letters, digits and underscores.
    const char *name;
    std::vector<const char *> args;
    // Built from a default command_options plus the row's changes, so a compared field that the
    // row does not mention must come out of the parser at its default.
    command_options expected;
    bool stdin_is_terminal = true;
};

// Sets nothing but the text and the output. In particular play stays at its default, so a row that
// speaks without naming an output has to switch it on itself, as no_output_speaks_aloud does.
command_options speak(std::string text, std::string output) {
    command_options o;
    o.text = std::move(text);
    o.output = std::move(output);
    return o;
}

// Lets a row adjust a few fields inside a single expression: the options come in by value, the
// copy is changed and handed back. The parameter is a plain function pointer, so the lambdas
// passed here cannot capture anything; the values must be written out in their bodies.
command_options with(command_options o, void (*change)(command_options &)) {
    change(o);
    return o;
}

class AcceptedCommandLine : public testing::TestWithParam<Accepted> {};

TEST_P(AcceptedCommandLine, SetsExactlyWhatWasAsked) {
    velto_cli::parse_result r = parse(GetParam().args, GetParam().stdin_is_terminal);
    // A failed parse ends the test here and prints the parser's message, instead of a list of
    // field differences that would hide the cause.
    ASSERT_TRUE(r.ok()) << r.error;
    const command_options &got = r.options;
    const command_options &want = GetParam().expected;
    // From here on the checks are EXPECT, so a single run reports each of these fields that
    // differs, not just the first.
    EXPECT_EQ(got.mode, want.mode);
    EXPECT_EQ(got.text, want.text);
    EXPECT_EQ(got.text_from_stdin, want.text_from_stdin);
    EXPECT_EQ(got.text_file, want.text_file);
    EXPECT_EQ(got.output, want.output);
    EXPECT_EQ(got.raw, want.raw);
    EXPECT_EQ(got.model, want.model);
    EXPECT_EQ(got.config, want.config);
    EXPECT_EQ(got.espeak_data, want.espeak_data);
    EXPECT_EQ(got.batch_file, want.batch_file);
    // The numbers are compared exactly, without a tolerance. The parser's result for "2e-1"
    // therefore has to equal the literal 0.2f, and "0.8" has to equal 0.8f.
    EXPECT_EQ(got.speed, want.speed);
    EXPECT_EQ(got.noise, want.noise);
    EXPECT_EQ(got.noise_w, want.noise_w);
    EXPECT_EQ(got.speaker, want.speaker);
    EXPECT_EQ(got.play, want.play);
    EXPECT_EQ(got.quiet, want.quiet);
    EXPECT_EQ(got.verbose, want.verbose);
    EXPECT_EQ(got.threads, want.threads);
    EXPECT_EQ(got.exact_session, want.exact_session);
    EXPECT_EQ(got.jobs, want.jobs);
}

// Turns each row into a test of its own, named by the lambda at the end, for example
// Table/AcceptedCommandLine.SetsExactlyWhatWasAsked/play. The first rows fix the spelling rules:
// separate words are joined by one space, a value may follow as the next argument, after '=' or
// directly behind a short option ("-oa.wav"), and after "--" everything is text, so "--raw" there
// becomes part of the sentence and leaves raw alone.
INSTANTIATE_TEST_SUITE_P(
    Table, AcceptedCommandLine,
    testing::Values(
        Accepted{"words_join_with_spaces", {"Hello", "there.", "-o", "a.wav"}, speak("Hello there.", "a.wav")},
        Accepted{"options_before_text", {"--output=a.wav", "Hi"}, speak("Hi", "a.wav")},
        Accepted{"attached_short_value", {"-oa.wav", "Hi"}, speak("Hi", "a.wav")},
        Accepted{"double_dash_ends_options",
                 {"-o", "a.wav", "--", "-5", "degrees", "--raw"},
                 speak("-5 degrees --raw", "a.wav")},
        Accepted{"dash_reads_stdin",
                 {"-", "-o", "a.wav"},
                 with(speak("", "a.wav"), [](command_options &o) { o.text_from_stdin = true; })},
        Accepted{"file_dash_reads_stdin",
                 {"-f", "-", "--raw"},
                 with(command_options{},
                      [](command_options &o) {
                          // The "-" given to -f is not kept as a file name: text_file must stay at
                          // its default, and only this flag records where the text comes from.
                          o.text_from_stdin = true;
                          o.raw = true;
                      })},
        Accepted{"ssml_and_lexicon",
                 {"--ssml", "<speak>Hi</speak>", "--lexicon", "words.txt", "-o", "a.wav"},
                 with(speak("<speak>Hi</speak>", "a.wav"),
                      [](command_options &o) {
                          o.ssml = true;
                          o.lexicon = "words.txt";
                      })},
        Accepted{"text_file",
                 {"--file", "in.txt", "-o", "a.wav"},
                 with(speak("", "a.wav"), [](command_options &o) { o.text_file = "in.txt"; })},
        Accepted{"every_voice_option",
                 {"--raw", "Hi", "--speed", "1.5", "--noise=0.25", "--noise-w", "0.8", "--speaker", "2", "-m", "v.onnx",
                  "-c", "v.json", "--espeak-data", "/d"},
                 with(speak("Hi", ""),
                      [](command_options &o) {
                          // With --raw there is an output, so play keeps its default, unlike the
                          // row with "Hi" alone. The row mixes values after a space and after '='
                          // to show that both forms reach the same kind of field.
                          o.raw = true;
                          o.speed = 1.5f;
                          o.noise = 0.25f;
                          o.noise_w = 0.8f;
                          o.speaker = 2;
                          // Named together with -c on purpose for speaking: a config without a
                          // model is refused there, as the row config_without_model shows.
                          o.model = "v.onnx";
                          o.config = "v.json";
                          o.espeak_data = "/d";
                      })},
        Accepted{"exponent_number",
                 {"--speed", "2e-1", "x", "--raw"},
                 with(speak("x", ""),
                      [](command_options &o) {
                          o.raw = true;
                          // Scientific notation counts as a number: 2e-1 is 0.2, which is still
                          // greater than 0 and so within the range of --speed.
                          o.speed = 0.2f;
                      })},
        Accepted{"no_output_speaks_aloud", {"Hi"}, with(speak("Hi", ""), [](command_options &o) { o.play = true; })},
        Accepted{"play", {"--play", "Hi"}, with(speak("Hi", ""), [](command_options &o) { o.play = true; })},
        Accepted{"output_to_stdout", {"-o", "-", "Hi"}, speak("Hi", "-")},
        Accepted{"no_text_reads_a_piped_stdin",
                 {"-o", "a.wav"},
                 with(speak("", "a.wav"), [](command_options &o) { o.text_from_stdin = true; }),
                 false},
        Accepted{"zero_noise_is_no_noise",
                 {"--raw", "x", "--noise", "0", "--noise-w=0"},
                 with(speak("x", ""),
                      [](command_options &o) {
                          o.raw = true;
                          // Zero is inside the range of both noise options, which take 0 or more,
                          // whereas --speed demands more than 0. The value must arrive as a real
                          // zero and not be treated as if the option were absent.
                          o.noise = 0.0f;
                          o.noise_w = 0.0f;
                      })},
        Accepted{"quiet_and_threads",
                 {"-q", "--threads", "1", "x", "-o", "a.wav"},
                 with(speak("x", "a.wav"),
                      [](command_options &o) {
                          o.quiet = true;
                          // The lower bound for --threads is 0, while --jobs starts at 1; the two
                          // messages in the rejected table differ in just that number.
                          o.threads = 1;
                      })},
        Accepted{"verbose",
                 {"--verbose", "--info"},
                 with(command_options{},
                      [](command_options &o) {
                          // A mode that speaks nothing needs no text, so its absence is no error
                          // here even though standard input counts as a terminal.
                          o.mode = command_mode::info;
                          o.verbose = true;
                      })},
        Accepted{"batch_jobs",
                 {"--batch", "j.jsonl", "--jobs", "4", "--threads=2", "--exact-session"},
                 with(command_options{},
                      [](command_options &o) {
                          // The option picks the mode and carries the file name in one step.
                          // --jobs belongs to this mode; the rejected table refuses -j when
                          // speaking.
                          o.mode = command_mode::batch;
                          o.batch_file = "j.jsonl";
                          o.jobs = 4;
                          o.threads = 2;
                          o.exact_session = true;
                      })},
        Accepted{"phonemes",
                 {"--phonemes", "Hi", "there"},
                 with(speak("Hi there", ""), [](command_options &o) { o.mode = command_mode::phonemes; })},
        Accepted{"phonemes_config_alone",
                 {"--phonemes", "-c", "v.json", "Hi"},
                 with(speak("Hi", ""),
                      [](command_options &o) {
                          // Here -c is accepted without -m, unlike in speaking, where the same
                          // pair of arguments without a model is an error. Nothing is spoken
                          // either, so play stays at its default although no output is named.
                          o.mode = command_mode::phonemes;
                          o.config = "v.json";
                      })},
        Accepted{"info_bundled",
                 {"--info"},
                 with(command_options{}, [](command_options &o) { o.mode = command_mode::info; })},
        Accepted{"info_model",
                 {"--info", "-m", "v.onnx"},
                 with(command_options{},
                      [](command_options &o) {
                          // -m is one of the options that keep a use with --info; -o and plain
                          // text are refused in that mode.
                          o.mode = command_mode::info;
                          o.model = "v.onnx";
                      })},
        Accepted{"batch",
                 {"--batch", "jobs.jsonl", "--speed", "2"},
                 with(command_options{},
                      [](command_options &o) {
                          // Voice settings such as --speed remain valid in a batch, but --raw does
                          // not, as the row raw_with_batch shows.
                          o.mode = command_mode::batch;
                          o.batch_file = "jobs.jsonl";
                          o.speed = 2.0f;
                      })},
        Accepted{"help_wins",
                 {"--raw", "--help", "Hi"},
                 with(command_options{},
                      [](command_options &o) {
                          // The arguments around --help fare differently: --raw before it is still
                          // recorded, while the "Hi" after it must not appear in text. No
                          // complaint about the rest of the command line may replace the help.
                          o.mode = command_mode::help;
                          o.raw = true;
                      })},
        Accepted{
            "version", {"-V"}, with(command_options{}, [](command_options &o) { o.mode = command_mode::version; })}),
    [](const testing::TestParamInfo<Accepted> &case_info) { return case_info.param.name; });

// One row of the rejected table. It has no terminal flag, so these command lines are all parsed as
// if typed at a terminal.
struct Rejected {
    const char *name;
    std::vector<const char *> args;
    const char *error;  // the whole message
};

// A separate fixture is needed because a parameterized suite has one parameter type, and these
// rows carry a message instead of options.
class RejectedCommandLine : public testing::TestWithParam<Rejected> {};

TEST_P(RejectedCommandLine, SaysWhatIsWrong) {
    velto_cli::parse_result r = parse(GetParam().args);
    // EXPECT rather than ASSERT, so the message is still compared, and shown, when a command line
    // is accepted by mistake.
    EXPECT_FALSE(r.ok());
    // The text must match in full, so rewording a message in the parser means changing its rows
    // here too.
    EXPECT_EQ(r.error, GetParam().error);
}

// Messages quote the option as it was typed: -o followed by --output counts as one option given
// twice, and the second spelling is the one named. A value may begin with a dash, so "--speed -1"
// fails on its range and not as an unknown option. Numbers must be used up to the last character
// ("1.5x" fails), be finite, and fit: 99999999999 is beyond a 32-bit int, whose largest value is
// 2147483647.
INSTANTIATE_TEST_SUITE_P(
    Table, RejectedCommandLine,
    testing::Values(
        Rejected{"nothing", {}, "no text given; pass it as arguments, with -f FILE, or - to read standard input"},
        Rejected{"play_and_raw", {"Hi", "--play", "--raw"}, "--play cannot be combined with -o or --raw"},
        Rejected{"play_and_output", {"Hi", "--play", "-o", "a.wav"}, "--play cannot be combined with -o or --raw"},
        Rejected{"quiet_and_verbose", {"Hi", "-q", "-v"}, "-q and -v cannot be combined"},
        Rejected{"jobs_zero", {"--batch", "j", "--jobs", "0"}, "--jobs needs a whole number of 1 or more, not '0'"},
        Rejected{
            "threads_word", {"Hi", "--threads", "many"}, "--threads needs a whole number of 0 or more, not 'many'"},
        Rejected{"jobs_when_speaking", {"Hi", "-j", "2"}, "option '-j' has no use with speaking"},
        Rejected{"output_and_raw", {"Hi", "-o", "a.wav", "--raw"}, "-o and --raw cannot be combined"},
        Rejected{
            "unknown_long", {"Hi", "--loud"}, "unknown option '--loud' (text that starts with '-' goes after '--')"},
        Rejected{"text_with_leading_dash",
                 {"-5 degrees", "-o", "a.wav"},
                 "unknown option '-5 degrees' (text that starts with '-' goes after '--')"},
        Rejected{"flag_with_letters", {"-hx"}, "unknown option '-hx' (text that starts with '-' goes after '--')"},
        Rejected{"missing_value", {"Hi", "-o"}, "option '-o' needs a value"},
        Rejected{"empty_value", {"Hi", "--output="}, "option '--output' needs a value"},
        Rejected{"repeated", {"Hi", "-o", "a.wav", "--output", "b.wav"}, "option '--output' given twice"},
        Rejected{"flag_with_value", {"Hi", "--raw=yes"}, "option '--raw' takes no value"},
        Rejected{"speed_word", {"Hi", "--raw", "--speed", "fast"}, "--speed needs a number greater than 0, not 'fast'"},
        Rejected{"speed_negative", {"Hi", "--raw", "--speed", "-1"}, "--speed needs a number greater than 0, not '-1'"},
        Rejected{
            "speed_trailing", {"Hi", "--raw", "--speed", "1.5x"}, "--speed needs a number greater than 0, not '1.5x'"},
        Rejected{"speed_nan", {"Hi", "--raw", "--speed=nan"}, "--speed needs a number greater than 0, not 'nan'"},
        Rejected{"speed_infinite", {"Hi", "--raw", "--speed=inf"}, "--speed needs a number greater than 0, not 'inf'"},
        Rejected{
            "noise_negative", {"Hi", "--raw", "--noise", "-0.1"}, "--noise needs a number of 0 or more, not '-0.1'"},
        Rejected{"noise_w_nan", {"Hi", "--raw", "--noise-w=nan"}, "--noise-w needs a number of 0 or more, not 'nan'"},
        Rejected{"speaker_negative",
                 {"Hi", "--raw", "--speaker", "-1"},
                 "--speaker needs a whole number of 0 or more, not '-1'"},
        Rejected{"speaker_fraction", {"Hi", "--raw", "-s", "1.5"}, "-s needs a whole number of 0 or more, not '1.5'"},
        Rejected{"speaker_overflow",
                 {"Hi", "--raw", "--speaker", "99999999999"},
                 "--speaker needs a whole number of 0 or more, not '99999999999'"},
        Rejected{"words_and_file",
                 {"Hi", "-f", "in.txt", "-o", "a.wav"},
                 "give the text one way: as arguments, with -f FILE, or - for standard input"},
        Rejected{"words_and_dash",
                 {"-", "Hi", "-o", "a.wav"},
                 "give the text one way: as arguments, with -f FILE, or - for standard input"},
        Rejected{"text_with_info", {"--info", "Hi"}, "text has no use with --info"},
        Rejected{"output_with_info", {"--info", "-o", "a.wav"}, "option '-o' has no use with --info"},
        Rejected{
            "speed_with_phonemes", {"--phonemes", "--speed", "2", "Hi"}, "option '--speed' has no use with --phonemes"},
        Rejected{"raw_with_batch", {"--batch", "j.jsonl", "--raw"}, "option '--raw' has no use with --batch"},
        Rejected{"two_modes", {"--phonemes", "--info"}, "--phonemes and --info cannot be combined"},
        Rejected{"config_without_model", {"-c", "v.json", "Hi", "-o", "a.wav"}, "option '-c' needs -m MODEL as well"}),
    [](const testing::TestParamInfo<Rejected> &case_info) { return case_info.param.name; });

}  // namespace
