/*
 * Reads the configuration file into a module_config. read_module_config() takes the file line by
 * line, read_config_line() splits each into words and matches the first against the known
 * settings, and the values go straight into config. Problems travel back as text, an empty one
 * meaning success, and the caller adds the file and line number.
 */
#include "module_config.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <optional>

namespace sd_velto {

namespace {

// The line's words: quoted strings or runs without white space, up to a #.
std::optional<std::vector<std::string>> split_words(const std::string &line) {
    std::vector<std::string> words;
    size_t i = 0;
    for (;;) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) {
            ++i;
        }
        if (i >= line.size() || line[i] == '#') {
            return words;
        }
        if (line[i] == '"') {
            // A quoted word may hold spaces and #, and "" gives an empty word. It ends at the next
            // quote, as there is no escape for one inside it.
            const size_t close = line.find('"', i + 1);
            if (close == std::string::npos) {
                return std::nullopt;
            }
            words.push_back(line.substr(i + 1, close - i - 1));
            i = close + 1;
        } else {
            // A # ends a bare word even with no space before it: a#b gives a, and the rest is a
            // comment.
            const size_t end = line.find_first_of(" \t\r#", i);
            words.push_back(line.substr(i, end == std::string::npos ? std::string::npos : end - i));
            i = end == std::string::npos ? line.size() : end;
        }
    }
}

std::optional<double> parse_seconds(const std::string &text) {
    double value = 0;
    const char *end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    // The whole word must be a number, so "2.0s" fails because parsing stops at the s. Writing the
    // range as a negated test also turns away NaN, which compares false with everything.
    if (text.empty() || error != std::errc() || stop != end || !(value >= 0.1 && value <= 600)) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::string read_config_line(const std::string &line, module_config &config) {
    const std::optional<std::vector<std::string>> words = split_words(line);
    if (!words) {
        return "a quote is not closed";
    }
    if (words->empty()) {
        return {};
    }
    const std::string &key = words->front();
    const size_t values = words->size() - 1;
    if (key == "VeltoVoice" && (values == 2 || values == 3)) {
        // Each such line adds a voice, while a repeated DefaultVoice replaces the earlier value.
        config.voices.push_back({(*words)[1], (*words)[2], values == 3 ? (*words)[3] : ""});
    } else if (key == "VeltoVoiceDir" && values == 1) {
        config.voice_dirs.push_back((*words)[1]);
    } else if (key == "DefaultVoice" && values == 1) {
        config.default_voice = (*words)[1];
    } else if (key == "SoundIconFolder" && values == 1) {
        config.sound_icon_folder = (*words)[1];
    } else if (key == "AudioAhead" && values == 1) {
        const std::optional<double> seconds = parse_seconds((*words)[1]);
        if (!seconds) {
            return "AudioAhead takes seconds from 0.1 to 600";
        }
        config.audio_ahead = *seconds;
    } else if (key == "SessionProfile" && values == 1) {
        if ((*words)[1] != "fast" && (*words)[1] != "exact") {
            return "SessionProfile takes fast or exact";
        }
        config.exact_session = (*words)[1] == "exact";
    } else if (key == "VeltoVoice" || key == "VeltoVoiceDir" || key == "DefaultVoice" || key == "SoundIconFolder" ||
               key == "AudioAhead" || key == "SessionProfile") {
        // The branches above test name and count together, so a known name arrives here only with
        // the wrong number of values.
        return key + " takes " + (key == "VeltoVoice" ? "a name, a model and an optional configuration" : "one value");
    } else {
        return "unknown setting " + key;
    }
    return {};
}

std::string read_module_config(const std::string &path, module_config &config) {
    std::ifstream file(path);
    if (!file) {
        return "cannot read " + path + ": " + std::strerror(errno);
    }
    std::string line;
    for (int number = 1; std::getline(file, line); ++number) {
        const std::string problem = read_config_line(line, config);
        if (!problem.empty()) {
            // The first problem ends the reading; what earlier lines set stays in config.
            std::string where = path;
            where += ":" + std::to_string(number) + ": ";
            return where + problem;
        }
    }
    return {};
}

}  // namespace sd_velto
