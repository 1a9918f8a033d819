// WAV files with the canonical 44-byte header, little-endian on any host.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "atomic_file.h"
#include "log.h"
#include "malloc_ptr.h"
#include "velto.h"
#include "wav_format.h"

namespace {

using velto::malloc_ptr;
using velto::MAX_WAV_SAMPLES;
constexpr size_t HEADER_SIZE = velto::WAV_HEADER_SIZE;

struct file_closer {
    void operator()(std::FILE *file) const { (void)std::fclose(file); }  // read only: nothing to lose
};
using file_ptr = std::unique_ptr<std::FILE, file_closer>;

// Built from single bytes, so neither the host's byte order nor the alignment of at matters: the
// bytes 0x44 0xAC give 0xAC44, which is 44100.
uint16_t get_le16(const unsigned char *at) { return static_cast<uint16_t>(at[0] | (at[1] << 8)); }

// Each byte is widened to uint32_t before its shift, because a byte of 0x80 or more shifted left
// by 24 as an int would run into the sign bit.
uint32_t get_le32(const unsigned char *at) {
    return static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8) | (static_cast<uint32_t>(at[2]) << 16) |
           (static_cast<uint32_t>(at[3]) << 24);
}

int16_t from_little_endian(int16_t stored) {
    if constexpr (std::endian::native == std::endian::little) {
        return stored;
    } else {
        // The swap goes through an unsigned type so that the right shift brings in zeros, not
        // copies of the sign bit. File bytes 01 00 load as 0x0100 on a big-endian host and become
        // 0x0001 here.
        const uint16_t bits = static_cast<uint16_t>(stored);
        return static_cast<int16_t>(static_cast<uint16_t>(bits >> 8 | bits << 8));
    }
}

// Scales by exactly 2^-15, so -32768 becomes -1 and every result is below 1.
void convert_first_channel(const int16_t *raw, uint32_t frames, uint16_t channels, float *out) {
    constexpr float SCALE = 1.0f / 32768.0f;
    for (uint32_t i = 0; i < frames; ++i) {
        // Samples of one frame lie side by side, so frame i starts at i * channels: in a stereo
        // file out[3] comes from raw[6], and raw[7] is dropped.
        out[i] = static_cast<float>(from_little_endian(raw[static_cast<size_t>(i) * channels])) * SCALE;
    }
}

// Opens path for reading without blocking on a pipe that has no writer, and
// only when it is a regular file: the data size in a header is checked against
// the file's length, which only a regular file states.
file_ptr open_regular_file(const char *path, off_t *size) {
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        velto::log_error("Cannot open WAV file: %s\n", path);
        return nullptr;
    }
    struct stat info;
    // The descriptor is asked, not the path, so the file checked here is the one read later even
    // if the path is replaced in between.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        velto::log_error("Cannot open WAV file: %s (not a regular file)\n", path);
        close(fd);
        return nullptr;
    }
    // On success the stream owns fd and fclose closes it; on failure fd still has to be closed
    // here.
    std::FILE *file = fdopen(fd, "rb");
    if (file == nullptr) {
        velto::log_error("Cannot open WAV file: %s\n", path);
        close(fd);
        return nullptr;
    }
    *size = info.st_size;
    return file_ptr(file);
}

}  // namespace

