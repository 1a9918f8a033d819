// The 705 AUDIO event: a block of 16-bit mono samples handed to
// speech-dispatcher, which plays it through its own audio output (the
// module asks for that output, "server", in its AUDIO command).
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace sd_velto {

// The event's lines: the format, then "705-AUDIO", a NUL and the samples
// (little-endian) with every newline and 0x7D byte escaped as 0x7D followed
// by the byte with its bit 5 flipped, then "705 AUDIO".
std::string audio_event(std::span<const int16_t> samples, int sample_rate);

}  // namespace sd_velto
