// wav_read_float on arbitrary bytes, read through the real file path from an
// in-memory file; and every sample buffer written by wav_write must read back
// exactly.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "velto.h"

namespace {

// Gives an anonymous memory file a path under /proc/self/fd, so functions that only accept a path
// can open it.
struct MemoryFile {
    int fd = -1;
    char path[64] = {};

    explicit MemoryFile(const char *name) {
        fd = memfd_create(name, MFD_CLOEXEC);
        if (fd < 0) {
            std::abort();
        }
        std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    }

    void fill(const uint8_t *data, size_t size) const {
        // Truncating first keeps the tail of a longer earlier input from surviving behind a
        // shorter one.
        if (ftruncate(fd, 0) != 0 || (size > 0 && pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))) {
            std::abort();
        }
    }
};

void read_arbitrary(const MemoryFile &file, const uint8_t *data, size_t size) {
    file.fill(data, size);
    float *samples = nullptr;
    size_t count = 0;
    int rate = 0;
    if (wav_read_float(file.path, &samples, &count, &rate) != 0) {
        if (samples != nullptr) {
            __builtin_trap();  // a failure must leave the output alone
        }
        return;
    }
    // Each sample takes two bytes of the file, so 10 input bytes can yield at most 5 samples.
    if (samples == nullptr || count > size / 2) {
        __builtin_trap();
    }
    volatile float sum = 0.0f;
    for (size_t i = 0; i < count; ++i) {
        // Written as a negated range test so that NaN, which fails both comparisons, traps too.
        if (!(samples[i] >= -1.0f && samples[i] < 1.0f)) {
            __builtin_trap();
        }
        sum = sum + samples[i];
    }
    std::free(samples);
}

void round_trip(const MemoryFile &file, const uint8_t *data, size_t size) {
    // The first four bytes, low byte first, form the rate and also serve as the first two samples:
    // 0x22 0x56 0 0 gives 22050.
    const int rate = size >= 4 ? static_cast<int>(data[0] | data[1] << 8 | data[2] << 16 | data[3] << 24) : 22050;
    // An odd last byte is dropped: 5 bytes make 2 samples.
    std::vector<int16_t> samples(size / 2);
    if (!samples.empty()) {
        std::memcpy(samples.data(), data, samples.size() * 2);
    }
    if (wav_write(file.path, samples.data(), samples.size(), rate) != 0) {
        __builtin_trap();
    }
    float *read = nullptr;
    size_t count = 0;
    int read_rate = 0;
    if (wav_read_float(file.path, &read, &count, &read_rate) != 0 || count != samples.size() || read_rate != rate) {
        __builtin_trap();
    }
    for (size_t i = 0; i < count; ++i) {
        // Exact comparison holds because a float represents every 16-bit integer and dividing by a
        // power of two loses nothing: -32768 gives -1.0, 16384 gives 0.5.
        if (read[i] != static_cast<float>(samples[i]) / 32768.0f) {
            __builtin_trap();
        }
    }
    std::free(read);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Static, so both descriptors are created on the first input and reused for later ones.
    static const MemoryFile input("fuzz_wav_input");
    static const MemoryFile written("fuzz_wav_written");
    read_arbitrary(input, data, size);
    round_trip(written, data, size);
    return 0;
}
