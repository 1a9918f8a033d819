// The encoders: each format written into memory, as a file that can be
// rewritten and as a stream that cannot, and read back with libsndfile.
#include "encoder.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "resampler.h"

namespace velto_cli {
namespace {

// The rate of the input signal throughout, and also what decode tells libsndfile for raw pcm.
// Every format case but opus, which comes out at 48000, is expected to keep it.
constexpr int RATE = 22050;

// Three seconds of a gliding tone with a pause in it, at speech's level.
std::vector<int16_t> test_signal() {
    // 66150 samples; those from 33076 to 38586 are zero, about a quarter of a second.
    std::vector<int16_t> s(3 * RATE);
    double phase = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        // The phase is summed step by step, so the wave stays continuous while its frequency
        // climbs from 200 to nearly 800 Hz. It keeps advancing through the pause.
        phase += 2 * M_PI * (200.0 + 600.0 * static_cast<double>(i) / static_cast<double>(s.size())) / RATE;
        bool pause = i > s.size() / 2 && i < s.size() / 2 + RATE / 4;
        s[i] = pause ? 0 : static_cast<int16_t>(8000 * std::sin(phase));
    }
    return s;
}

class memory_sink final : public byte_sink {
public:
    explicit memory_sink(bool rewritable, size_t refuse_after = SIZE_MAX)
        : rewritable_(rewritable), refuse_after_(refuse_after) {}
    bool append(const void *data, size_t size) override {
        // A piece that would pass the limit is refused whole: with a limit of 2000 and 1900 bytes
        // held, 200 more leave the sink at 1900. The default limit in effect refuses nothing.
        if (bytes.size() + size > refuse_after_) {
            return false;
        }
        bytes.append(static_cast<const char *>(data), size);
        ++appends;
        return true;
    }
    bool can_rewrite() const override { return rewritable_; }
    bool rewrite(size_t offset, const void *data, size_t size) override {
        // Overwrites in place, so the length stays the same as long as the range lies within what
        // was appended. An offset past the end throws std::out_of_range.
        bytes.replace(offset, size, static_cast<const char *>(data), size);
        return true;
    }
    std::string bytes;
    int appends = 0;

private:
    bool rewritable_;
    size_t refuse_after_;
};

struct decoded {
    int rate = 0;
    int channels = 0;
    std::vector<int16_t> samples;
};

// Goes through a temporary file because sf_open takes a path. If libsndfile cannot open it, the
// result keeps rate 0, no channels and no samples, which the caller's expectations then reject.
decoded decode(const std::string &bytes, const std::string &suffix) {
    // Each case runs as a process of its own, maybe at the same time.
    std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
    // A parameterized test's name holds a slash, as in "DecodesToTheSameLengthAndLevel/wav_file",
    // which the path would take for a directory.
    std::replace(name.begin(), name.end(), '/', '_');
    std::string path = testing::TempDir() + "encoder_test_" + name + "." + suffix;
    std::FILE *f = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    SF_INFO info{};
    if (suffix == "pcm") {
        // Raw samples have no header, so libsndfile must be told the rate, channel and sample
        // format before opening; for the other formats it fills in the zeroed info itself.
        info = SF_INFO{0, RATE, 1, SF_FORMAT_RAW | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE, 0, 0};
    }
    SNDFILE *file = sf_open(path.c_str(), SFM_READ, &info);
    decoded d;
    if (file == nullptr) {
        return d;
    }
    d.rate = info.samplerate;
    d.channels = info.channels;
    std::vector<int16_t> chunk(4096);
    sf_count_t n = 0;
    while ((n = sf_readf_short(file, chunk.data(), static_cast<sf_count_t>(chunk.size()))) > 0) {
        d.samples.insert(d.samples.end(), chunk.begin(), chunk.begin() + n);
    }
    sf_close(file);
    std::remove(path.c_str());
    return d;
}

double rms(const std::vector<int16_t> &s) {
    double sum = 0;
    for (int16_t v : s) {
        sum += static_cast<double>(v) * v;
    }
    // The divisor is at least 1, so an empty decode gives a level of 0 rather than NaN.
    return std::sqrt(sum / static_cast<double>(std::max<size_t>(s.size(), 1)));
}

struct format_case {
    audio_format_id format;
    const char *suffix;
    int rate;
    bool lossless;
    size_t padding;  // samples a codec may add at its rate
};

// The bool says whether the sink can be rewritten, so each format is tried both as a file and as a
// stream.
class each_format : public testing::TestWithParam<std::tuple<format_case, bool>> {};

TEST_P(each_format, DecodesToTheSameLengthAndLevel) {
    const auto &[c, rewritable] = GetParam();
    std::vector<int16_t> signal = test_signal();
    memory_sink sink(rewritable);
    std::string error;
    std::unique_ptr<encoder> e = open_encoder(c.format, RATE, sink, error);
    ASSERT_TRUE(e) << error;
    EXPECT_EQ(e->output_rate(), c.rate);
    // 66150 samples make thirteen pieces of 5000 and a last one of 1150; the min keeps that last
    // subspan inside the signal.
    for (size_t at = 0; at < signal.size(); at += 5000) {  // pieces, as a stream hands them out
        ASSERT_TRUE(e->write(std::span<const int16_t>(signal).subspan(at, std::min<size_t>(5000, signal.size() - at))))
            << e->error();
    }
    ASSERT_TRUE(e->finish()) << e->error();
    decoded d = decode(sink.bytes, c.suffix);
    EXPECT_EQ(d.rate, c.rate);
    EXPECT_EQ(d.channels, 1);
    double expected = static_cast<double>(signal.size()) * c.rate / RATE;
    // For opus 66150 samples become 144000, give or take 144; for mp3 the margin is about 66 plus
    // the 2304 of padding.
    EXPECT_NEAR(static_cast<double>(d.samples.size()), expected, expected * 0.001 + static_cast<double>(c.padding));
    if (c.lossless) {
        EXPECT_EQ(d.samples, signal);
    } else {
        // A lossy codec changes and may shift the samples, so only the overall level is compared,
        // within a tenth.
        EXPECT_NEAR(rms(d.samples), rms(signal), rms(signal) * 0.1);
    }
}

// The suffix and sink kind make each name unique, which gtest requires and which also keeps the
// temporary files of decode apart.
std::string format_case_name(const testing::TestParamInfo<std::tuple<format_case, bool>> &info) {
    return std::string(std::get<0>(info.param).suffix) + (std::get<1>(info.param) ? "_file" : "_stream");
}

INSTANTIATE_TEST_SUITE_P(Formats, each_format,
                         testing::Combine(testing::Values(format_case{audio_format_id::wav, "wav", RATE, true, 0},
                                                          format_case{audio_format_id::pcm, "pcm", RATE, true, 0},
                                                          format_case{audio_format_id::flac, "flac", RATE, true, 0},
                                                          format_case{audio_format_id::ogg, "ogg", RATE, false, 0},
                                                          format_case{audio_format_id::opus, "opus", 48000, false, 0},
                                                          format_case{audio_format_id::mp3, "mp3", RATE, false,
                                                                      2 * 1152}),
                                          testing::Bool()),
                         format_case_name);

TEST(stream_encoding, BytesLeaveBeforeTheEnd) {
    // A listener hears the first pieces while later ones are still spoken.
    for (audio_format_id format : {audio_format_id::wav, audio_format_id::opus, audio_format_id::mp3}) {
        memory_sink sink(false);
        std::string error;
        std::unique_ptr<encoder> e = open_encoder(format, RATE, sink, error);
        ASSERT_TRUE(e) << error;
        std::vector<int16_t> second(RATE, 1000);
        ASSERT_TRUE(e->write(second));
        // Checked before any finish, so the bytes must come from opening and write alone. The
        // threshold is above the 44 bytes of a plain wav header, so a header by itself does not
        // pass.
        EXPECT_GT(sink.bytes.size(), 100u) << format_info(format).name;
    }
}

TEST(stream_encoding, ARefusingSinkFailsTheEncoder) {
    for (audio_format_id format : {audio_format_id::wav, audio_format_id::flac, audio_format_id::mp3}) {
        memory_sink sink(false, 2000);
        std::string error;
        std::unique_ptr<encoder> e = open_encoder(format, RATE, sink, error);
        ASSERT_TRUE(e) << error;
        std::vector<int16_t> signal = test_signal();
        // An encoder that buffers may meet the refusal only in finish, so a failure in either call
        // counts; after a failed write, finish is not called.
        bool ok = e->write(signal) && e->finish();
        EXPECT_FALSE(ok) << format_info(format).name;
        EXPECT_FALSE(e->error().empty());
    }
}

TEST(resampler, KeepsTheDurationAndThePitch) {
    resampler r;
    std::string error;
    ASSERT_TRUE(r.open(RATE, 48000, error)) << error;
    std::vector<int16_t> tone(RATE);
    for (size_t i = 0; i < tone.size(); ++i) {
        tone[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440.0 * static_cast<double>(i) / RATE));
    }
    std::vector<int16_t> out;
    for (size_t at = 0; at < tone.size(); at += 1000) {
        // The same vector goes to every call: the length check below relies on process and flush
        // adding to it.
        r.process(std::span<const int16_t>(tone).subspan(at, std::min<size_t>(1000, tone.size() - at)), out);
    }
    r.flush(out);
    EXPECT_NEAR(static_cast<double>(out.size()), 48000.0, 2.0);
    int crossings = 0;
    // Leaves out 1000 samples at each end, where the tone's abrupt start and stop could disturb
    // the count.
    for (size_t i = 1000; i + 1000 < out.size(); ++i) {
        crossings += (out[i - 1] < 0) != (out[i] < 0) ? 1 : 0;
    }
    double seconds = static_cast<double>(out.size() - 2000) / 48000;
    // A cycle crosses zero twice. Over the 46000 samples counted, about 0.958 seconds, 440 Hz
    // gives some 843 crossings, and one crossing more or less moves the result by about 0.5 Hz.
    EXPECT_NEAR(crossings / 2.0 / seconds, 440.0, 2.0);
}

}  // namespace
}  // namespace velto_cli
