/*
 * Turns the command line into a set of options, or into one message saying what is wrong with it.
 * A table describes each option's names, whether it takes a value and the modes that accept it.
 * The parser first walks the arguments, looking each option up, storing its value and collecting
 * the other words. Only then, with everything seen, does it settle the mode, check the
 * combinations, choose the source of the text and pick the default output. The first problem stops
 * the work and is the one returned.
 */
#include "options.h"

#include <array>
#include <charconv>
#include <climits>
#include <cmath>
#include <string_view>

#include "audio_format.h"

namespace velto_cli {

namespace {

// The values index the parser's seen_ and seen_as_ arrays, which are as long as SPECS. So they
// must run from 0 without gaps, and each needs exactly one row in SPECS; an id without a row would
// make the arrays too short.
enum class option_id {
    output,
    format,
    file,
    model,
    config,
    speed,
    noise,
    noise_w,
    speaker,
    ssml,
    words,
    subtitles,
    lexicon,
    espeak_data,
    raw,
    play,
    quiet,
    verbose,
    threads,
    exact_session,
    jobs,
    phonemes,
    info,
    batch,
    help,
    version
};

// Gives each mode its own bit, so a set of modes is an OR of them and membership is one AND. A
// mode's value must stay below the number of bits in unsigned.
constexpr unsigned in_mode(command_mode m) { return 1u << static_cast<unsigned>(m); }
constexpr unsigned SPEAK = in_mode(command_mode::speak);
constexpr unsigned PHONEMES = in_mode(command_mode::phonemes);
constexpr unsigned INFO = in_mode(command_mode::info);
constexpr unsigned BATCH = in_mode(command_mode::batch);
// With every bit set, the mode check in finish() never refuses the option. The mode options
// themselves use it, as their conflicts get their own message.
constexpr unsigned ANY = ~0u;

// One row of the table. long_name is held without its dashes, and a short_name of 0 means there is
// no short form.
struct option_spec {
    option_id id;
    std::string_view long_name;
    char short_name;
    bool takes_value;
    unsigned modes;  // the modes in which the option means something
};

// Rows are found by name, so their order is free. The mode sets follow what the modes use:
// --phonemes does not start the engine, so --threads and --exact-session leave it out, while
// --info does start it and accepts both.
constexpr std::array SPECS{
    option_spec{option_id::output, "output", 'o', true, SPEAK},
    option_spec{option_id::format, "format", 0, true, SPEAK},
    option_spec{option_id::file, "file", 'f', true, SPEAK | PHONEMES},
    option_spec{option_id::model, "model", 'm', true, SPEAK | PHONEMES | INFO | BATCH},
    option_spec{option_id::config, "config", 'c', true, SPEAK | PHONEMES | INFO | BATCH},
    option_spec{option_id::speed, "speed", 0, true, SPEAK | BATCH},
    option_spec{option_id::noise, "noise", 0, true, SPEAK | BATCH},
    option_spec{option_id::noise_w, "noise-w", 0, true, SPEAK | BATCH},
    option_spec{option_id::speaker, "speaker", 's', true, SPEAK | BATCH},
    option_spec{option_id::ssml, "ssml", 0, false, SPEAK},
    option_spec{option_id::words, "words", 0, true, SPEAK},
    option_spec{option_id::subtitles, "subtitles", 0, true, SPEAK},
    option_spec{option_id::lexicon, "lexicon", 0, true, SPEAK | BATCH},
    option_spec{option_id::espeak_data, "espeak-data", 0, true, SPEAK | PHONEMES | INFO | BATCH},
    option_spec{option_id::raw, "raw", 0, false, SPEAK},
    option_spec{option_id::play, "play", 0, false, SPEAK},
    option_spec{option_id::quiet, "quiet", 'q', false, SPEAK | PHONEMES | INFO | BATCH},
    option_spec{option_id::verbose, "verbose", 'v', false, SPEAK | PHONEMES | INFO | BATCH},
    option_spec{option_id::threads, "threads", 0, true, SPEAK | INFO | BATCH},
    option_spec{option_id::exact_session, "exact-session", 0, false, SPEAK | INFO | BATCH},
    option_spec{option_id::jobs, "jobs", 'j', true, BATCH},
    option_spec{option_id::phonemes, "phonemes", 0, false, ANY},
    option_spec{option_id::info, "info", 0, false, ANY},
    option_spec{option_id::batch, "batch", 0, true, ANY},
    option_spec{option_id::help, "help", 'h', false, ANY},
    option_spec{option_id::version, "version", 'V', false, ANY},
};

// Only the whole name matches, so "--out" does not stand for "--output". The pointer leads into
// SPECS, which lives as long as the program, so the parser may keep it.
const option_spec *find_long(std::string_view name) {
    for (const option_spec &s : SPECS) {
        if (s.long_name == name) {
            return &s;
        }
    }
    return nullptr;
}

// Rows without a short form hold 0 and are passed over, so 0 can never match as a letter.
const option_spec *find_short(char c) {
    for (const option_spec &s : SPECS) {
        if (s.short_name != 0 && s.short_name == c) {
            return &s;
        }
    }
    return nullptr;
}

// How the user wrote an option, for messages: "-o" or "--output".
std::string spelled(const option_spec &s, bool as_short) {
    // The braces make a string of the two characters, "-o". With parentheses the '-' would be
    // taken as a count, giving 45 times the letter.
    return as_short ? std::string{'-', s.short_name} : "--" + std::string(s.long_name);
}

// Names a mode for the messages of finish() and take_text(). The default serves speaking, which
// has no flag of its own; help and version return before a message could need them.
std::string mode_flag(command_mode m) {
    switch (m) {
        case command_mode::phonemes:
            return "--phonemes";
        case command_mode::info:
            return "--info";
        case command_mode::batch:
            return "--batch";
        default:
            return "speaking";
    }
}

// Reads a finite number, above 0 or, with zero_allowed, from 0 up. The result goes to out only on
// success, so a refused value leaves it as it was.
bool parse_float(std::string_view text, bool zero_allowed, float &out) {
    float value = 0;
    const char *end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // ptr must reach the end, so "1.5x" is refused. from_chars takes "inf" and "nan" as numbers,
    // which is why isfinite is needed; "1e99" is out of a float's range and comes back as an
    // error.
    if (ec != std::errc{} || ptr != end || !std::isfinite(value) || !(value > 0 || (zero_allowed && value == 0))) {
        return false;
    }
    out = value == 0 ? 0.0f : value;  // -0 is 0
    return true;
}

// Reads a whole number from 0 to INT_MAX. "3.5" stops at the point and is refused, and
// "99999999999" is reported as out of range rather than wrapped. Zero passes here; an option that
// cannot take it checks for itself.
bool parse_count(std::string_view text, int &out) {
    int value = 0;
    const char *end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc{} || ptr != end || value < 0) {
        return false;
    }
    out = value;
    return true;
}

// Holds the state of one parse, so an object serves for a single run(). An error set in result_
// ends the loop, and later steps are skipped.
class option_parser {
public:
    explicit option_parser(bool stdin_is_terminal) : stdin_is_terminal_(stdin_is_terminal) {}

