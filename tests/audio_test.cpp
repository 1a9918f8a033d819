// WAV writing and reading: the exact header bytes, the round trip, each
// rejection with its line and the outputs it has already stored, and the
// failures of a write that cannot complete.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "capture_stderr.h"
#include "file_size_limit.h"
#include "velto.h"

namespace {

using Bytes = std::vector<unsigned char>;
using velto_test::CaptureStderr;

// Appends the low size bytes of value, least significant first. Shifting makes the result
// independent of the host's byte order: 22050 in 4 bytes becomes 22 56 00 00. The size must be at
// most 4, since a shift by 32 or more is undefined for a 32-bit value.
void append_le(Bytes &bytes, uint32_t value, int size) {
    for (int i = 0; i < size; ++i) {
        bytes.push_back(static_cast<unsigned char>(value >> (8 * i)));
    }
}

// A canonical header with the given fields, followed by the payload.
Bytes wav_bytes(uint16_t format, uint16_t channels, uint32_t rate, uint16_t bits, uint32_t data_size,
                const Bytes &payload = {}) {
    Bytes bytes = {'R', 'I', 'F', 'F'};
    // The RIFF size counts what follows its own field: 36 more header bytes plus the announced
    // data. It wraps in 32 bits, so announcing 0xFFFFFFFF data bytes stores 35 here.
    append_le(bytes, 36 + data_size, 4);
    bytes.insert(bytes.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    append_le(bytes, 16, 4);
    append_le(bytes, format, 2);
    append_le(bytes, channels, 2);
    append_le(bytes, rate, 4);
    // The integer division gives whole bytes per sample: 16 bits give 2, while 4 bits give 0 and
    // so zero both this byte rate and the block size after it.
    append_le(bytes, rate * channels * (bits / 8), 4);
    append_le(bytes, channels * (bits / 8), 2);
    append_le(bytes, bits, 2);
    bytes.insert(bytes.end(), {'d', 'a', 't', 'a'});
    // The announced size is stored as given and never compared with the payload, so a case can
    // promise more data than it holds or carry bytes beyond the data.
    append_le(bytes, data_size, 4);
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

Bytes le16(std::initializer_list<int16_t> samples) {
    Bytes bytes;
    for (int16_t s : samples) {
        // The cast keeps the two's complement pattern: -5 becomes 0xFFFB and is stored as FB FF.
        append_le(bytes, static_cast<uint16_t>(s), 2);
    }
    return bytes;
}

// Gives each test a directory of its own, so tests may use the same file names without meeting
// each other's files.
class WavFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X's in place, so the pattern has to be a writable array, and dir_
        // can be set only after the call.
        char pattern[] = "/tmp/velto_audio_test.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    // Symbolic links inside the directory are removed as links and not followed.
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string path(const std::string &name) const { return dir_ + "/" + name; }

    std::string put(const std::string &name, const Bytes &bytes) const {
        std::string file = path(name);
        // The stream is a temporary that is flushed and closed at the end of this statement, so
        // the file is complete before its path is returned. Opening truncates, which lets a loop
        // reuse one name for case after case.
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), bytes.size());
        return file;
    }