extern "C" {

// Returns 0, or -1 after logging the reason. The arguments are checked before the path is opened,
// so a rejected call leaves an existing file untouched. samples may be null when num_samples is 0.
VELTO_API int wav_write(const char *path, const int16_t *samples, size_t num_samples, int sample_rate) {
    if (path == nullptr) {
        velto::log_error("Cannot create WAV file: no path given\n");
        return -1;
    }
    if (num_samples > MAX_WAV_SAMPLES) {
        velto::log_error("Cannot write WAV file: %s (%zu samples, at most %zu fit)\n", path, num_samples,
                         MAX_WAV_SAMPLES);
        return -1;
    }
    if (samples == nullptr && num_samples > 0) {
        velto::log_error("Cannot write WAV file: %s (no samples given)\n", path);
        return -1;
    }

    // A reader of the path sees the old file or the whole new one, never a
    // part: see atomic_file.
    velto::atomic_file file;
    if (!file.open(path)) {
        velto::log_error("Cannot create WAV file: %s\n", path);
        return -1;
    }
    unsigned char header[HEADER_SIZE];
    velto::build_wav_header(header, num_samples, sample_rate);
    const bool written = file.write(header, sizeof header) && velto::write_wav_samples(file, samples, num_samples);
    if (!written) {
        // Copied at once, so that the message names the failed write whatever later calls do to
        // errno.
        const int error = errno;
        file.abandon();
        velto::log_error("Failed to write WAV file: %s (%s)\n", path, std::strerror(error));
        return -1;
    }
    // A failed commit has already closed the file and removed any temporary one, so no abandon is
    // needed here.
    if (!file.commit()) {
        velto::log_error("Failed to write WAV file: %s (%s)\n", path, std::strerror(errno));
        return -1;
    }
    return 0;
}

// On success the caller owns the array in *out_samples, which holds the first channel only. On
// failure *out_samples is left alone, but the rate and the count may already have been
// overwritten.
VELTO_API int wav_read_float(const char *path, float **out_samples, size_t *out_num_samples, int *out_sample_rate) {
    if (path == nullptr) {
        velto::log_error("Cannot open WAV file: no path given\n");
        return -1;
    }
    if (out_samples == nullptr || out_num_samples == nullptr || out_sample_rate == nullptr) {
        velto::log_error("Cannot read WAV file: %s (no place for the results)\n", path);
        return -1;
    }

    off_t file_size = 0;
    file_ptr file = open_regular_file(path, &file_size);
    if (!file) {
        return -1;
    }

    unsigned char header[HEADER_SIZE];
    if (std::fread(header, 1, sizeof header, file.get()) != sizeof header) {
        velto::log_error("Failed to read WAV header: %s\n", path);
        return -1;
    }
    if (std::memcmp(header, "RIFF", 4) != 0 || std::memcmp(header + 8, "WAVE", 4) != 0) {
        velto::log_error("Not a WAV file: %s\n", path);
        return -1;
    }
    const uint16_t format = get_le16(header + 20);
    if (format != 1) {
        velto::log_error("Not PCM WAV: %s (format=%d)\n", path, format);
        return -1;
    }
    const uint16_t channels = get_le16(header + 22);
    const uint16_t bits = get_le16(header + 34);
    // bits / 8 is a divisor below, so anything under 8 must be refused first; the channel check
    // guards the other divisor.
    if (bits < 8) {
        velto::log_error("Unsupported bits per sample: %d\n", bits);
        return -1;
    }
    if (channels == 0) {
        velto::log_error("No channels in WAV file: %s\n", path);
        return -1;
    }

    const uint32_t data_size = get_le32(header + 40);
    *out_sample_rate = static_cast<int>(get_le32(header + 24));
    // Both divisions round down, which drops an incomplete last frame: 1003 bytes of 16-bit stereo
    // give 501 samples and 250 frames.
    const uint32_t frames = data_size / (bits / 8u) / channels;
    *out_num_samples = frames;

    // A header may announce any size; allocating for it before knowing the
    // file holds that much would let a 44-byte file claim gigabytes.
    const uint64_t held =
        file_size > static_cast<off_t>(HEADER_SIZE) ? static_cast<uint64_t>(file_size) - HEADER_SIZE : 0;
    // Extra bytes after the data are accepted. A file of 1044 bytes holds 1000, so an announced
    // 1000 passes and 1002 fails.
    if (data_size > held) {
        velto::log_error("WAV data truncated: %s (%u data bytes announced, %llu present)\n", path, data_size,
                         static_cast<unsigned long long>(held));
        return -1;
    }

    // One entry at least, so that an empty file still yields an array.
    malloc_ptr<float[]> result(static_cast<float *>(std::malloc((frames > 0 ? frames : 1) * sizeof(float))));
    if (!result) {
        return -1;
    }
    // Other widths of 8 bits or more get through the earlier check and are refused here; result
    // frees its array on this return.
    if (bits != 16) {
        velto::log_error("Unsupported bits per sample: %d\n", bits);
        return -1;
    }
    const size_t values = static_cast<size_t>(frames) * channels;
    // malloc(0) may return null, which would look like exhausted memory, so an empty file asks for
    // one byte.
    malloc_ptr<int16_t[]> raw(static_cast<int16_t *>(std::malloc(values > 0 ? values * sizeof(int16_t) : 1)));
    if (!raw) {
        return -1;
    }
    // Reading goes on right behind the header. With no values both sides are 0, and an empty file
    // succeeds.
    if (std::fread(raw.get(), sizeof(int16_t), values, file.get()) != values) {
        velto::log_error("Failed to read WAV data: %s\n", path);
        return -1;
    }
    convert_first_channel(raw.get(), frames, channels, result.get());
    *out_samples = result.release();
    return 0;
}

}  // extern "C"
