/*
 * Turns attribute strings into numbers or enum values, with an empty optional for whatever does
 * not parse. Each parser trims its input, then matches it against a table of words, reads a number
 * with its unit, or tries both. Rates and volumes take the enclosing value because a number scales
 * it, while a word replaces it. Numeric results are clamped, so a huge request is cut to the limit
 * and not refused. Nothing here keeps state between calls.
 */
#include "ssml_values.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <utility>

#include "white_space.h"

namespace velto {

namespace {

// A decimal number that fills s ("1", "-2.5", "+.5"); nothing for anything
// else, NaN and infinities included.
std::optional<double> number(std::string_view s) {
    // from_chars takes a leading minus but no plus, so the plus is dropped first.
    if (!s.empty() && s.front() == '+') {
        s.remove_prefix(1);
    }
    if (s.empty() || s.front() == '+' || s.size() > 32) {
        return std::nullopt;
    }
    double value = 0.0;
    // The fixed format leaves an exponent unread, so "1e3" stops at the "e" and the end check
    // refuses it.
    const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::fixed);
    if (error != std::errc() || end != s.data() + s.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

// The match is exact and case-sensitive: "Slow" is not "slow".
template <typename T, size_t N>
std::optional<T> word(std::string_view s, const std::array<std::pair<std::string_view, T>, N> &table) {
    for (const auto &[name, value] : table) {
        if (s == name) {
            return value;
        }
    }
    return std::nullopt;
}

// Decibels to an amplitude factor: 6 dB gives about 1.995, -6 dB about 0.501.
double decibels(double db) { return std::pow(10.0, db / 20.0); }

}  // namespace

std::optional<double> ssml_rate(std::string_view value, double enclosing) {
    static constexpr std::array<std::pair<std::string_view, double>, 6> WORDS{
        {{"x-slow", 0.5}, {"slow", 0.75}, {"medium", 1.0}, {"fast", 1.5}, {"x-fast", 2.0}, {"default", 1.0}}};
    value = trimmed(value);
    std::optional<double> rate = word(value, WORDS);
    // The sign must be looked at before number() drops a plus: inside a rate of 1.5, "+20%" gives
    // 1.5 * 120 / 100 = 1.8, but "20%" gives 0.3. No space may stand before the percent sign.
    if (!rate && value.ends_with('%')) {
        value.remove_suffix(1);
        const bool relative = value.starts_with('+') || value.starts_with('-');
        if (const std::optional<double> percent = number(value)) {
            rate = enclosing * (relative ? 100.0 + *percent : *percent) / 100.0;
        }
    } else if (!rate) {
        if (const std::optional<double> factor = number(value)) {
            rate = enclosing * *factor;
        }
    }
    // Zero and below are refused before the clamp, which would otherwise turn "-100%" into the
    // slowest rate.
    if (!rate || *rate <= 0.0) {
        return std::nullopt;
    }
    return std::clamp(*rate, MIN_SSML_RATE, MAX_SSML_RATE);
}

std::optional<double> ssml_volume(std::string_view value, double enclosing) {
    static constexpr std::array<std::pair<std::string_view, double>, 7> WORDS{{{"silent", -1000.0},
                                                                               {"x-soft", -12.0},
                                                                               {"soft", -6.0},
                                                                               {"medium", 0.0},
                                                                               {"loud", 3.0},
                                                                               {"x-loud", 6.0},
                                                                               {"default", 0.0}}};
    value = trimmed(value);
    double gain = 0.0;
    if (const std::optional<double> db = word(value, WORDS)) {
        // -1000 marks silence in the table and gives a gain of exactly 0, which no power of ten
        // reaches.
        gain = *db <= -1000.0 ? 0.0 : decibels(*db);
    } else if (value.ends_with("dB")) {
        const std::optional<double> change = number(trimmed(value.substr(0, value.size() - 2)));
        if (!change) {
            return std::nullopt;
        }
        // The clamp keeps the power finite, so an enclosing gain of 0 stays 0 and does not become
        // NaN through 0 times infinity.
        gain = enclosing * decibels(std::clamp(*change, -1000.0, 1000.0));
    } else {
        return std::nullopt;
    }
    return std::clamp(gain, 0.0, MAX_SSML_VOLUME);
}

std::optional<int> ssml_time_ms(std::string_view value) {
    value = trimmed(value);
    double unit = 0.0;
    // "ms" is tested first because it also ends in "s": "500ms" would otherwise leave "500m",
    // which is no number.
    if (value.ends_with("ms")) {
        unit = 1.0;
        value.remove_suffix(2);
    } else if (value.ends_with('s')) {
        unit = 1000.0;
        value.remove_suffix(1);
    } else {
        return std::nullopt;
    }
    const std::optional<double> amount = number(trimmed(value));
    if (!amount || *amount < 0.0) {
        return std::nullopt;
    }
    // The limit is applied while the value is still a double, so the cast to int cannot overflow:
    // "12s" is 12000, held to 10000.
    return static_cast<int>(std::lround(std::min(*amount * unit, static_cast<double>(MAX_SSML_BREAK_MS))));
}

std::optional<ssml_strength> ssml_strength_of(std::string_view value) {
    static constexpr std::array<std::pair<std::string_view, ssml_strength>, 6> WORDS{
        {{"none", ssml_strength::none},
         {"x-weak", ssml_strength::x_weak},
         {"weak", ssml_strength::weak},
         {"medium", ssml_strength::medium},
         {"strong", ssml_strength::strong},
         {"x-strong", ssml_strength::x_strong}}};
    return word(trimmed(value), WORDS);
}

// Both numbers are factors, with a rate below 1 being slower. An empty value gives nothing, not
// the moderate level.
std::optional<ssml_emphasis> ssml_emphasis_of(std::string_view value) {
    static constexpr std::array<std::pair<std::string_view, ssml_emphasis>, 4> WORDS{{
        {"strong", {0.85, 1.4125}},    // +3 dB
        {"moderate", {0.92, 1.1885}},  // +1.5 dB
        {"none", {1.0, 1.0}},
        {"reduced", {1.1, 0.7079}},  // -3 dB
    }};
    return word(trimmed(value), WORDS);
}

}  // namespace velto
