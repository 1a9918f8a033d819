/*
 * Converts 16-bit mono samples from one rate to another with libsoxr, appending the result to the
 * caller's vector. open has to succeed first; process then takes the pieces in order, and flush
 * comes last to bring out what the filter still holds.
 */
#include "resampler.h"

#include <soxr.h>

namespace velto_cli {

resampler::~resampler() {
    if (soxr_ != nullptr) {
        soxr_delete(soxr_);
    }
}

bool resampler::open(int input_rate, int output_rate, std::string &error) {
    soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
    soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    soxr_error_t failed = nullptr;
    soxr_ = soxr_create(input_rate, output_rate, 1, &failed, &io, &quality, nullptr);
    if (failed != nullptr || soxr_ == nullptr) {
        error = std::string("cannot resample: ") + (failed != nullptr ? failed : "no resampler");
        return false;
    }
    ratio_ = static_cast<double>(output_rate) / input_rate;
    return true;
}

void resampler::process(std::span<const int16_t> samples, std::vector<int16_t> &out) {
    // An empty span may have a null pointer, which drain would pass on as the end of the input.
    if (!samples.empty()) {
        drain(samples.data(), samples.size(), out);
    }
}

void resampler::flush(std::vector<int16_t> &out) { drain(nullptr, 0, out); }

// Runs the filter until it has taken all of the input (or, for a flush,
// given out all it held).
void resampler::drain(const int16_t *samples, size_t count, std::vector<int16_t> &out) {
    constexpr size_t SLACK = 64;
    size_t taken = 0;
    while (true) {
        // Room for the expected output plus slack: 480 samples from 24000 to 48000 Hz give 480 * 2
        // + 64 = 1024. A flush has no input, so it asks for 64 at a time.
        size_t room = static_cast<size_t>(static_cast<double>(count - taken) * ratio_) + SLACK;
        size_t start = out.size();
        out.resize(start + room);
        size_t used = 0;
        size_t made = 0;
        soxr_process(soxr_, samples != nullptr ? samples + taken : nullptr, count - taken, &used, out.data() + start,
                     room, &made);
        out.resize(start + made);
        taken += used;
        // A completely filled buffer may mean more output is waiting, so the loop ends only when
        // the input is used up and some room was left over.
        bool input_left = samples != nullptr && taken < count;
        if (!input_left && made < room) {
            return;
        }
    }
}

}  // namespace velto_cli