    // Options and text may be mixed in any order, since words are only collected here and judged
    // in finish(), when the mode is known.
    parse_result run(std::span<const char *const> args) {
        std::vector<std::string_view> words;
        bool options_ended = false;
        for (size_t i = 0; i < args.size() && result_.ok(); ++i) {
            std::string_view arg = args[i] != nullptr ? args[i] : "";
            // A lone "-" is too short to be an option and goes with the words, where take_text()
            // reads it as standard input. An empty argument is a word too.
            if (options_ended || arg.size() < 2 || arg[0] != '-') {
                words.push_back(arg);
                continue;
            }
            if (arg == "--") {
                options_ended = true;
                continue;
            }
            const option_spec *spec = nullptr;
            bool as_short = arg[1] != '-';
            std::optional<std::string_view> value;
            if (as_short) {
                spec = find_short(arg[1]);
                // A value may be attached to a short option: "-ox.wav" is option o with the value
                // "x.wav". Switches cannot be bundled this way, so "-qv" is unknown.
                if (spec != nullptr && arg.size() > 2) {
                    if (!spec->takes_value) {
                        spec = nullptr;  // "-hx" is no option of ours
                    } else {
                        value = arg.substr(2);
                    }
                }
            } else {
                std::string_view name = arg.substr(2);
                size_t eq = name.find('=');
                // Only the first '=' divides, so "--output=a=b.wav" names the file "a=b.wav".
                // "--output=" gives a value that is present but empty, which take() refuses.
                if (eq != std::string_view::npos) {
                    value = name.substr(eq + 1);
                    name = name.substr(0, eq);
                }
                spec = find_long(name);
            }
            if (spec == nullptr) {
                fail("unknown option '" + std::string(arg) + "' (text that starts with '-' goes after '--')");
                break;
            }
            // Only the long form gets here, as in "--raw=1"; a short switch with something
            // attached was already turned into an unknown option.
            if (!spec->takes_value && value) {
                fail("option '" + spelled(*spec, as_short) + "' takes no value");
                break;
            }
            // The next argument is taken as the value even if it starts with '-', which is what
            // lets "-f -" and "-o -" work. Moving i on keeps it from being read again as a word or
            // an option.
            if (spec->takes_value && !value) {
                if (i + 1 >= args.size() || args[i + 1] == nullptr) {
                    fail("option '" + spelled(*spec, as_short) + "' needs a value");
                    break;
                }
                value = args[++i];
            }
            take(*spec, as_short, value.value_or(""));
        }
        // The combinations are checked only once every argument has been accepted, so finish() can
        // rely on each stored value.
        if (result_.ok()) {
            finish(words);
        }
        return result_;
    }

private:
    // Keeps the first message and drops later ones.
    void fail(std::string message) {
        if (result_.ok()) {
            result_.error = std::move(message);
        }
    }

