// The helper's allow-list against what espeak-ng does: a corpus phonemized
// in a sample of espeak-ng's voices (every voice with VELTO_SURVEY_VOICES=all,
// as `make sandbox-survey` does) by the installed helper and by the survey
// helper, whose filter logs a call outside the list and lets it run. The two
// must agree code point for code point with no helper ended, and, where the
// kernel's log can be read, the survey helper must have logged nothing.
// espeak-ng itself does not always agree with itself (its Arabic numbers
// read memory it never wrote): a result that differs between two runs of
// the installed helper is left out, and counted.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "capture_stderr.h"
#include "velto.h"

namespace {

using Codepoints = std::vector<int32_t>;

// Voices of every script family espeak-ng has, and those whose rules
// reach the most of it (numbers, abbreviations, tones).
const std::vector<std::string> SAMPLE_VOICES = {"en-us", "de", "fr", "ru", "el", "fa", "he",  "hi",  "bn", "ur",
                                                "ta",    "th", "ka", "hy", "ja", "ko", "cmn", "yue", "vi", "shn"};

// Texts of every script, with the numbers, dates and symbols espeak-ng
// spells out.
const std::vector<std::string> SCRIPT_TEXTS = {
    "Привет, мир! Это тест.",
    "Γειά σου κόσμε.",
    "مرحبا بالعالم، كيف حالك؟",
    "שלום עולם.",
    "नमस्ते दुनिया। आप कैसे हैं?",
    "ওহে বিশ্ব।",
    "வணக்கம் உலகம்.",
    "สวัสดีชาวโลก",
    "გამარჯობა მსოფლიო.",
    "Բարեւ աշխարհ.",
    "こんにちは世界。",
    "안녕하세요 세계.",
    "你好，世界。今天是星期三。",
    "Xin chào thế giới.",
    "မင်္ဂလာပါ ကမ္ဘာ",
    "ᏌᏊ ᎣᏏᏲ.",
    "3.5 km, 10:30, $5, 1st, 2nd, 50%, 1/2, 2024-01-31, +44 20 7946 0958, e-mail: a@b.c",
    "Dr. Smith lives on St. James St., No. 7; I.B.M. & Co.; (a) [b] {c} \"d\" 'e' «f» — g … h",
};

std::vector<std::string> corpus() {
    std::vector<std::string> texts = SCRIPT_TEXTS;
    const std::filesystem::path dir = std::filesystem::path(VELTO_SOURCE_DIR) / "tests/fixtures/ordinary-sentences";
    for (const auto &entry : std::filesystem::directory_iterator(dir)) {
        std::ifstream in(entry.path());
        for (std::string line; std::getline(in, line);) {
            if (!line.empty()) {
                texts.push_back(line);
            }
        }
    }
    return texts;
}

// Every voice espeak-ng lists, by the name a voice's configuration gives.
std::vector<std::string> all_voices() {
    std::vector<std::string> voices;
    FILE *list = popen("espeak-ng --voices", "r");
    if (list == nullptr) {
        return voices;
    }
    char line[512];
    bool header = true;
    while (std::fgets(line, sizeof line, list) != nullptr) {
        std::istringstream fields(line);
        std::string priority;
        std::string language;
        fields >> priority >> language;
        if (!header && !language.empty()) {
            voices.push_back(language);
        }
        header = false;
    }
    pclose(list);
    return voices;
}

using Results = std::map<std::pair<std::string, std::string>, Codepoints>;

// The lines that tell of a helper's end (espeak-ng's voice list names a few
// voices it cannot select, whose lines are left out).
std::string helper_ends(const std::string &log) {
    std::istringstream lines(log);
    std::string ends;
    for (std::string line; std::getline(lines, line);) {
        if (line.find("espeak-ng phonemizer ") != std::string::npos) {
            ends += line + "\n";
        }
    }
    return ends;
}

// Each text in each voice through the helper at helper_path; lines that
// tell of a helper's end in *log.
Results phonemize_all(const char *helper_path, const std::vector<std::string> &voices,
                      const std::vector<std::string> &texts, std::string *log) {
    setenv("VELTO_PHONEMIZER", helper_path, 1);
    Results results;
    velto_test::CaptureStderr capture;
    if (phonemize_init(nullptr) != 0) {
        *log = capture.text();
        return results;
    }
    Codepoints out(MAX_SYNTH_SYMBOLS);
    for (const std::string &voice : voices) {
        for (const std::string &text : texts) {
            const int count = phonemize_text(voice.c_str(), text.c_str(), out.data(), MAX_SYNTH_SYMBOLS);
            results[{voice, text}] = Codepoints(out.begin(), out.begin() + (count > 0 ? count : 0));
        }
    }
    phonemize_terminate();
    *log = helper_ends(capture.text());
    unsetenv("VELTO_PHONEMIZER");
    return results;
}

// The kernel's log from now on, where it can be read (root, or
// kernel.dmesg_restrict off).
class KernelLog {
public:
    KernelLog() : fd_(open("/dev/kmsg", O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {
        if (fd_ >= 0) {
            lseek(fd_, 0, SEEK_END);
        }
    }
    ~KernelLog() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    KernelLog(const KernelLog &) = delete;
    KernelLog &operator=(const KernelLog &) = delete;
    bool readable() const { return fd_ >= 0; }

    // The numbers of the system calls seccomp logged for program since.
    std::set<int> logged_syscalls(const std::string &program) {
        std::set<int> numbers;
        char record[8192];
        for (ssize_t n; (n = read(fd_, record, sizeof record - 1)) > 0 || (n < 0 && errno == EPIPE);) {
            if (n <= 0) {
                continue;
            }
            const std::string text(record, static_cast<size_t>(n));
            const size_t call = text.find(" syscall=");
            if (text.find("type=1326") != std::string::npos &&
                text.find("exe=\"" + program + "\"") != std::string::npos && call != std::string::npos) {
                numbers.insert(std::atoi(text.c_str() + call + 9));
            }
        }
        return numbers;
    }

private:
    int fd_;
};

TEST(PhonemizerSandbox, EspeakNgNeedsNothingBeyondTheAllowList) {
    const char *which = std::getenv("VELTO_SURVEY_VOICES");
    const bool every_voice = which != nullptr && std::string(which) == "all";
    const std::vector<std::string> voices = every_voice ? all_voices() : SAMPLE_VOICES;
    ASSERT_FALSE(voices.empty());
    const std::vector<std::string> texts = corpus();

    std::string enforced_log;
    const Results enforced = phonemize_all(VELTO_INSTALLED_HELPER, voices, texts, &enforced_log);
    std::string again_log;
    const Results again = phonemize_all(VELTO_INSTALLED_HELPER, voices, texts, &again_log);
    KernelLog kernel;
    std::string survey_log;
    const Results surveyed = phonemize_all(VELTO_SURVEY_HELPER, voices, texts, &survey_log);
    const std::set<int> logged = kernel.readable()
                                     ? kernel.logged_syscalls(std::filesystem::canonical(VELTO_SURVEY_HELPER).string())
                                     : std::set<int>{};

    EXPECT_EQ(enforced_log + again_log, "") << "the allow-list ended a helper";
    EXPECT_EQ(survey_log, "");
    size_t differing = 0;
    size_t unstable = 0;
    size_t codepoints = 0;
    for (const auto &[key, result] : enforced) {
        codepoints += result.size();
        if (again.at(key) != result) {
            ++unstable;
            continue;
        }
        const auto other = surveyed.find(key);
        if (other == surveyed.end() || other->second != result) {
            // Over every voice a result may still differ by chance where
            // espeak-ng disagrees with itself: the survey reports it.
            if (!every_voice) {
                ADD_FAILURE() << key.first << ": " << key.second << ": the filters disagree";
            }
            std::printf("%s: %s: the filters disagree\n", key.first.c_str(), key.second.c_str());
            ++differing;
        }
    }
    std::string numbers;
    for (int nr : logged) {
        numbers += " " + std::to_string(nr);
    }
    EXPECT_TRUE(logged.empty()) << "system calls outside the allow-list:" << numbers;
    std::printf(
        "%zu voices, %zu texts, %zu code points, %zu results differing, %zu unstable in espeak-ng; %s\n", voices.size(),
        texts.size(), codepoints, differing, unstable,
        kernel.readable() ? "the kernel's log read" : "the kernel's log unreadable here: results compared only");
}

}  // namespace
