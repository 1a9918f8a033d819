// The values of SSML attributes: rates, volumes, times, strengths and
// emphasis levels. Each parser takes the attribute as written and gives
// nothing for a value it does not know, which the reader then ignores.
#pragma once

#include <optional>
#include <string_view>

#include "ssml_document.h"

namespace velto {

// Limits of what a document may ask for: beyond them a voice is unusable
// (the bundled voice holds its length scale to 0.1 to 4) or a document
// could ask for hours of silence in a few bytes.
constexpr double MIN_SSML_RATE = 0.25;
constexpr double MAX_SSML_RATE = 4.0;
constexpr double MAX_SSML_VOLUME = 4.0;  // +12 dB
constexpr int MAX_SSML_BREAK_MS = 10000;

// <prosody rate>: x-slow 0.5, slow 0.75, medium 1, fast 1.5, x-fast 2 and
// default replace the rate; "50%" (of the enclosing rate), "+20%", "-20%"
// and a bare factor ("1.5") scale the enclosing rate. Held to the limits.
std::optional<double> ssml_rate(std::string_view value, double enclosing);

// <prosody volume>: silent 0, x-soft -12 dB, soft -6 dB, medium and default
// 0 dB, loud +3 dB, x-loud +6 dB replace the gain; "+6dB", "-3.5dB" change
// the enclosing gain. Held to 0 to +12 dB.
std::optional<double> ssml_volume(std::string_view value, double enclosing);

// <break time>: "500ms", "1.5s". Held to MAX_SSML_BREAK_MS.
std::optional<int> ssml_time_ms(std::string_view value);

// <break strength>: none, x-weak, weak, medium, strong, x-strong.
std::optional<ssml_strength> ssml_strength_of(std::string_view value);

// <emphasis level>: what each level does to the rate and the volume.
struct ssml_emphasis {
    double rate = 1.0;
    double volume = 1.0;
};
// strong (slower, +3 dB), moderate (the default), none, reduced (faster, -3 dB).
std::optional<ssml_emphasis> ssml_emphasis_of(std::string_view value);

}  // namespace velto
