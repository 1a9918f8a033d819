/*
 * Encodes mono 16-bit samples with libsndfile and sends the result to a byte_sink.
 * open_sndfile_encoder finds the format's table row and opens the encoder; samples then pass
 * through the resampler, if the rate had to change, into put and on to libsndfile. The encoded
 * bytes come back through virtual_file's callbacks, which hand them to the sink and remember a
 * failure. finish has to come last: it drains the resampler before it closes the file.
 */
#include "sndfile_encoder.h"

#include <sndfile.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>

#include "resampler.h"

namespace velto_cli {

namespace {

struct sndfile_format {
    audio_format_id format;
    int sndfile_format;
    std::span<const int> rates;  // the rates it takes; empty: any
};

constexpr std::array OPUS_RATES{48000};
// MPEG-1, -2 and -2.5 layer III.
constexpr std::array MP3_RATES{8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
// Where a voice's rate is not one the format takes.
constexpr int FALLBACK_RATE = 48000;

constexpr std::array SNDFILE_FORMATS{
    sndfile_format{audio_format_id::flac, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, {}},
    sndfile_format{audio_format_id::ogg, SF_FORMAT_OGG | SF_FORMAT_VORBIS, {}},
    sndfile_format{audio_format_id::opus, SF_FORMAT_OGG | SF_FORMAT_OPUS, OPUS_RATES},
    sndfile_format{audio_format_id::mp3, SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, MP3_RATES},
};

// A 22050 Hz voice stays at 22050 for MP3 and FLAC but becomes 48000 for Opus. The fallback is in
// both rate lists, and a new list has to hold it too.
int encoded_rate(const sndfile_format &f, int sample_rate) {
    if (f.rates.empty() || std::find(f.rates.begin(), f.rates.end(), sample_rate) != f.rates.end()) {
        return sample_rate;
    }
    return FALLBACK_RATE;
}

// libsndfile's view of the sink: a file that only grows. A seek back to
// complete a header rewrites those bytes where the sink can; a stream keeps
// what it sent, and the header stays as first written.
class virtual_file {
public:
    explicit virtual_file(byte_sink &sink) : sink_(sink) {}

    static SF_VIRTUAL_IO io() { return {length, seek, read, write, tell}; }
    bool failed() const { return failed_; }

private:
    static virtual_file &self(void *user) { return *static_cast<virtual_file *>(user); }
    static sf_count_t length(void *user) { return self(user).end_; }
    static sf_count_t tell(void *user) { return self(user).pos_; }
    static sf_count_t read(void * /*ptr*/, sf_count_t /*count*/, void * /*user*/) { return 0; }

    static sf_count_t seek(sf_count_t offset, int whence, void *user) {
        virtual_file &f = self(user);
        sf_count_t base = whence == SEEK_CUR ? f.pos_ : whence == SEEK_END ? f.end_ : 0;
        // The position stays between 0 and end_, so a write can't leave a gap and the count of
        // bytes behind the end can't be negative.
        f.pos_ = std::clamp<sf_count_t>(base + offset, 0, f.end_);
        return f.pos_;
    }

    // Splits the bytes at the current end: those before it overwrite, the rest are appended. With
    // end_ at 1000 and pos_ at 990, 30 bytes make 10 to rewrite and 20 to append, and both
    // positions become 1020.
    static sf_count_t write(const void *ptr, sf_count_t count, void *user) {
        virtual_file &f = self(user);
        const auto *bytes = static_cast<const unsigned char *>(ptr);
        sf_count_t behind = std::min(count, f.end_ - f.pos_);
        // Where the sink can't rewrite, these bytes are dropped but still count as written, so
        // libsndfile does not take a header update on a stream for an error.
        if (behind > 0 && f.sink_.can_rewrite() &&
            !f.sink_.rewrite(static_cast<size_t>(f.pos_), bytes, static_cast<size_t>(behind))) {
            f.failed_ = true;
        }
        sf_count_t ahead = count - behind;
        if (ahead > 0 && !f.sink_.append(bytes + behind, static_cast<size_t>(ahead))) {
            f.failed_ = true;
        }
        f.pos_ += count;
        f.end_ = std::max(f.end_, f.pos_);
        // failed_ is not reset, so after one failure every later write reports 0 as well.
        return f.failed_ ? 0 : count;
    }

    byte_sink &sink_;
    sf_count_t pos_ = 0;
    sf_count_t end_ = 0;
    bool failed_ = false;
};

class sndfile_encoder final : public encoder {
public:
    explicit sndfile_encoder(byte_sink &sink) : file_(sink), io_(virtual_file::io()) {}
    sndfile_encoder(const sndfile_encoder &) = delete;
    sndfile_encoder &operator=(const sndfile_encoder &) = delete;
    // Closes what finish did not, for instance after a failed write. sf_close may still call into
    // file_, which is alive here because members are destroyed after this body.
    ~sndfile_encoder() override {
        if (sndfile_ != nullptr) {
            sf_close(sndfile_);
        }
    }

    bool open(const sndfile_format &f, int sample_rate, bool stream) {
        output_rate_ = encoded_rate(f, sample_rate);
        // resampler_ is filled only when the rates differ; write and finish take that as the sign
        // to resample.
        if (output_rate_ != sample_rate && !resampler_.emplace().open(sample_rate, output_rate_, error_)) {
            return false;
        }
        SF_INFO info{};
        info.samplerate = output_rate_;
        info.channels = 1;
        info.format = f.sndfile_format;
        // libsndfile keeps the address of file_ for its callbacks, so this object must not move
        // while the file is open.
        sndfile_ = sf_open_virtual(&io_, SFM_WRITE, &info, &file_);
        if (sndfile_ == nullptr) {
            error_ = std::string("cannot encode: ") + sf_strerror(nullptr);
            return false;
        }
        if (stream && f.format == audio_format_id::mp3) {
            // A variable bit rate needs the header written at the end to
            // tell the length; at a constant one, size tells it.
            int mode = SF_BITRATE_MODE_CONSTANT;
            sf_command(sndfile_, SFC_SET_BITRATE_MODE, &mode, sizeof mode);
        }
        return true;
    }

    bool write(std::span<const int16_t> samples) override {
        if (!resampler_) {
            return put(samples);
        }
        resampled_.clear();
        resampler_->process(samples, resampled_);
        return put(resampled_);
    }

    bool finish() override {
        if (resampler_) {
            resampled_.clear();
            resampler_->flush(resampled_);
            if (!put(resampled_)) {
                return false;
            }
        }
        // Closing can write the last bytes through file_, so failed is asked only afterwards. The
        // null keeps the destructor from closing a second time.
        int closed = sf_close(sndfile_);
        sndfile_ = nullptr;
        if (closed != 0 || file_.failed()) {
            error_ = closed != 0 ? std::string("cannot encode: ") + sf_error_number(closed)
                                 : "the audio could not be written";
            return false;
        }
        return true;
    }

private:
    bool put(std::span<const int16_t> samples) {
        if (samples.empty()) {
            return true;
        }
        auto count = static_cast<sf_count_t>(samples.size());
        // With one channel a frame is one sample, so the frames written must equal the samples
        // given.
        if (sf_writef_short(sndfile_, samples.data(), count) != count || file_.failed()) {
            error_ = file_.failed() ? "the audio could not be written"
                                    : std::string("cannot encode: ") + sf_strerror(sndfile_);
            return false;
        }
        return true;
    }

    virtual_file file_;
    SF_VIRTUAL_IO io_;
    SNDFILE *sndfile_ = nullptr;
    std::optional<resampler> resampler_;
    std::vector<int16_t> resampled_;
};

}  // namespace

std::unique_ptr<encoder> open_sndfile_encoder(audio_format_id format, int sample_rate, byte_sink &sink,
                                              std::string &error) {
    const auto *f = std::find_if(SNDFILE_FORMATS.begin(), SNDFILE_FORMATS.end(),
                                 [format](const sndfile_format &s) { return s.format == format; });
    if (f == SNDFILE_FORMATS.end()) {
        error = "cannot encode " + std::string(format_info(format).name);
        return nullptr;
    }
    auto encoder = std::make_unique<sndfile_encoder>(sink);
    // A sink that can't rewrite is opened as a stream, which settles the MP3 bit rate mode.
    if (!encoder->open(*f, sample_rate, !sink.can_rewrite())) {
        error = encoder->error();
        return nullptr;
    }
    return encoder;
}

}  // namespace velto_cli
