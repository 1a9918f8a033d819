// WAV and raw PCM are written here; FLAC, Ogg Vorbis, Ogg Opus and MP3 by
// libsndfile through a virtual file over the sink (sndfile_encoder.cpp).
#include "encoder.h"

#include <cstring>
#include <vector>

#include "sndfile_encoder.h"
#include "wav_format.h"

namespace velto_cli {

namespace {

void little_endian_bytes(std::span<const int16_t> samples, std::vector<unsigned char> &bytes) {
    bytes.resize(samples.size() * 2);
    for (size_t i = 0; i < samples.size(); ++i) {
        auto u = static_cast<uint16_t>(samples[i]);
        bytes[2 * i] = static_cast<unsigned char>(u & 0xFF);
        bytes[2 * i + 1] = static_cast<unsigned char>(u >> 8);
    }
}

// 16-bit little-endian samples as they come, after a WAV header for wav.
class pcm_encoder final : public encoder {
public:
    pcm_encoder(int sample_rate, byte_sink &sink, bool wav_header) : sink_(sink), wav_header_(wav_header) {
        output_rate_ = sample_rate;
    }

    bool start() { return !wav_header_ || put_header(); }

    bool write(std::span<const int16_t> samples) override {
        if (samples.size() > velto::MAX_WAV_SAMPLES - samples_) {
            error_ = "the audio is longer than a WAV file can hold";
            return false;
        }
        little_endian_bytes(samples, bytes_);
        samples_ += samples.size();
        return sink_.append(bytes_.data(), bytes_.size()) || refused();
    }

    bool finish() override {
        if (!wav_header_ || !sink_.can_rewrite()) {
            return true;
        }
        unsigned char header[velto::WAV_HEADER_SIZE];
        velto::build_wav_header(header, samples_, output_rate_);
        return sink_.rewrite(0, header, sizeof header) || refused();
    }

private:
    // A stream's header cannot wait for the length: it says "unknown" in
    // both sizes, as streaming servers do, and players read to the end.
    bool put_header() {
        unsigned char header[velto::WAV_HEADER_SIZE];
        velto::build_wav_header(header, 0, output_rate_);
        if (!sink_.can_rewrite()) {
            constexpr size_t RIFF_SIZE_AT = 4;
            constexpr size_t DATA_SIZE_AT = 40;
            std::memset(header + RIFF_SIZE_AT, 0xFF, 4);
            std::memset(header + DATA_SIZE_AT, 0xFF, 4);
        }
        return sink_.append(header, sizeof header) || refused();
    }

    bool refused() {
        error_ = "the audio could not be written";
        return false;
    }

    byte_sink &sink_;
    bool wav_header_;
    size_t samples_ = 0;
    std::vector<unsigned char> bytes_;
};

}  // namespace

std::unique_ptr<encoder> open_encoder(audio_format_id format, int sample_rate, byte_sink &sink, std::string &error) {
    if (format == audio_format_id::wav || format == audio_format_id::pcm) {
        auto pcm = std::make_unique<pcm_encoder>(sample_rate, sink, format == audio_format_id::wav);
        if (!pcm->start()) {
            error = pcm->error();
            return nullptr;
        }
        return pcm;
    }
    return open_sndfile_encoder(format, sample_rate, sink, error);
}

}  // namespace velto_cli