    // Records one option and stores its value. The loop in run() has already made sure that an
    // option that needs a value has one, and that a switch has none.
    void take(const option_spec &spec, bool as_short, std::string_view value) {
        const std::string name = spelled(spec, as_short);
        auto &seen = seen_[static_cast<size_t>(spec.id)];
        // Looked up by id and not by spelling, so "-o a.wav --output b.wav" counts as twice.
        // Repeated switches such as "-q -q" are refused as well.
        if (seen) {
            fail("option '" + name + "' given twice");
            return;
        }
        seen = &spec;
        // Kept so that messages from finish() can name the option as the user wrote it.
        seen_as_[static_cast<size_t>(spec.id)] = name;
        // Catches both "--model=" and an empty argument after "--model".
        if (spec.takes_value && value.empty()) {
            fail("option '" + name + "' needs a value");
            return;
        }
        command_options &o = result_.options;
        float number = 0;
        switch (spec.id) {
            case option_id::output:
                o.output = value;
                break;
            case option_id::format:
                // Refused here with the list of known names, so a bad format is an error of the
                // command line and not of the later writing.
                if (!format_named(value)) {
                    fail("--format " + std::string(value) + ": velto writes " + std::string(format_names()));
                    return;
                }
                o.format = std::string(value);
                break;
            case option_id::file:
                // "-f -" leaves text_file empty and asks for standard input; has(option_id::file)
                // still holds, so take_text() counts it as a source.
                if (value == "-") {
                    o.text_from_stdin = true;
                } else {
                    o.text_file = value;
                }
                break;
            case option_id::model:
                o.model = value;
                break;
            case option_id::config:
                o.config = value;
                break;
            case option_id::espeak_data:
                o.espeak_data = value;
                break;
            case option_id::lexicon:
                o.lexicon = value;
                break;
            case option_id::words:
                o.words_file = value;
                break;
            case option_id::subtitles:
                o.subtitles_file = value;
                break;
            case option_id::batch:
                o.batch_file = value;
                break;
            case option_id::speed:
                // Zero is refused for the speed but accepted for the two noise values below, where
                // it means no noise.
                if (!parse_float(value, false, number)) {
                    fail(name + " needs a number greater than 0, not '" + std::string(value) + "'");
                    return;
                }
                o.speed = number;
                break;
            case option_id::noise:
            case option_id::noise_w:
                if (!parse_float(value, true, number)) {
                    fail(name + " needs a number of 0 or more, not '" + std::string(value) + "'");
                    return;
                }
                (spec.id == option_id::noise ? o.noise : o.noise_w) = number;
                break;
            case option_id::threads:
            case option_id::jobs: {
                int count = 0;
                // Threads may be 0, but jobs must be at least 1, and the message names the lower
                // bound that applies.
                if (!parse_count(value, count) || (spec.id == option_id::jobs && count == 0)) {
                    fail(name + " needs a whole number of " + (spec.id == option_id::jobs ? "1" : "0") +
                         " or more, not '" + std::string(value) + "'");
                    return;
                }
                (spec.id == option_id::jobs ? o.jobs : o.threads) = count;
                break;
            }
            case option_id::speaker: {
                int id = 0;
                if (!parse_count(value, id)) {
                    fail(name + " needs a whole number of 0 or more, not '" + std::string(value) + "'");
                    return;
                }
                o.speaker = id;
                break;
            }
            case option_id::raw:
                o.raw = true;
                break;
            case option_id::ssml:
                o.ssml = true;
                break;
            case option_id::play:
                o.play = true;
                break;
            case option_id::quiet:
                o.quiet = true;
                break;
            case option_id::verbose:
                o.verbose = true;
                break;
            case option_id::exact_session:
                o.exact_session = true;
                break;
            // Nothing to store: being marked as seen is enough, and finish() works the mode out
            // from that.
            case option_id::phonemes:
            case option_id::info:
            case option_id::help:
            case option_id::version:
                break;
        }
    }

