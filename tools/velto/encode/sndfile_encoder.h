// FLAC, Ogg Vorbis, Ogg Opus and MP3 through libsndfile, resampled by
// libsoxr where the format does not take the voice's rate.
#pragma once

#include <memory>
#include <string>

#include "encoder.h"

namespace velto_cli {

std::unique_ptr<Encoder> open_sndfile_encoder(AudioFormat format, int sample_rate, ByteSink &sink, std::string &error);

}  // namespace velto_cli
