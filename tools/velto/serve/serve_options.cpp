/*
 * Turns the arguments of `velto serve` into a serve_options, or into one sentence naming the first
 * problem met. A fixed table pairs each flag's names with a function that checks the value and
 * stores it; small factories build most of those functions from a pointer to the member to fill.
 * The parser walks the arguments once, looks each up in the table, fetches a value from after '='
 * or from the next argument, and hands it to the flag's function. A rule that spans several
 * options is checked only after that walk, so their order on the command line does not matter.
 */
#include "serve_options.h"

#include <array>
#include <charconv>
#include <cmath>
#include <functional>
#include <string_view>

namespace velto_cli {

namespace {

// Stores text in out only if the whole of it is a number from low to high; otherwise out keeps its
// value. std::from_chars accepts no leading space or plus sign and ignores the locale.
template <typename T>
bool number_in(std::string_view text, T low, T high, T &out) {
    T value{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end check refuses "80x", where from_chars stops after 80. The range is tested as a
    // negated "inside", because a NaN fails both comparisons and so is refused too.
    if (ec != std::errc{} || end != text.data() + text.size() || !(value >= low && value <= high)) {
        return false;
    }
    out = value;
    return true;
}

using take_fn = std::function<std::string(serve_options &, std::string_view)>;

struct flag_spec {
    std::string_view long_name;
    char short_name;
    bool takes_value;
    // An empty string means the value was stored. Other text completes the sentence "option '--x'
    // needs ...", so it must read as a noun phrase.
    take_fn take;  // the problem with the value, or empty
};

take_fn port_of(int serve_options::*field) {
    return [field](serve_options &o, std::string_view v) -> std::string {
        return number_in(v, 0, 65535, o.*field) ? "" : "a port from 0 (any free one) to 65535";
    };
}

take_fn count_of(int serve_options::*field, int high) {
    // The lower bound is 1, so the 0 that serve_options uses for "choose by the machine" is
    // reachable only by leaving the flag out.
    return [field, high](serve_options &o, std::string_view v) -> std::string {
        return number_in(v, 1, high, o.*field) ? "" : "a whole number from 1 to " + std::to_string(high);
    };
}

take_fn seconds_of(double serve_options::*field) {
    return [field](serve_options &o, std::string_view v) -> std::string {
        return number_in(v, 0.1, 3600.0, o.*field) ? "" : "seconds from 0.1 to 3600";
    };
}

take_fn text_of(std::string serve_options::*field) {
    return [field](serve_options &o, std::string_view v) -> std::string {
        if (v.empty()) {
            return "a value that is not empty";
        }
        o.*field = std::string(v);
        return "";
    };
}

// For flags without a value: the parser passes an empty one, which is ignored. Repeating such a
// flag changes nothing.
take_fn set(bool serve_options::*field) {
    return [field](serve_options &o, std::string_view) -> std::string {
        o.*field = true;
        return "";
    };
}

// Built at the first call and then shared. The array size must equal the number of entries: a
// spare one would be a blank flag with an empty long name, which a bare "--" would match and whose
// empty take would throw when called.
const std::array<flag_spec, 18> &flags() {
    constexpr int MAX_WORKERS = 1024;
    constexpr int MAX_QUEUE = 65536;
    constexpr int MAX_THREADS = 256;
    constexpr size_t MAX_INPUT = 1 << 20;
    static const std::array<flag_spec, 18> all{
        flag_spec{"model", 'm', true,
                  [](serve_options &o, std::string_view v) -> std::string {
                      // Appends where the other flags overwrite, so -m a -m b keeps both in that
                      // order, while of two --host values the last stays.
                      o.models.emplace_back(v);
                      return v.empty() ? "a model file" : "";
                  }},
        flag_spec{"voices", 0, true, text_of(&serve_options::voices_dir)},
        flag_spec{"espeak-data", 0, true, text_of(&serve_options::espeak_data)},
        flag_spec{"host", 0, true, text_of(&serve_options::host)},
        flag_spec{"port", 'p', true, port_of(&serve_options::port)},
        flag_spec{"wyoming-port", 0, true, port_of(&serve_options::wyoming_port)},
        flag_spec{"token", 0, true, text_of(&serve_options::token)},
        flag_spec{"cors", 0, true, text_of(&serve_options::cors_origin)},
        flag_spec{"workers", 0, true, count_of(&serve_options::workers, MAX_WORKERS)},
        flag_spec{"queue", 0, true, count_of(&serve_options::queue, MAX_QUEUE)},
        flag_spec{"threads", 0, true, count_of(&serve_options::threads, MAX_THREADS)},
        flag_spec{"exact-session", 0, false, set(&serve_options::exact_session)},
        flag_spec{"max-input", 0, true,
                  [](serve_options &o, std::string_view v) -> std::string {
                      // The type is spelled out because the literal 1 is an int and deduction
                      // would conflict with size_t. Parsed as unsigned, "-1" is refused at its
                      // minus sign.
                      return number_in<size_t>(v, 1, MAX_INPUT, o.max_input)
                                 ? ""
                                 : "a number of characters from 1 to " + std::to_string(MAX_INPUT);
                  }},
        flag_spec{"request-timeout", 0, true, seconds_of(&serve_options::request_seconds)},
        flag_spec{"grace", 0, true, seconds_of(&serve_options::grace_seconds)},
        flag_spec{"quiet", 'q', false, set(&serve_options::quiet)},
        flag_spec{"verbose", 'v', false, set(&serve_options::verbose)},
        flag_spec{"help", 'h', false, set(&serve_options::help)},
    };
    return all;
}

// Returns the entry that arg names, or null. value is written only when has_value becomes true,
// that is for the --name=value form.
const flag_spec *find_flag(std::string_view arg, std::string_view &value, bool &has_value) {
    has_value = false;
    for (const flag_spec &f : flags()) {
        // A short name must be the whole argument: -p 80 is understood, -p80 and -pq are not.
        if (arg.size() == 2 && arg[0] == '-' && f.short_name != 0 && arg[1] == f.short_name) {
            return &f;
        }
        // The "--" test comes first because substr(2) throws on an argument shorter than two
        // characters.
        if (arg.substr(0, 2) != "--" || arg.substr(2, f.long_name.size()) != f.long_name) {
            continue;
        }
        // What follows the name decides: nothing or '=' is a match, anything else keeps the search
        // going. "--portable" starts with "port" but leaves "able", so it is not taken for --port.
        std::string_view rest = arg.substr(2 + f.long_name.size());
        if (rest.empty()) {
            return &f;
        }
        if (rest[0] == '=') {
            // Only the first '=' separates, so --token=a=b gives "a=b"; --token= gives an empty
            // value that still counts as given.
            value = rest.substr(1);
            has_value = true;
            return &f;
        }
    }
    return nullptr;
}

}  // namespace

serve_parse parse_serve_options(std::span<const char *const> args, const char *token_from_environment) {
    serve_parse result;
    // Stored before the arguments are read, so that a later --token overwrites it.
    if (token_from_environment != nullptr) {
        result.options.token = token_from_environment;
    }
    for (size_t i = 0; i < args.size(); ++i) {
        std::string_view arg = args[i] != nullptr ? args[i] : "";
        std::string_view value;
        bool has_value = false;
        const flag_spec *flag = find_flag(arg, value, has_value);
        if (flag == nullptr) {
            result.error = "velto serve takes no text: unknown argument '" + std::string(arg) + "'";
            return result;
        }
        // Messages use the long name even if the short one was typed.
        std::string name = "--" + std::string(flag->long_name);
        if (!flag->takes_value && has_value) {
            result.error = "option '" + name + "' takes no value";
            return result;
        }
        if (flag->takes_value && !has_value) {
            if (i + 1 >= args.size() || args[i + 1] == nullptr) {
                result.error = "option '" + name + "' needs a value";
                return result;
            }
            // The next argument is taken whatever it looks like, and skipped by the loop: in "-m
            // -q" the model is "-q" and quiet stays unset.
            value = args[++i];
        }
        if (std::string wanted = flag->take(result.options, value); !wanted.empty()) {
            result.error = "option '" + name + "' needs ";
            result.error.append(wanted).append(", not '").append(value).append("'");
            return result;
        }
    }
    // Tested on the finished options, so both orders of the two flags are caught.
    if (!result.options.models.empty() && !result.options.voices_dir.empty()) {
        result.error = "give voices with -m or with --voices, not both";
    }
    return result;
}

std::string serve_usage_text() {
    return R"(Usage: velto serve [options]       a speech service: OpenAI-compatible HTTP, Wyoming, a web page

Voices (loaded once; each is named by its file name without .onnx):
  -m, --model FILE       a voice (FILE.json beside it); repeatable; default: the bundled voice
      --voices DIR       every DIR/NAME.onnx with its NAME.onnx.json
      --espeak-data DIR  espeak-ng's data, if not its default
Where:
      --host ADDR        the address to listen on (default 127.0.0.1: this machine only)
  -p, --port N           HTTP port (default 5500; 0: any free port, told at start)
      --wyoming-port N   also serve the Wyoming protocol on port N (10200 by convention)
Safety and limits:
      --token TOKEN      HTTP requests need "Authorization: Bearer TOKEN" (also VELTO_SERVE_TOKEN)
      --cors ORIGIN      let pages from ORIGIN call the service (default: no other origin)
      --workers N        syntheses at once (default: the usable CPUs)
      --queue N          requests waiting for a worker before 503 (default: twice the workers)
      --threads N        ONNX Runtime threads of one synthesis (default 1)
      --exact-session    the library's exact session options (default: its fast profile)
      --max-input N      characters of one request's text (default 4096)
      --request-timeout S  seconds to send a whole request (default 10)
      --grace S          seconds that requests in flight get at SIGTERM (default 10)
  -q, --quiet            no line per request
  -v, --verbose          the library's lines too
  -h, --help
)";
}

}  // namespace velto_cli