    bool has(option_id id) const { return seen_[static_cast<size_t>(id)] != nullptr; }

    // The order matters: help and version win before any combination is judged, then the mode is
    // settled, since the checks after it and take_text() depend on it. "--help --raw --play"
    // therefore shows the help, though an unknown option has already failed in run().
    void finish(const std::vector<std::string_view> &words) {
        command_options &o = result_.options;
        if (has(option_id::help)) {
            o.mode = command_mode::help;
            return;
        }
        if (has(option_id::version)) {
            o.mode = command_mode::version;
            return;
        }
        std::vector<std::string> modes;
        // Walks the modes in this fixed order, not the user's, so "--batch x --info" is reported
        // as "--info and --batch". With none given, o.mode keeps its initial value.
        for (option_id id : {option_id::phonemes, option_id::info, option_id::batch}) {
            if (has(id)) {
                modes.push_back(seen_as_[static_cast<size_t>(id)]);
                o.mode = id == option_id::phonemes ? command_mode::phonemes
                         : id == option_id::info   ? command_mode::info
                                                   : command_mode::batch;
            }
        }
        if (modes.size() > 1) {
            fail(modes[0] + " and " + modes[1] + " cannot be combined");
            return;
        }
        // Goes through the options in the order of option_id and names the first that does not
        // fit: "--info --speed 2" fails because the row of speed lacks the INFO bit.
        for (const option_spec *spec : seen_) {
            if (spec != nullptr && (spec->modes & in_mode(o.mode)) == 0) {
                fail("option '" + seen_as_[static_cast<size_t>(spec->id)] + "' has no use with " + mode_flag(o.mode));
                return;
            }
        }
        // A configuration describes one model, so it needs that model named wherever the model is
        // run. Printing phonemes works from the configuration alone.
        if (has(option_id::config) && !has(option_id::model) && o.mode != command_mode::phonemes) {
            fail("option '" + seen_as_[static_cast<size_t>(option_id::config)] + "' needs -m MODEL as well");
            return;
        }
        if (o.quiet && o.verbose) {
            fail(seen_as_[static_cast<size_t>(option_id::quiet)] + " and " +
                 seen_as_[static_cast<size_t>(option_id::verbose)] + " cannot be combined");
            return;
        }
        take_text(words);
        if (!result_.ok()) {
            return;
        }
        if (o.mode == command_mode::speak) {
            // Counts the outputs asked for: none means playing aloud, one is taken, more are
            // refused. The --format check comes first, so "--format mp3 --play" is told about the
            // missing -o.
            int outputs = (o.raw ? 1 : 0) + (has(option_id::output) ? 1 : 0) + (o.play ? 1 : 0);
            if (has(option_id::format) && !has(option_id::output)) {
                fail("--format needs -o FILE (- for standard output)");
            } else if (outputs > 1) {
                fail(o.play ? std::string("--play cannot be combined with -o or --raw")
                            : std::string("-o and --raw cannot be combined"));
            } else if (outputs == 0) {
                o.play = true;  // like espeak-ng: no output named, so speak aloud
            }
        }
    }

