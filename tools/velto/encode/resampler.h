// A change of sample rate with libsoxr, for formats that take only some
// rates (Opus: 48 kHz), fed piece by piece.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

struct soxr;

namespace velto_cli {

class resampler {
public:
    resampler() = default;
    resampler(const resampler &) = delete;
    resampler &operator=(const resampler &) = delete;
    ~resampler();

    // False with error set when libsoxr refuses the rates.
    bool open(int input_rate, int output_rate, std::string &error);
    // The resampled audio of samples, appended to out; the filter holds a
    // few milliseconds back until flush.
    void process(std::span<const int16_t> samples, std::vector<int16_t> &out);
    // What the filter still holds, appended to out.
    void flush(std::vector<int16_t> &out);

private:
    void drain(const int16_t *samples, size_t count, std::vector<int16_t> &out);

    soxr *soxr_ = nullptr;
    double ratio_ = 1.0;
};

}  // namespace velto_cli
