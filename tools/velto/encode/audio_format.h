// The audio formats velto writes: what each is called in a request, the file
// extension that asks for it, its media type, and what the encoder needs.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace velto_cli {

enum class audio_format_id { wav, pcm, flac, ogg, opus, mp3 };

struct audio_format_info {
    audio_format_id format;
    std::string_view name;       // as a request names it ("mp3")
    std::string_view extension;  // of a file ("mp3"), empty for raw PCM
    std::string_view media_type;
};

// Every format, in the order the help and the errors list them.
std::span<const audio_format_info> audio_formats();

const audio_format_info &format_info(audio_format_id format);

// The format a name asks for, in any case; none for an unknown one.
std::optional<audio_format_id> format_named(std::string_view name);

// The format a file name's extension asks for, in any case; none for an
// extension of no format here (raw PCM has none).
std::optional<audio_format_id> format_of_extension(std::string_view extension);

// The names of the formats as "wav, pcm, ..." for messages.
std::string_view format_names();

}  // namespace velto_cli
