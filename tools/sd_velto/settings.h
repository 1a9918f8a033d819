// What SET tells the module: speech-dispatcher's parameters for the next
// messages, each line "name=value", checked and kept as given.
#pragma once

#include <string>
#include <string_view>

namespace sd_velto {

enum class punctuation { none, some, most, all };
enum class capitals { none, spell, icon };

struct speech_settings {
    int rate = 0;  // -100 (slowest) .. 100 (fastest)
    int pitch = 0;
    int pitch_range = 0;
    int volume = 0;  // -100 (softest) .. 100
    punctuation punctuation_mode = punctuation::none;
    bool spelling = false;
    capitals cap_let_recogn = capitals::none;
    std::string voice_type;       // male1 .. child_female; velto's voices have none of these
    std::string language;         // empty: the default voice's
    std::string synthesis_voice;  // empty: chosen by language
    std::string punctuation_some;
};

enum class setting_result {
    ok,
    bad_syntax,  // no "=" in the line
    invalid      // an unknown name or a value out of range
};

// Applies one line of a SET block; settings keeps its value on a failure.
setting_result apply_setting(speech_settings &settings, std::string_view line);

// How many times faster than the voice's own pace a rate speaks: 3 at 100,
// 1/3 at -100, evenly on a log scale between.
double rate_factor(int rate);

// The gain a volume puts on the samples: 1 at 0 (clients start there),
// falling to 0.1 (-20 dB) at -100 and rising to 1.41 (+3 dB) at 100, as far
// as a stream normalised to -3 dBFS can go without clipping.
double volume_gain(int volume);

}  // namespace sd_velto
