// The command's WAV writer: a file is replaced whole or not at all, audio
// past the limit is refused when it arrives, and links and other
// destinations are written through.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "audio_sinks.h"
#include "wav_file.h"

namespace {

namespace fs = std::filesystem;
using velto_cli::problem_text;
using velto_cli::wav_sink;

std::string read_file(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

class WavFileTest : public testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::path(VELTO_BINARY_DIR) / "tests" / "cli_wav_file" /
               (std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) + "." +
                std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        std::ofstream(dir_ / "out.wav") << "the old file";
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Everything in the directory but the files the test made itself.
    std::vector<std::string> strays() const {
        std::vector<std::string> names;
        for (const auto &entry : fs::directory_iterator(dir_)) {
            std::string name = entry.path().filename().string();
            if (name != "out.wav" && name != "real.wav" && name != "link.wav") {
                names.push_back(name);
            }
        }
        return names;
    }

    fs::path dir_;
};

const std::vector<int16_t> SAMPLES{1, -2, 300, -32768, 32767};

TEST_F(WavFileTest, ReplacesTheFileOnlyWhenFinished) {
    const std::string out = (dir_ / "out.wav").string();
    {
        wav_sink wav;
        ASSERT_EQ(wav.open(out, 16000), "");
        ASSERT_EQ(wav.write(SAMPLES, 3), "");
        EXPECT_EQ(read_file(out), "the old file") << "a reader sees the old file while the new one is written";
        EXPECT_EQ(strays().size(), 1u) << "the new file is written beside it";
        ASSERT_EQ(wav.finish(), "");
        EXPECT_EQ(wav.samples_written(), 8u);
    }
    std::string b = read_file(out);
    ASSERT_EQ(b.size(), 44u + 16u);
    EXPECT_EQ(b.compare(0, 4, "RIFF"), 0);
    EXPECT_EQ(static_cast<unsigned char>(b[40]), 16u) << "the data size is patched in";
    EXPECT_EQ(b.substr(44, 6), std::string(6, '\0')) << "the silence before the samples";
    EXPECT_EQ(b.substr(50, 4), std::string("\x01\x00\xFE\xFF", 4));
    EXPECT_TRUE(strays().empty());
}

// However the writing ends before finish(), the old file stays and nothing
// is left beside it.
TEST_F(WavFileTest, AnUnfinishedOrRefusedFileLeavesTheOldOne) {
    const std::string out = (dir_ / "out.wav").string();
    {
        wav_sink abandoned;
        ASSERT_EQ(abandoned.open(out, 16000), "");
        ASSERT_EQ(abandoned.write(SAMPLES, 0), "");
    }
    EXPECT_EQ(read_file(out), "the old file");
    EXPECT_TRUE(strays().empty());

    // A limit of 5 samples: the audio that would pass it is refused as it
    // arrives, with the command's message, and nothing more is taken.
    wav_sink small(5);
    ASSERT_EQ(small.open(out, 16000), "");
    ASSERT_EQ(small.write(std::vector<int16_t>{1, 2}, 1), "");
    EXPECT_EQ(small.write(std::vector<int16_t>{1, 2}, 1),
              "the audio is longer than a WAV file can hold; use --raw or split the text");
    EXPECT_TRUE(strays().empty()) << "refused at once, not at the end";
    EXPECT_NE(small.finish(), "");
    EXPECT_EQ(read_file(out), "the old file");
}

TEST_F(WavFileTest, WritesThroughALinkAndKeepsTheFilesPermissions) {
    const fs::path real = dir_ / "real.wav";
    std::ofstream(real) << "old";
    fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    fs::create_symlink("real.wav", dir_ / "link.wav");
    wav_sink wav;
    ASSERT_EQ(wav.open((dir_ / "link.wav").string(), 22050), "");
    ASSERT_EQ(wav.write(SAMPLES, 0), "");
    ASSERT_EQ(wav.finish(), "");
    EXPECT_TRUE(fs::is_symlink(dir_ / "link.wav")) << "the link is not replaced";
    EXPECT_EQ(read_file(real).size(), 44u + 10u);
    EXPECT_EQ(fs::status(real).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_TRUE(strays().empty());
}

// A device is no file to replace: it is written directly (here /dev/null,
// which cannot be renamed over).
TEST_F(WavFileTest, WritesADeviceDirectly) {
    wav_sink wav;
    ASSERT_EQ(wav.open("/dev/null", 22050), "");
    ASSERT_EQ(wav.write(SAMPLES, 0), "");
    EXPECT_EQ(wav.finish(), "");
}

TEST_F(WavFileTest, SaysWhyADestinationCannotBeWritten) {
    wav_sink wav;
    const std::string missing = (dir_ / "no" / "x.wav").string();
    EXPECT_EQ(wav.open(missing, 22050), "cannot write " + missing + ": No such file or directory");
    EXPECT_NE(wav.finish(), "");
    if (fs::exists("/dev/full")) {
        wav_sink full;
        ASSERT_EQ(full.open("/dev/full", 22050), "");
        ASSERT_EQ(full.write(SAMPLES, 0), "");
        EXPECT_EQ(full.finish(), "cannot write /dev/full: No space left on device");
    }
}

// The extension decides the format, in any case; a name without one gets
// WAV, and dots in directories count for nothing.
TEST(file_format, ComesFromTheFileNamesExtension) {
    using velto_cli::audio_format_id;
    for (const char *wav : {"out.wav", "OUT.WAV", "-", "/dev/stdout", "fifo", "take.2/out", ".wav", "a.b/c.Wav"}) {
        EXPECT_EQ(velto_cli::output_format(wav), audio_format_id::wav) << wav;
    }
    const std::pair<const char *, audio_format_id> encoded[] = {{"out.mp3", audio_format_id::mp3},
                                                                {"OUT.FLAC", audio_format_id::flac},
                                                                {"dir.wav/out.ogg", audio_format_id::ogg},
                                                                {"out.opus", audio_format_id::opus}};
    for (const auto &[name, format] : encoded) {
        EXPECT_EQ(velto_cli::output_format(name), format) << name;
    }
    for (const char *other : {"out.wav.gz", "out.aac", "out.pcm", "out."}) {
        EXPECT_EQ(velto_cli::output_format(other), std::nullopt) << other;
    }
}

}  // namespace