    // Text may come from words, from "-" or from -f, and just one of them may be used. Words are
    // joined with single spaces, so the arguments hello and world become "hello world".
    void take_text(const std::vector<std::string_view> &words) {
        command_options &o = result_.options;
        bool dash = false;
        for (std::string_view w : words) {
            if (w == "-") {
                dash = true;
            } else {
                if (!o.text.empty()) {
                    o.text += ' ';
                }
                o.text += w;
            }
        }
        // A "-" is itself among the words, so it is taken off the count: "-" alone is 1 > 1, no
        // words, while "hi -" is 2 > 1, which makes two sources and is refused. Counting words
        // instead of testing o.text lets an empty argument count as given text.
        bool words_given = words.size() > (dash ? 1u : 0u);
        int sources = (words_given ? 1 : 0) + (dash ? 1 : 0) + (has(option_id::file) ? 1 : 0);
        bool wants_text = o.mode == command_mode::speak || o.mode == command_mode::phonemes;
        // Info and batch take no text here, so any source is an error, and having none is fine
        // even at a terminal.
        if (!wants_text) {
            if (sources > 0) {
                fail("text has no use with " + mode_flag(o.mode));
            }
            return;
        }
        if (sources > 1) {
            fail("give the text one way: as arguments, with -f FILE, or - for standard input");
        } else if (sources == 0 && stdin_is_terminal_) {
            // Reading on would leave the command waiting silently for typing, so a terminal has to
            // be asked for with "-".
            fail("no text given; pass it as arguments, with -f FILE, or - to read standard input");
        } else if (sources == 0) {
            // Input from a pipe or a file is read as if "-" had been given.
            dash = true;
        }
        if (dash) {
            o.text_from_stdin = true;
        }
    }

    bool stdin_is_terminal_;
    parse_result result_;
    // Indexed by option_id; null means the option was not given. The pointers lead into SPECS.
    std::array<const option_spec *, SPECS.size()> seen_{};
    // The spelling the user chose, at the same index; empty while the option has not been given.
    std::array<std::string, SPECS.size()> seen_as_{};
};

}  // namespace

// args must start after the program's name, since the parser treats its first element as an option
// or as text. The caller tells whether standard input is a terminal, so parsing itself does no
// input or output.
parse_result parse_options(std::span<const char *const> args, bool stdin_is_terminal) {
    return option_parser(stdin_is_terminal).run(args);
}