    // A file that cannot be opened also yields an empty result, so tests that care whether a file
    // exists ask the file system separately.
    static Bytes contents(const std::string &file) {
        std::ifstream in(file, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    std::string dir_;
};

constexpr size_t COUNT_UNTOUCHED = 12345;
constexpr int RATE_UNTOUCHED = -12345;
// An address to compare with only: it must never be dereferenced or freed.
float *const SAMPLES_UNTOUCHED = reinterpret_cast<float *>(0x10);

// What a read left behind, with sentinels for outputs it did not store.
struct ReadResult {
    int rc = 0;
    std::string line;
    float *samples = SAMPLES_UNTOUCHED;
    size_t count = COUNT_UNTOUCHED;
    int rate = RATE_UNTOUCHED;
};

// Runs one read with stderr captured from before the call. When rc is 0 the caller owns samples
// and releases it with std::free. After a failure the pointer may still be the sentinel, so
// callers assert rc before they touch it.
ReadResult read_wav(const std::string &file) {
    ReadResult result;
    CaptureStderr capture;
    result.rc = wav_read_float(file.c_str(), &result.samples, &result.count, &result.rate);
    result.line = capture.text();
    return result;
}

TEST_F(WavFiles, EmptyFileIsExactlyTheCanonicalHeader) {
    const std::string file = path("empty.wav");
    // A null sample pointer is accepted here because the count is 0; with a count above 0 it is
    // refused.
    ASSERT_EQ(wav_write(file.c_str(), nullptr, 0, 22050), 0);
    // Spelled out byte by byte so that the check does not lean on wav_bytes. The derived fields
    // are 0x24 = 36 + 0 for the RIFF size and 44 AC 00 00 = 44100 = 22050 * 2 for the byte rate.
    const Bytes expected = {0x52, 0x49, 0x46, 0x46, 0x24, 0x00, 0x00, 0x00, 0x57, 0x41, 0x56, 0x45, 0x66, 0x6D, 0x74,
                            0x20, 0x10, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x22, 0x56, 0x00, 0x00, 0x44, 0xAC,
                            0x00, 0x00, 0x02, 0x00, 0x10, 0x00, 0x64, 0x61, 0x74, 0x61, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(contents(file), expected);
}

TEST_F(WavFiles, RoundTripKeepsRateCountAndEverySample) {
    // Holds both extremes and values on either side of zero. A byte swap would show in 256, stored
    // as 00 01, which would come back as 1.
    const std::vector<int16_t> samples = {0, 1, -1, 32767, -32768, 12345, -20000, 256, -256};
    const std::string file = path("round.wav");
    ASSERT_EQ(wav_write(file.c_str(), samples.data(), samples.size(), 16000), 0);

    Bytes payload;
    for (int16_t s : samples) {
        append_le(payload, static_cast<uint16_t>(s), 2);
    }
    // 18 data bytes are 9 samples of 2 bytes each.
    EXPECT_EQ(contents(file), wav_bytes(1, 1, 16000, 16, 18, payload)) << "header or little-endian samples differ";

    ReadResult read = read_wav(file);
    ASSERT_EQ(read.rc, 0) << read.line;
    EXPECT_EQ(read.line, "");
    EXPECT_EQ(read.rate, 16000);
    ASSERT_EQ(read.count, samples.size());
    for (size_t i = 0; i < samples.size(); ++i) {
        // Exact comparison is sound: a float holds every 16-bit integer exactly, and dividing by
        // 32768, a power of two, loses nothing.
        EXPECT_EQ(read.samples[i], static_cast<float>(samples[i]) / 32768.0f) << "sample " << i;
    }
    // Sample 4 is -32768, the one value that reaches full scale; 32767 stays just below 1.
    EXPECT_EQ(read.samples[4], -1.0f);
    std::free(read.samples);
}

TEST_F(WavFiles, ReadingFollowsTheHeader) {
    struct Case {
        std::string name;
        Bytes bytes;
        std::vector<float> expected;
        int rate;
    };
    // The count comes from the announced size divided by the frame size, rounded down. In the
    // stereo case a frame is 4 bytes, so 10 bytes give 2 frames, (100, -5) and (-200, 7); the
    // first of each pair is kept and 999 is left over. With 5 mono bytes, 5 / 2 gives 2 samples.
    const Case cases[] = {
        {"stereo, 10 data bytes: 2 frames of the first channel",
         wav_bytes(1, 2, 44100, 16, 10, le16({100, -5, -200, 7, 999})),
         {100 / 32768.0f, -200 / 32768.0f},
         44100},
        {"empty data chunk", wav_bytes(1, 1, 22050, 16, 0), {}, 22050},
        {"odd data size leaves its last byte",
         wav_bytes(1, 1, 8000, 16, 5, {1, 0, 2, 0, 3}),
         {1 / 32768.0f, 2 / 32768.0f},
         8000},
        {"bytes after the data are not read", wav_bytes(1, 1, 8000, 16, 2, le16({4, 5, 6})), {4 / 32768.0f}, 8000},
    };
    for (const Case &c : cases) {
        ReadResult read = read_wav(put("case.wav", c.bytes));
        ASSERT_EQ(read.rc, 0) << c.name << ": " << read.line;
        EXPECT_EQ(read.line, "") << c.name;
        EXPECT_EQ(read.rate, c.rate) << c.name;
        // Holds for the empty data chunk too: success gives a real pointer even when the count is
        // 0.
        ASSERT_NE(read.samples, nullptr) << c.name;
        EXPECT_EQ(std::vector<float>(read.samples, read.samples + read.count), c.expected) << c.name;
        std::free(read.samples);
    }
}

// In the order the reader tests them; @ stands for the file's path.
TEST_F(WavFiles, RejectionsPrintTheirLineAndStoreOnlyWhatPrecedesThem) {
    struct Case {
        std::string name;
        Bytes bytes;
        std::string line;
        // The rate and count expected after the failed read: the sentinels if the rejection comes
        // before they are stored, the header's values otherwise.
        int rate;
        size_t count;
    };
    Bytes short_header = wav_bytes(1, 1, 22050, 16, 0);
    // Drops the last byte of the data size field, leaving the header one byte short.
    short_header.pop_back();
    Bytes rifx = wav_bytes(1, 1, 22050, 16, 0);
    rifx[3] = 'X';
    Bytes avi = wav_bytes(1, 1, 22050, 16, 0);
    std::memcpy(&avi[8], "AVI ", 4);
    // The count is stored before the data is looked at, so it follows the announced size: 7 / (2 *
    // 1) = 3 for 8-bit stereo, 9 / 3 = 3 for 24 bits, and 8 / 2 = 4 although only 4 bytes are
    // present. Both 4 and 8 bits print the same kind of line, but 4 bits, less than a whole byte
    // per sample, is refused before anything is stored.
    const Case cases[] = {
        {"43 bytes", short_header, "Failed to read WAV header: @\n", RATE_UNTOUCHED, COUNT_UNTOUCHED},
        {"RIFX", rifx, "Not a WAV file: @\n", RATE_UNTOUCHED, COUNT_UNTOUCHED},
        {"AVI form", avi, "Not a WAV file: @\n", RATE_UNTOUCHED, COUNT_UNTOUCHED},
        {"float format", wav_bytes(3, 1, 22050, 32, 8, Bytes(8)), "Not PCM WAV: @ (format=3)\n", RATE_UNTOUCHED,
         COUNT_UNTOUCHED},
        {"4 bits", wav_bytes(1, 1, 22050, 4, 2, Bytes(2)), "Unsupported bits per sample: 4\n", RATE_UNTOUCHED,
         COUNT_UNTOUCHED},
        {"no channels", wav_bytes(1, 0, 22050, 16, 2, Bytes(2)), "No channels in WAV file: @\n", RATE_UNTOUCHED,
         COUNT_UNTOUCHED},
        {"8 bits, stereo: counted with 1 byte a sample", wav_bytes(1, 2, 11025, 8, 7, Bytes(7)),
         "Unsupported bits per sample: 8\n", 11025, 3},
        {"24 bits", wav_bytes(1, 1, 48000, 24, 9, Bytes(9)), "Unsupported bits per sample: 24\n", 48000, 3},
        {"data cut short", wav_bytes(1, 1, 16000, 16, 8, le16({1, 2})),
         "WAV data truncated: @ (8 data bytes announced, 4 present)\n", 16000, 4},
        {"44 bytes claiming 0xFFFFFFFF data bytes", wav_bytes(1, 1, 22050, 16, 0xFFFFFFFFu),
         "WAV data truncated: @ (4294967295 data bytes announced, 0 present)\n", 22050, 0x7FFFFFFF},
    };
    for (const Case &c : cases) {
        const std::string file = put("bad.wav", c.bytes);
        ReadResult read = read_wav(file);
        std::string line = c.line;
        // The lines about unsupported bits name no path, so they have no @ to replace.
        if (size_t at = line.find('@'); at != std::string::npos) {
            line.replace(at, 1, file);
        }
        EXPECT_EQ(read.rc, -1) << c.name;
        EXPECT_EQ(read.line, line) << c.name;
        EXPECT_EQ(read.rate, c.rate) << c.name;
        EXPECT_EQ(read.count, c.count) << c.name;
        // No rejection may store a sample pointer, even where rate and count were already stored.
        EXPECT_EQ(read.samples, SAMPLES_UNTOUCHED) << c.name;
    }
}

TEST_F(WavFiles, ReaderRefusesWhatIsNoRegularFile) {
    const std::string fifo = path("pipe.wav");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string missing = path("missing.wav");
    const struct {
        std::string file;
        std::string line;
    } cases[] = {
        {missing, "Cannot open WAV file: " + missing + "\n"},
        {dir_, "Cannot open WAV file: " + dir_ + " (not a regular file)\n"},
        {fifo, "Cannot open WAV file: " + fifo + " (not a regular file)\n"},  // no writer: must not block
        {"/dev/zero", "Cannot open WAV file: /dev/zero (not a regular file)\n"},
    };
    for (const auto &c : cases) {
        ReadResult read = read_wav(c.file);
        EXPECT_EQ(read.rc, -1) << c.file;
        EXPECT_EQ(read.line, c.line);
        EXPECT_EQ(read.samples, SAMPLES_UNTOUCHED);
    }
}

TEST_F(WavFiles, NullArgumentsFailWithALine) {
    const std::string file = path("ok.wav");
    // A readable file, so that the missing result pointer is the only reason for the next three
    // reads to fail.
    ASSERT_EQ(wav_write(file.c_str(), nullptr, 0, 22050), 0);
    float *samples = SAMPLES_UNTOUCHED;
    size_t count = 0;
    int rate = 0;
    // One capture spans all six calls, so the comparison below checks the order of the lines and
    // that each call prints exactly one.
    CaptureStderr capture;
    EXPECT_EQ(wav_read_float(nullptr, &samples, &count, &rate), -1);
    EXPECT_EQ(wav_read_float(file.c_str(), nullptr, &count, &rate), -1);
    EXPECT_EQ(wav_read_float(file.c_str(), &samples, nullptr, &rate), -1);
    EXPECT_EQ(wav_read_float(file.c_str(), &samples, &count, nullptr), -1);
    EXPECT_EQ(wav_write(nullptr, nullptr, 0, 22050), -1);
    EXPECT_EQ(wav_write(file.c_str(), nullptr, 3, 22050), -1);
    const std::string result_line = "Cannot read WAV file: " + file + " (no place for the results)\n";
    EXPECT_EQ(capture.text(), "Cannot open WAV file: no path given\n" + result_line + result_line + result_line +
                                  "Cannot create WAV file: no path given\n" + "Cannot write WAV file: " + file +
                                  " (no samples given)\n");
    EXPECT_EQ(samples, SAMPLES_UNTOUCHED);
    EXPECT_EQ(contents(file).size(), 44u) << "a refused write must leave the file alone";
}

TEST_F(WavFiles, WriterReportsAFileItCannotCreate) {
    // The parent directories do not exist, and the writer is expected not to create them.
    const std::string file = path("no/such/dir.wav");
    CaptureStderr capture;
    EXPECT_EQ(wav_write(file.c_str(), nullptr, 0, 22050), -1);
    EXPECT_EQ(capture.text(), "Cannot create WAV file: " + file + "\n");
}

TEST_F(WavFiles, WriterRefusesMoreSamplesThanTheHeaderCanCount) {
    const std::string file = put("kept.wav", {1, 2, 3});
    const int16_t sample = 0;  // never read: the count is refused first
    CaptureStderr capture;
    // One sample over the limit: 36 + 2 * 2147483629 = 4294967294 still fits in 32 bits, while one
    // more sample makes it 4294967296, which wraps to 0. SIZE_MAX below covers a count whose
    // doubling would itself overflow.
    EXPECT_EQ(wav_write(file.c_str(), &sample, 2147483630u, 22050), -1);
    EXPECT_EQ(wav_write(path("new.wav").c_str(), &sample, SIZE_MAX, 22050), -1);
    EXPECT_EQ(capture.text(), "Cannot write WAV file: " + file + " (2147483630 samples, at most 2147483629 fit)\n" +
                                  "Cannot write WAV file: " + path("new.wav") + " (" + std::to_string(SIZE_MAX) +
                                  " samples, at most 2147483629 fit)\n");
    EXPECT_EQ(contents(file), (Bytes{1, 2, 3}));
    EXPECT_FALSE(std::filesystem::exists(path("new.wav")));
}

// /dev/full accepts the open and fails every write: with no samples only the
// flush at closing fails, with many the data write itself does.
TEST_F(WavFiles, WriterReportsAFullDevice) {
    const std::vector<int16_t> samples(100000, 7);
    // Without samples there are only the 44 header bytes to write; the full vector adds 200000
    // bytes of data. Both must end in the same line.
    for (size_t n : {size_t{0}, samples.size()}) {
        CaptureStderr capture;
        EXPECT_EQ(wav_write("/dev/full", samples.data(), n, 22050), -1) << n << " samples";
        EXPECT_EQ(capture.text(), "Failed to write WAV file: /dev/full (No space left on device)\n");
        struct stat info;
        ASSERT_EQ(stat("/dev/full", &info), 0) << "the device must never be removed";
        // The path must still be a character device, not a regular file put in its place.
        EXPECT_TRUE(S_ISCHR(info.st_mode));
    }
}

// A file size limit makes the data write fail on a regular file: the partial
// file is removed, but a symbolic link is never followed into removal, and no
// other file is touched.
TEST_F(WavFiles, FailedWriteRemovesOnlyItsOwnPartialFile) {
    // A bystander in the same directory, which neither failed write may alter.
    const std::string other = put("other.wav", {9});
    const std::string target = put("target.wav", {});
    const std::string link = path("link.wav");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    // 4096 samples make a file of 44 + 8192 = 8236 bytes, well over the limit set below.
    const std::vector<int16_t> samples(4096, 1);

    velto_test::FileSizeLimit limit(1000);
    // Without a limit in force both writes would succeed and the test would show nothing about
    // failure.
    ASSERT_TRUE(limit.active());
    CaptureStderr capture;
    const std::string partial = path("partial.wav");
    int rc_partial = wav_write(partial.c_str(), samples.data(), samples.size(), 22050);
    int rc_link = wav_write(link.c_str(), samples.data(), samples.size(), 22050);
    std::string lines = capture.text();
    // The results are gathered first and checked only after the limit is lifted, so that the
    // checks and their reports do not run under it.
    limit.lift();

    EXPECT_EQ(rc_partial, -1);
    EXPECT_EQ(rc_link, -1);
    EXPECT_EQ(lines, "Failed to write WAV file: " + partial + " (File too large)\n" +
                         "Failed to write WAV file: " + link + " (File too large)\n");
    EXPECT_FALSE(std::filesystem::exists(partial));
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_TRUE(std::filesystem::exists(target));
    EXPECT_EQ(contents(other), (Bytes{9}));
}

}  // namespace
