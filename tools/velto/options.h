// The velto command line: what the user asked for, parsed without touching
// the library or any file, so that every rule can be tested on its own.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velto_cli {

enum class command_mode { speak, phonemes, info, batch, help, version };

struct command_options {
    command_mode mode = command_mode::speak;
    std::string text;              // the text arguments joined by single spaces
    bool text_from_stdin = false;  // "-" or "-f -"
    std::string text_file;         // -f FILE
    std::string output;            // -o FILE
    std::string format;            // --format NAME: wav, flac, ogg, opus, mp3, pcm; empty: from -o's extension
    bool raw = false;              // --raw: PCM to standard output
    std::string model;             // -m, empty: the bundled voice
    std::string config;            // -c, empty: the model path + ".json"
    std::string espeak_data;       // empty: espeak-ng's default
    std::string batch_file;        // --batch FILE ("-" for standard input)
    std::optional<float> speed;    // rate factor: 2 speaks twice as fast
    std::optional<float> noise;    // noise scale
    std::optional<float> noise_w;  // noise width
    std::optional<int> speaker;
    bool ssml = false;           // --ssml: the text is an SSML document
    std::string lexicon;         // --lexicon FILE: the voice's pronunciations
    std::string words_file;      // --words FILE: each word's place, JSON lines
    std::string subtitles_file;  // --subtitles FILE: WebVTT, a cue per sentence
    bool play = false;           // --play, or neither -o nor --raw: speak aloud
    bool quiet = false;          // -q: nothing but errors
    bool verbose = false;        // -v: the library's lines even on a terminal
    std::optional<int> threads;  // --threads N for each voice's session
    bool exact_session = false;  // --exact-session: the library's exact session options
    std::optional<int> jobs;     // --jobs N worker processes for --batch
};

struct parse_result {
    command_options options;
    std::string error;  // empty when the command line is usable
    bool ok() const { return error.empty(); }
};

// Parses the arguments after the program name. Options and text may come in
// any order; "--" ends the options; "--name=value" equals "--name value".
// Without any text given, the text comes from standard input when that is
// not a terminal.
parse_result parse_options(std::span<const char *const> args, bool stdin_is_terminal = true);

// The text of --help.
std::string usage_text();

}  // namespace velto_cli