std::string usage_text() {
    // Printed as it stands, line breaks and spacing included. Nothing ties it to SPECS or to the
    // checks in the parser, so a changed option, default or rule has to be changed here by hand.
    // The raw literal ends at the first closing parenthesis followed by a double quote, so the
    // text must not contain that pair.
    return R"(Usage: velto [options] TEXT...                speak aloud through aplay, pw-play or paplay
       velto [options] TEXT... -o FILE.wav      (-o - writes the WAV to standard output)
       velto [options] -f FILE -o FILE.wav      (text from a file; -f - or - reads standard input,
                                                 as does no text at all when standard input is a pipe)
       velto [options] TEXT... --raw | aplay -r 22050 -f S16_LE
       velto --phonemes [-m MODEL | -c CONFIG] TEXT...
       velto --info [-m MODEL [-c CONFIG]]
       velto --batch FILE.jsonl [--jobs N] [options]
       velto serve [options]                    (a speech service: OpenAI-compatible HTTP, Wyoming;
                                                 see velto serve --help)

Speaks UTF-8 text offline. Long texts are spoken sentence by sentence and
joined into one WAV file, with short pauses between sentences and longer ones
between paragraphs (blank lines). A text or batch file is read up to 64 MiB.

Text and output:
  -o, --output FILE     write a 16-bit mono WAV file (- for standard output); an
                        existing file is replaced only once the new one is whole;
                        FILE.flac, .ogg (Vorbis), .opus (48 kHz) and .mp3 are encoded
      --format NAME     the format of -o whatever its name: wav, pcm, flac, ogg, opus, mp3
  -f, --file FILE       read the text from FILE (- for standard input)
      --ssml            the text is an SSML document (<speak>...</speak>): breaks,
                        prosody, say-as, sub, phoneme, voice and lang are obeyed
      --words FILE      write each word's place in the text (bytes) and in the audio
                        (seconds) to FILE, one JSON object a line
      --subtitles FILE  write WebVTT subtitles to FILE (.vtt), one cue per sentence
      --raw             stream 16-bit little-endian mono PCM to standard output,
                        piece by piece, at the voice's sample rate
      --play            speak aloud (the default without -o and --raw)
Voice:
  -m, --model FILE      ONNX voice model (default: the bundled voice)
  -c, --config FILE     its JSON configuration (default: FILE.json beside the model)
      --speed X         speak X times as fast as the voice's normal pace
      --noise X         noise scale (default: the voice's; 0: no noise)
      --noise-w X       noise width (default: the voice's; 0: no noise)
  -s, --speaker N       speaker of a multi-speaker voice, from 0 (not the speed)
      --lexicon FILE    say the words in FILE (one "word IPA" per line) as written there
      --espeak-data DIR espeak-ng's data directory (default: espeak-ng's own)
      --threads N       threads of one model run (default: 4, or the usable CPUs if fewer)
      --exact-session   run the model with the library's exact options, up to
                        half as fast (default: its fast profile; same audio)
Messages:
  -q, --quiet           print nothing but errors
  -v, --verbose         print the library's progress lines even on a terminal
                        (there the progress bar shows instead)
Other modes:
      --phonemes        print the IPA code points and model ids of the text
      --info            print the voice's sample rate, speakers and phoneme count
      --batch FILE      speak every line {"text": "...", "output": "x.wav"} of a
                        JSON Lines file (- for standard input); failed lines are
                        reported and the rest go on
  -j, --jobs N          at most N batch worker processes, one thread each
                        (default: the CPUs this process may use); no more
                        than there are lines, nor than those CPUs
  -h, --help            show this text
  -V, --version         show the version

Exit status: 0 on success, 1 when speaking, reading or writing failed (in batch
mode: when any line failed), 2 for a bad command line.
)";
}

}  // namespace velto_cli
