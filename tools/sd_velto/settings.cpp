/*
 * Turns the lines of a SET block into fields of speech_settings, and two of the numbers into
 * factors for speaking. apply_setting splits a line at its "=", set_named picks the field by name,
 * and a small helper for each kind of value parses the text and assigns only once it has proved
 * valid. That late assignment is what leaves the old value in place on a failure.
 */
#include "settings.h"

#include <charconv>
#include <cmath>
#include <optional>

namespace sd_velto {

namespace {

// std::from_chars takes a minus sign but no plus, so "+50" loses its first character before it is
// parsed. The digits must run to the end: "12x" stops early and is refused, as are 101 and a
// number too large for int.
std::optional<int> parse_level(std::string_view value) {
    if (!value.empty() && value.front() == '+') {
        value.remove_prefix(1);
    }
    int number = 0;
    const char *end = value.data() + value.size();
    const auto [stop, error] = std::from_chars(value.data(), end, number);
    if (value.empty() || error != std::errc() || stop != end || number < -100 || number > 100) {
        return std::nullopt;
    }
    return number;
}

bool set_level(int &field, std::string_view value) {
    const std::optional<int> level = parse_level(value);
    if (level) {
        field = *level;
    }
    return level.has_value();
}

// "NULL" is how speech-dispatcher says "unset".
void set_text(std::string &field, std::string_view value) { field = value == "NULL" ? "" : std::string(value); }

// Sets field to the value the name stands for in names.
template <typename value, size_t count>
bool set_named_value(value &field, std::string_view name, const std::pair<std::string_view, value> (&names)[count]) {
    // Matching is exact, case included, and field is left alone when no name fits.
    for (const auto &[n, v] : names) {
        if (name == n) {
            field = v;
            return true;
        }
    }
    return false;
}

constexpr std::pair<std::string_view, punctuation> punctuation_names[] = {
    {"none", punctuation::none}, {"some", punctuation::some}, {"most", punctuation::most}, {"all", punctuation::all}};
constexpr std::pair<std::string_view, capitals> capitals_names[] = {
    {"none", capitals::none}, {"spell", capitals::spell}, {"icon", capitals::icon}};

bool set_switch(bool &field, std::string_view value) {
    if (value != "on" && value != "off") {
        return false;
    }
    field = value == "on";
    return true;
}

bool set_named(speech_settings &s, std::string_view name, std::string_view value) {
    if (name == "rate") {
        return set_level(s.rate, value);
    }
    if (name == "pitch") {
        return set_level(s.pitch, value);
    }
    if (name == "pitch_range") {
        return set_level(s.pitch_range, value);
    }
    if (name == "volume") {
        return set_level(s.volume, value);
    }
    if (name == "punctuation_mode") {
        return set_named_value(s.punctuation_mode, value, punctuation_names);
    }
    if (name == "spelling_mode") {
        return set_switch(s.spelling, value);
    }
    if (name == "cap_let_recogn") {
        return set_named_value(s.cap_let_recogn, value, capitals_names);
    }
    // The text settings take whatever value comes, so from here on only an unknown name fails.
    std::string *text = name == "voice"              ? &s.voice_type
                        : name == "language"         ? &s.language
                        : name == "synthesis_voice"  ? &s.synthesis_voice
                        : name == "punctuation_some" ? &s.punctuation_some
                                                     : nullptr;
    if (text == nullptr) {
        return false;
    }
    set_text(*text, value);
    return true;
}

}  // namespace

setting_result apply_setting(speech_settings &settings, std::string_view line) {
    // Only the first "=" divides the line, so a value may hold more of them: "punctuation_some=+="
    // stores "+=".
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
        return setting_result::bad_syntax;
    }
    return set_named(settings, line.substr(0, equals), line.substr(equals + 1)) ? setting_result::ok
                                                                                : setting_result::invalid;
}

double rate_factor(int rate) { return std::pow(3.0, rate / 100.0); }

double volume_gain(int volume) {
    // A step below 0 is worth 0.2 dB and one above it 0.03 dB: -50 gives -10 dB, a gain of about
    // 0.32, and 50 gives 1.5 dB, about 1.19.
    const double decibels = volume < 0 ? volume * 0.2 : volume * 0.03;
    return std::pow(10.0, decibels / 20.0);
}

}  // namespace sd_velto
