// Where the spoken samples of a job go: a WAV file (wav_file.h), a player
// (player.h) or raw PCM on standard output.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "audio_format.h"
#include "report.h"

namespace velto_cli {

class audio_sink {
public:
    virtual ~audio_sink() = default;
    virtual problem_text write(std::span<const int16_t> samples, size_t silence_before) = 0;
};

// 16-bit little-endian PCM on standard output, flushed piece by piece so a
// player starts after the first sentence.
class raw_sink final : public audio_sink {
public:
    problem_text write(std::span<const int16_t> samples, size_t silence_before) override;

private:
    std::vector<unsigned char> bytes_;
};

// The format a file's name asks for, from its extension (in any case, see
// audio_format.h); a name without one, or "-", gets WAV. None for an
// extension of a format the command cannot write.
std::optional<audio_format_id> output_format(std::string_view path);

// Which formats a destination may be written in: only WAV (the batch), the
// one its extension names, or the one --format named whatever the name.
enum class output_rule { wav_only, by_extension, named };

// Why path cannot be written, or nothing when it probably can: checked
// before speaking so that a long text is not spoken for nothing. A device
// or FIFO is written whatever its name; a file, by the rule.
problem_text output_problem(const std::string &path, output_rule rule = output_rule::wav_only);

}  // namespace velto_cli
