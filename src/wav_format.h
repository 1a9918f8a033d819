// The canonical 44-byte WAV layout and 16-bit little-endian samples, for
// wav_write, the streaming writer (wav_writer.h) and raw PCM.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "atomic_file.h"

namespace velto {

constexpr size_t WAV_HEADER_SIZE = 44;

// 36 + 2n is the largest header size; beyond this count it no longer fits in
// 32 bits and the header would lie about the file.
constexpr size_t MAX_WAV_SAMPLES = 2147483629;

// The header of a mono 16-bit PCM file of num_samples (at most
// MAX_WAV_SAMPLES) at sample_rate Hz.
void build_wav_header(unsigned char (&header)[WAV_HEADER_SIZE], size_t num_samples, int sample_rate);

// Appends samples as little-endian 16-bit values.
bool write_wav_samples(atomic_file &file, const int16_t *samples, size_t num_samples);

// The bytes of silence_before zero samples, then of count samples, as
// little-endian 16-bit values (WAV data and raw PCM alike).
void pcm_bytes(const int16_t *samples, size_t count, size_t silence_before, std::vector<unsigned char> &bytes);

}  // namespace velto
