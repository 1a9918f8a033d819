#include "audio_format.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace velto_cli {

namespace {

constexpr std::array FORMATS{
    AudioFormatInfo{AudioFormat::wav, "wav", "wav", "audio/wav"},
    AudioFormatInfo{AudioFormat::pcm, "pcm", "", "audio/pcm"},
    AudioFormatInfo{AudioFormat::flac, "flac", "flac", "audio/flac"},
    AudioFormatInfo{AudioFormat::ogg, "ogg", "ogg", "audio/ogg"},
    AudioFormatInfo{AudioFormat::opus, "opus", "opus", "audio/ogg; codecs=opus"},
    AudioFormatInfo{AudioFormat::mp3, "mp3", "mp3", "audio/mpeg"},
};

bool same_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

std::span<const AudioFormatInfo> audio_formats() { return FORMATS; }

const AudioFormatInfo &format_info(AudioFormat format) {
    const auto *found =
        std::find_if(FORMATS.begin(), FORMATS.end(), [format](const AudioFormatInfo &f) { return f.format == format; });
    return found != FORMATS.end() ? *found : FORMATS[0];
}

std::optional<AudioFormat> format_named(std::string_view name) {
    for (const AudioFormatInfo &f : FORMATS) {
        if (same_ignoring_case(f.name, name)) {
            return f.format;
        }
    }
    return std::nullopt;
}

std::optional<AudioFormat> format_of_extension(std::string_view extension) {
    for (const AudioFormatInfo &f : FORMATS) {
        if (!f.extension.empty() && same_ignoring_case(f.extension, extension)) {
            return f.format;
        }
    }
    return std::nullopt;
}

std::string_view format_names() {
    static const std::string names = [] {
        std::string all;
        for (const AudioFormatInfo &f : FORMATS) {
            all += (all.empty() ? "" : ", ") + std::string(f.name);
        }
        return all;
    }();
    return names;
}

}  // namespace velto_cli
