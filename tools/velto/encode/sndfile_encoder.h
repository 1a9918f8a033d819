// FLAC, Ogg Vorbis, Ogg Opus and MP3 through libsndfile, resampled by
// libsoxr where the format does not take the voice's rate.
#pragma once

#include <memory>
#include <string>

#include "encoder.h"

namespace velto_cli {

std::unique_ptr<encoder> open_sndfile_encoder(audio_format_id format, int sample_rate, byte_sink &sink,
                                              std::string &error);

}  // namespace velto_cli
