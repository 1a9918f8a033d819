// A long-running host: does anything grow? Four soaks with the bundled
// voice, each reporting the host's resident memory, threads and open
// descriptors (and the phonemizer helper's resident memory) after a warm-up
// and at the end:
//   - speaks of one sentence, one voice;
//   - load and unload of the voice;
//   - velto_init and velto_shutdown;
//   - speaks alternating between two voices with different espeak-ng
//     voices (en-us and de), which makes espeak-ng select a voice on every
//     call (it keeps about 1.3 kB each time, in the helper).
//
//     bench_soak [scale]   counts are 10,000 / 1,000 / 1,000 / 10,000 times
//                          scale (default 1)

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>

#include "phonemizer/client_test_hooks.h"
#include "velto.h"

namespace {

const std::string VOICE = std::string(VELTO_BINARY_DIR) + "/voices/velto-en-us.onnx";

int count_entries(const char *dir) {
    int n = -2;  // . and ..
    if (DIR *d = opendir(dir)) {
        while (readdir(d) != nullptr) {
            ++n;
        }
        closedir(d);
    }
    return n;
}

long rss_kb(pid_t pid) {
    std::ifstream status(pid > 0 ? "/proc/" + std::to_string(pid) + "/status" : "/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::strtol(line.c_str() + 6, nullptr, 10);
        }
    }
    return 0;
}

struct sample {
    long rss = 0;
    int threads = 0;
    int fds = 0;
    long helper_rss = 0;
};

// The helper's peak and how often a fresh one took over, over a soak.
long g_helper_peak = 0;
int g_helper_starts = 0;
pid_t g_last_helper = 0;

void watch_helper() {
    const pid_t helper = velto::phonemizer_client::helper_pid();
    if (helper > 0 && helper != g_last_helper) {
        ++g_helper_starts;
        g_last_helper = helper;
    }
    const long rss = helper > 0 ? rss_kb(helper) : 0;
    g_helper_peak = rss > g_helper_peak ? rss : g_helper_peak;
}

sample take() {
    const pid_t helper = velto::phonemizer_client::helper_pid();
    return {rss_kb(0), count_entries("/proc/self/task"), count_entries("/proc/self/fd"),
            helper > 0 ? rss_kb(helper) : 0};
}

void report(const char *what, int count, const sample &start, const sample &end) {
    std::printf(
        "%-40s %6d  RSS %5.1f -> %5.1f MB  threads %2d -> %2d  fds %2d -> %2d  helper RSS %4.1f -> %4.1f MB "
        "(peak %4.1f, %d helpers)\n",
        what, count, start.rss / 1024.0, end.rss / 1024.0, start.threads, end.threads, start.fds, end.fds,
        start.helper_rss / 1024.0, end.helper_rss / 1024.0, g_helper_peak / 1024.0, g_helper_starts);
    std::fflush(stdout);
}

bool speak(int voice, const char *text) {
    int16_t *samples = nullptr;
    int count = 0;
    const int result = velto_speak_to_buffer(voice, text, &samples, &count);
    velto_free_audio(samples);
    return result == 0;
}

std::string config_with_voice(const char *espeak_voice) {
    std::ifstream in(VOICE + ".json");
    const std::string config((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string path = std::string(VELTO_BINARY_DIR) + "/bench/soak-" + espeak_voice + ".onnx.json";
    std::ofstream(path) << std::regex_replace(config, std::regex(R"("voice"\s*:\s*"[^"]*")"),
                                              std::string("\"voice\": \"") + espeak_voice + "\"");
    return path;
}

// Runs step count times; the first tenth warms up.
template <typename Step>
void soak(const char *what, int count, Step step) {
    const int warm_up = count / 10;
    sample start;
    g_helper_peak = 0;
    g_helper_starts = 0;
    g_last_helper = 0;
    for (int i = 0; i < count; ++i) {
        if (i == warm_up) {
            start = take();
        }
        if (i % 50 == 0) {
            watch_helper();
        }
        if (!step(i)) {
            std::printf("%s: step %d failed: %s\n", what, i, velto_get_error() ? velto_get_error() : "");
            return;
        }
    }
    report(what, count, start, take());
}

}  // namespace

int main(int argc, char **argv) {
    const double scale = argc > 1 ? std::atof(argv[1]) : 1.0;
    const auto times = [scale](int n) { return static_cast<int>(n * scale) > 10 ? static_cast<int>(n * scale) : 10; };
    velto_set_log_level(VELTO_LOG_ERRORS);
    if (velto_init(nullptr) != 0) {
        return 1;
    }
    const int voice = velto_load_voice(VOICE.c_str(), nullptr);
    if (voice < 0) {
        std::printf("cannot load %s\n", VOICE.c_str());
        return 1;
    }
    soak("speaks, one voice", times(10000), [voice](int) { return speak(voice, "The soak goes on and on."); });
    velto_unload_voice(voice);

    soak("load and unload", times(1000), [](int) {
        const int v = velto_load_voice(VOICE.c_str(), nullptr);
        velto_unload_voice(v);
        return v >= 0;
    });

    velto_shutdown();
    soak("init and shutdown", times(1000), [](int) {
        const bool ok = velto_init(nullptr) == 0;
        velto_shutdown();
        return ok;
    });

    if (velto_init(nullptr) != 0) {
        return 1;
    }
    const int english = velto_load_voice(VOICE.c_str(), config_with_voice("en-us").c_str());
    const int german = velto_load_voice(VOICE.c_str(), config_with_voice("de").c_str());
    soak("speaks alternating en-us and de voices", times(10000), [english, german](int i) {
        return speak(i % 2 ? german : english, i % 2 ? "Guten Tag, wie geht es?" : "Good day, how are you?");
    });
    velto_shutdown();
    return 0;
}
