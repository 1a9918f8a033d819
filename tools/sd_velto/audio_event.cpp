/*
 * Builds one audio event as a single string: format lines, a NUL, then the samples low byte first,
 * each byte passing through append_escaped().
 */
#include "audio_event.h"

namespace sd_velto {

namespace {

constexpr char escape_byte = 0x7D;

void append_escaped(std::string &out, unsigned char byte) {
    if (byte == '\n' || byte == escape_byte) {
        out.push_back(escape_byte);
        // A newline (0x0A) goes out as 0x7D 0x2A, and 0x7D itself as 0x7D 0x5D.
        out.push_back(static_cast<char>(byte ^ 0x20));
    } else {
        out.push_back(static_cast<char>(byte));
    }
}

}  // namespace

std::string audio_event(std::span<const int16_t> samples, int sample_rate) {
    std::string out = "705-bits=16\n705-num_channels=1\n705-sample_rate=" + std::to_string(sample_rate) +
                      "\n705-num_samples=" + std::to_string(samples.size()) + "\n705-big_endian=0\n705-AUDIO";
    out.push_back('\0');
    // Two of 256 byte values double, about one byte in 64 samples.
    out.reserve(out.size() + samples.size() * 2 + samples.size() / 64 + 12);
    for (const int16_t sample : samples) {
        const auto bits = static_cast<uint16_t>(sample);
        append_escaped(out, static_cast<unsigned char>(bits & 0xFF));
        append_escaped(out, static_cast<unsigned char>(bits >> 8));
    }
    out += "\n705 AUDIO\n";
    return out;
}

}  // namespace sd_velto
