// The canonical 44-byte WAV header and little-endian samples, shared by
// wav_write, the streaming writer and the command's raw output.

#include "wav_format.h"

#include <bit>
#include <cstring>

namespace velto {
namespace {

void put_le16(unsigned char *at, uint16_t value) {
    at[0] = static_cast<unsigned char>(value);
    at[1] = static_cast<unsigned char>(value >> 8);
}

void put_le32(unsigned char *at, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<unsigned char>(value >> (8 * i));
    }
}

}  // namespace

void pcm_bytes(const int16_t *samples, size_t count, size_t silence_before, std::vector<unsigned char> &bytes) {
    bytes.assign((silence_before + count) * 2, 0);
    unsigned char *at = bytes.data() + silence_before * 2;
    for (size_t i = 0; i < count; ++i, at += 2) {
        put_le16(at, static_cast<uint16_t>(samples[i]));
    }
}

void build_wav_header(unsigned char (&header)[WAV_HEADER_SIZE], size_t num_samples, int sample_rate) {
    const uint32_t data_size = static_cast<uint32_t>(num_samples) * 2u;
    const uint32_t rate = static_cast<uint32_t>(sample_rate);
    std::memcpy(header + 0, "RIFF", 4);
    put_le32(header + 4, 36u + data_size);
    std::memcpy(header + 8, "WAVE", 4);
    std::memcpy(header + 12, "fmt ", 4);
    put_le32(header + 16, 16);
    put_le16(header + 20, 1);  // linear PCM
    put_le16(header + 22, 1);  // mono
    put_le32(header + 24, rate);
    put_le32(header + 28, rate * 2u);
    put_le16(header + 32, 2);
    put_le16(header + 34, 16);
    std::memcpy(header + 36, "data", 4);
    put_le32(header + 40, data_size);
}

// Writes the samples as little-endian 16-bit values: in one write where the
// host's order already is that, through a small stack buffer otherwise.
bool write_wav_samples(atomic_file &file, const int16_t *samples, size_t num_samples) {
    if (num_samples == 0) {
        return true;
    }
    if constexpr (std::endian::native == std::endian::little) {
        return file.write(samples, num_samples * sizeof *samples);
    } else {
        unsigned char chunk[8192];
        size_t done = 0;
        while (done < num_samples) {
            size_t n = num_samples - done < sizeof chunk / 2 ? num_samples - done : sizeof chunk / 2;
            for (size_t i = 0; i < n; ++i) {
                put_le16(chunk + 2 * i, static_cast<uint16_t>(samples[done + i]));
            }
            if (!file.write(chunk, 2 * n)) {
                return false;
            }
            done += n;
        }
        return true;
    }
}

}  // namespace velto
