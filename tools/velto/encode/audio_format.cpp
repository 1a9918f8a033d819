/*
 * Answers questions about formats from one constant table, searched from the top by id, by name or
 * by file extension. The table's order is also the order of the list used in messages, and its
 * first row is the fallback for an id that is not found.
 */
#include "audio_format.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace velto_cli {

namespace {

constexpr std::array FORMATS{
    audio_format_info{audio_format_id::wav, "wav", "wav", "audio/wav"},
    audio_format_info{audio_format_id::pcm, "pcm", "", "audio/pcm"},
    audio_format_info{audio_format_id::flac, "flac", "flac", "audio/flac"},
    audio_format_info{audio_format_id::ogg, "ogg", "ogg", "audio/ogg"},
    audio_format_info{audio_format_id::opus, "opus", "opus", "audio/ogg; codecs=opus"},
    audio_format_info{audio_format_id::mp3, "mp3", "mp3", "audio/mpeg"},
};

bool same_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // tolower is undefined for negative values other than EOF, which a plain char above
               // 127 can be, hence the casts.
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

std::span<const audio_format_info> audio_formats() { return FORMATS; }

const audio_format_info &format_info(audio_format_id format) {
    const auto *found = std::find_if(FORMATS.begin(), FORMATS.end(),
                                     [format](const audio_format_info &f) { return f.format == format; });
    return found != FORMATS.end() ? *found : FORMATS[0];
}

std::optional<audio_format_id> format_named(std::string_view name) {
    for (const audio_format_info &f : FORMATS) {
        if (same_ignoring_case(f.name, name)) {
            return f.format;
        }
    }
    return std::nullopt;
}

std::optional<audio_format_id> format_of_extension(std::string_view extension) {
    for (const audio_format_info &f : FORMATS) {
        // A format without an extension is skipped, or a file name without one would match it.
        // Extensions are compared without a dot: "MP3" finds mp3, ".mp3" finds nothing.
        if (!f.extension.empty() && same_ignoring_case(f.extension, extension)) {
            return f.format;
        }
    }
    return std::nullopt;
}

std::string_view format_names() {
    // Built on the first call and kept for the life of the process, so the returned view stays
    // valid. The separator goes before each name but the first: "wav, pcm, flac, ogg, opus, mp3".
    static const std::string names = [] {
        std::string all;
        for (const audio_format_info &f : FORMATS) {
            all += (all.empty() ? "" : ", ") + std::string(f.name);
        }
        return all;
    }();
    return names;
}

}  // namespace velto_cli
