// A WAV file is replaced whole or not at all: readers, failed writes and
// concurrent writers see the old file or a complete new one; symbolic links
// are written through; devices and FIFOs are written directly; no temporary
// file is ever left behind. And the writer underneath, as other writers of
// streamed files use it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "atomic_file.h"
#include "capture_stderr.h"
#include "file_size_limit.h"
#include "velto.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;
using velto_test::CaptureStderr;

class AtomicWrite : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/velto_atomic_test.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string path(const std::string &name) const { return dir_ + "/" + name; }

    std::string put(const std::string &name, const std::string &text) const {
        const std::string file = path(name);
        fs::create_directories(fs::path(file).parent_path());
        std::ofstream(file, std::ios::binary) << text;
        return file;
    }

    static std::string contents(const std::string &file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // Every name below the directory, so that a leftover temporary shows.
    std::set<std::string> names() const {
        std::set<std::string> found;
        for (const auto &entry : fs::recursive_directory_iterator(dir_)) {
            found.insert(entry.path().lexically_relative(dir_).string());
        }
        return found;
    }

    std::string dir_;
};

// The bytes wav_write gives for these samples, written to a scratch path.
std::string wav_of(const std::string &scratch, const std::vector<int16_t> &samples) {
    EXPECT_EQ(wav_write(scratch.c_str(), samples.data(), samples.size(), 22050), 0);
    std::ifstream in(scratch, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove(scratch.c_str());
    return bytes;
}

TEST_F(AtomicWrite, AReaderOfTheOldFileKeepsItWhole) {
    const std::string file = put("out.wav", "old contents");
    const int reader = open(file.c_str(), O_RDONLY);
    ASSERT_GE(reader, 0);
    const std::vector<int16_t> samples(50000, 3);
    ASSERT_EQ(wav_write(file.c_str(), samples.data(), samples.size(), 22050), 0);
    char seen[64] = {};
    EXPECT_EQ(read(reader, seen, sizeof seen), 12);
    EXPECT_STREQ(seen, "old contents");
    close(reader);
    EXPECT_EQ(contents(file).size(), 44 + 2 * samples.size());
    EXPECT_EQ(names(), (std::set<std::string>{"out.wav"}));
}

// A size limit makes the data write fail: the file that was there stays as
// it was, and a new path stays absent.
TEST_F(AtomicWrite, AFailedWriteKeepsTheOldFile) {
    const std::string kept = put("kept.wav", "the previous take");
    const std::string fresh = path("fresh.wav");
    const std::vector<int16_t> samples(4096, 1);
    velto_test::FileSizeLimit limit(1000);
    ASSERT_TRUE(limit.active());
    CaptureStderr capture;
    const int rc_kept = wav_write(kept.c_str(), samples.data(), samples.size(), 22050);
    const int rc_fresh = wav_write(fresh.c_str(), samples.data(), samples.size(), 22050);
    const std::string lines = capture.text();
    limit.lift();

    EXPECT_EQ(rc_kept, -1);
    EXPECT_EQ(rc_fresh, -1);
    EXPECT_EQ(lines, "Failed to write WAV file: " + kept + " (File too large)\n" +
                         "Failed to write WAV file: " + fresh + " (File too large)\n");
    EXPECT_EQ(contents(kept), "the previous take");
    EXPECT_EQ(names(), (std::set<std::string>{"kept.wav"}));
}

TEST_F(AtomicWrite, SymbolicLinksAreWrittenThrough) {
    const std::vector<int16_t> samples = {1, -2, 3};
    const std::string expected = wav_of(path("scratch.wav"), samples);
    struct Case {
        const char *link;
        const char *points_to;  // as stored in the link
        const char *target;     // the file that ends up written
        bool target_exists;
    };
    const Case cases[] = {
        {"absolute.wav", nullptr, "a/target.wav", true},  // points_to: the target's absolute path
        {"relative.wav", "b/target.wav", "b/target.wav", true}, {"sub/up.wav", "../c/target.wav", "c/target.wav", true},
        {"chain.wav", "relative.wav", "b/target.wav", true},    {"dangling.wav", "d/new.wav", "d/new.wav", false},
    };
    fs::create_directories(path("sub"));
    fs::create_directories(path("d"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.link);
        const std::string target = path(c.target);
        if (c.target_exists) {
            put(c.target, "old");
        }
        const std::string link = path(c.link);
        if (!fs::is_symlink(link)) {
            ASSERT_EQ(symlink(c.points_to != nullptr ? c.points_to : target.c_str(), link.c_str()), 0);
        }
        ASSERT_EQ(wav_write(link.c_str(), samples.data(), samples.size(), 22050), 0);
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_EQ(contents(target), expected);
    }
    EXPECT_EQ(names(), (std::set<std::string>{"a", "a/target.wav", "b", "b/target.wav", "c", "c/target.wav", "d",
                                              "d/new.wav", "absolute.wav", "relative.wav", "sub", "sub/up.wav",
                                              "chain.wav", "dangling.wav"}));
}

// A FIFO is written into as it is, not replaced by a file beside it.
TEST_F(AtomicWrite, AFifoIsWrittenDirectly) {
    const std::string fifo = path("pipe.wav");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string received;
    std::thread reader([&] {
        std::ifstream in(fifo, std::ios::binary);
        received.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    });
    const std::vector<int16_t> samples(30000, 5);
    EXPECT_EQ(wav_write(fifo.c_str(), samples.data(), samples.size(), 22050), 0);
    reader.join();
    EXPECT_EQ(received.size(), 44 + 2 * samples.size());
    struct stat info;
    ASSERT_EQ(lstat(fifo.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    EXPECT_EQ(names(), (std::set<std::string>{"pipe.wav"}));
    EXPECT_EQ(wav_write("/dev/null", samples.data(), samples.size(), 22050), 0);
}

// /dev/stdout and /proc/self/fd/N name the file behind a descriptor: a
// regular file there is written in place, so the descriptor's holder (a
// shell's redirection) gets the data.
TEST_F(AtomicWrite, TheFileBehindADescriptorIsWrittenInPlace) {
    const std::string file = put("redirected.wav", "before");
    const int fd = open(file.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    struct stat before;
    ASSERT_EQ(fstat(fd, &before), 0);
    const int16_t sample = 9;
    EXPECT_EQ(wav_write(("/proc/self/fd/" + std::to_string(fd)).c_str(), &sample, 1, 22050), 0);
    struct stat after;
    ASSERT_EQ(stat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_size, 46);
    close(fd);
    EXPECT_EQ(names(), (std::set<std::string>{"redirected.wav"}));
}

// Paths that name no file to create fail with the line they always gave,
// and leave nothing behind, in the working directory either.
TEST_F(AtomicWrite, PathsThatNameNoFileFailAsBefore) {
    fs::create_directories(path("sub"));
    const fs::path saved = fs::current_path();
    fs::current_path(dir_);
    const int16_t sample = 1;
    for (const std::string &bad : {std::string(), path("sub"), path("sub/"), path("missing/x.wav"), path("sub/x.wav/"),
                                   std::string("sub/x.wav/")}) {
        SCOPED_TRACE(bad);
        CaptureStderr capture;
        EXPECT_EQ(wav_write(bad.c_str(), &sample, 1, 22050), -1);
        EXPECT_EQ(capture.text(), "Cannot create WAV file: " + bad + "\n");
    }
    fs::current_path(saved);
    EXPECT_EQ(names(), (std::set<std::string>{"sub"}));
}

TEST_F(AtomicWrite, NewFilesFollowTheUmaskAndReplacedOnesKeepTheirMode) {
    const mode_t saved = umask(027);
    const std::string fresh = path("fresh.wav");
    const std::string replaced = put("replaced.wav", "old");
    ASSERT_EQ(chmod(replaced.c_str(), 0604), 0);
    const int16_t sample = 1;
    EXPECT_EQ(wav_write(fresh.c_str(), &sample, 1, 22050), 0);
    EXPECT_EQ(wav_write(replaced.c_str(), &sample, 1, 22050), 0);
    umask(saved);
    struct stat info;
    ASSERT_EQ(stat(fresh.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    ASSERT_EQ(stat(replaced.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0604u);
}

TEST_F(AtomicWrite, AFileTheCallerMayNotWriteIsNotReplaced) {
    if (geteuid() == 0) {
        GTEST_SKIP() << "root may write any file";
    }
    const std::string file = put("locked.wav", "keep me");
    ASSERT_EQ(chmod(file.c_str(), 0444), 0);
    const int16_t sample = 1;
    CaptureStderr capture;
    EXPECT_EQ(wav_write(file.c_str(), &sample, 1, 22050), -1);
    EXPECT_EQ(capture.text(), "Cannot create WAV file: " + file + "\n");
    EXPECT_EQ(contents(file), "keep me");
}

// Writers racing on one path: whichever finishes last wins, and the file is
// always exactly one writer's whole output.
TEST_F(AtomicWrite, ConcurrentWritersLeaveOneWholeFile) {
    constexpr int WRITERS = 6;
    const std::string file = path("shared.wav");
    std::vector<std::vector<int16_t>> takes;
    std::set<std::string> whole;
    for (int w = 0; w < WRITERS; ++w) {
        takes.emplace_back(200000 + 1000 * w, static_cast<int16_t>(w + 1));
        whole.insert(wav_of(path("scratch.wav"), takes.back()));
    }
    for (int round = 0; round < 8; ++round) {
        std::vector<std::thread> writers;
        for (int w = 0; w < WRITERS; ++w) {
            writers.emplace_back(
                [&, w] { EXPECT_EQ(wav_write(file.c_str(), takes[w].data(), takes[w].size(), 22050), 0); });
        }
        for (std::thread &t : writers) {
            t.join();
        }
        EXPECT_EQ(whole.count(contents(file)), 1u) << "round " << round;
    }
    EXPECT_EQ(names(), (std::set<std::string>{"shared.wav"}));
}

// The writer as a streamed WAV uses it: data first, the header patched at
// the end, the file appearing only at commit; or abandoned, leaving the old
// file.
TEST_F(AtomicWrite, WriterPatchesCommitsAndAbandons) {
    const std::string file = put("stream.wav", "old");
    {
        velto::atomic_file writer;
        ASSERT_TRUE(writer.open(file.c_str()));
        ASSERT_FALSE(writer.direct());
        ASSERT_NE(writer.temporary_path(), nullptr);
        EXPECT_TRUE(fs::exists(writer.temporary_path()));
        ASSERT_TRUE(writer.write("....payload", 11));
        ASSERT_TRUE(writer.write_at(0, "HEAD", 4));
        EXPECT_EQ(contents(file), "old");
        ASSERT_TRUE(writer.commit());
        EXPECT_EQ(writer.temporary_path(), nullptr);
    }
    EXPECT_EQ(contents(file), "HEADpayload");
    for (const bool explicitly : {true, false}) {
        velto::atomic_file writer;
        ASSERT_TRUE(writer.open(file.c_str()));
        ASSERT_TRUE(writer.write("lost", 4));
        if (explicitly) {
            writer.abandon();
        }
    }  // destroyed without a commit: abandoned
    EXPECT_EQ(contents(file), "HEADpayload");
    EXPECT_EQ(names(), (std::set<std::string>{"stream.wav"}));

    velto::atomic_file missing;
    EXPECT_FALSE(missing.open(path("no/such/dir.wav").c_str()));
    EXPECT_EQ(errno, ENOENT);

    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    const std::string pipe_path = "/proc/self/fd/" + std::to_string(pipe_fds[1]);
    velto::atomic_file to_pipe;
    ASSERT_TRUE(to_pipe.open(pipe_path.c_str()));
    EXPECT_TRUE(to_pipe.direct());
    EXPECT_EQ(to_pipe.temporary_path(), nullptr);
    EXPECT_TRUE(to_pipe.write("abc", 3));
    EXPECT_FALSE(to_pipe.write_at(0, "x", 1));
    EXPECT_EQ(errno, ESPIPE);
    EXPECT_TRUE(to_pipe.commit());
    char got[4] = {};
    EXPECT_EQ(read(pipe_fds[0], got, 3), 3);
    EXPECT_STREQ(got, "abc");
    close(pipe_fds[0]);
    close(pipe_fds[1]);
}

}  // namespace
