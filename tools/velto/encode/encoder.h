// encoders of 16-bit mono speech into the formats of audio_format.h, for the
// command's output files and the service's answers alike. An encoder takes
// the samples piece by piece as they are spoken and hands its bytes to a
// sink as soon as the format allows, so a listener can start early.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "audio_format.h"

namespace velto_cli {

// Where the encoded bytes go.
class byte_sink {
public:
    virtual ~byte_sink() = default;
    // False when the bytes cannot be taken; the encoder then fails.
    virtual bool append(const void *data, size_t size) = 0;
    // Whether bytes already appended may be rewritten (a file, not a socket).
    virtual bool can_rewrite() const { return false; }
    // Rewrites bytes at offset that were appended before: a length or a
    // summary that a format keeps in its header and knows only at the end.
    virtual bool rewrite(size_t /*offset*/, const void * /*data*/, size_t /*size*/) { return false; }
};

class encoder {
public:
    virtual ~encoder() = default;
    // Encodes the samples; false with error() set when the sink refused.
    virtual bool write(std::span<const int16_t> samples) = 0;
    // Ends the stream: what the format holds back goes out, and a sink that
    // can rewrite gets the header's final lengths.
    virtual bool finish() = 0;
    // The sample rate of the encoded audio (Opus is always 48 kHz).
    int output_rate() const { return output_rate_; }
    const std::string &error() const { return error_; }

protected:
    int output_rate_ = 0;
    std::string error_;
};

// An encoder of format for mono audio at sample_rate Hz into sink, or null
// with error set. A sink that cannot rewrite gets a stream: a WAV header
// with the lengths left unknown, an MP3 at a constant bit rate (so its
// length can be told from its size), a FLAC header without the count of
// samples.
std::unique_ptr<encoder> open_encoder(audio_format_id format, int sample_rate, byte_sink &sink, std::string &error);

}  // namespace velto_cli
