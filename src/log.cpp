// Where the library's lines go. Every line of the library passes through
// write_line, so the level and the callback apply to all of them alike, and
// lines from several threads come out one whole line at a time.

#include "log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "fork_safe.h"
#include "velto.h"

namespace velto {
namespace {

constexpr int LEVEL_UNSET = -1;
constexpr size_t LINE_SIZE = 1024;

// Set by velto_set_log_level; until then the environment decides, read once.
std::atomic<int> g_level{LEVEL_UNSET};
// One line at a time; also guards the callback, set and called as a pair.
fork_safe_mutex g_line_mutex;
velto_log_fn g_callback = nullptr;
void *g_callback_data = nullptr;

int level_from_environment() {
    const char *value = std::getenv("VELTO_LOG_LEVEL");
    if (value == nullptr) {
        return VELTO_LOG_ALL;
    }
    struct named_level {
        const char *name;
        int level;
    };
    constexpr named_level NAMES[] = {
        {"off", VELTO_LOG_OFF},  {"0", VELTO_LOG_OFF},   {"errors", VELTO_LOG_ERRORS},
        {"1", VELTO_LOG_ERRORS}, {"all", VELTO_LOG_ALL}, {"2", VELTO_LOG_ALL},
    };
    for (const named_level &entry : NAMES) {
        if (std::strcmp(value, entry.name) == 0) {
            return entry.level;
        }
    }
    return VELTO_LOG_ALL;
}

int current_level() {
    int level = g_level.load(std::memory_order_relaxed);
    if (level == LEVEL_UNSET) {
        int unset = LEVEL_UNSET;
        level = level_from_environment();
        if (!g_level.compare_exchange_strong(unset, level)) {
            level = unset;  // the host's choice, or another thread's reading
        }
    }
    return level;
}

void write_line(int level, const char *format, va_list args) {
    if (current_level() < level) {
        return;
    }
    const std::lock_guard<fork_safe_mutex> lock(g_line_mutex);
    if (g_callback == nullptr) {
        std::vfprintf(stderr, format, args);
        return;
    }
    // A line longer than the buffer reaches the callback cut, still ending
    // in a newline.
    char line[LINE_SIZE];
    const int length = std::vsnprintf(line, sizeof line, format, args);
    if (length >= static_cast<int>(sizeof line)) {
        line[sizeof line - 2] = '\n';
    }
    g_callback(level, line, g_callback_data);
}

}  // namespace

void log_info(const char *format, ...) {
    va_list args;
    va_start(args, format);
    write_line(VELTO_LOG_ALL, format, args);
    va_end(args);
}

void log_error(const char *format, ...) {
    va_list args;
    va_start(args, format);
    write_line(VELTO_LOG_ERRORS, format, args);
    va_end(args);
}

bool log_info_enabled() { return current_level() >= VELTO_LOG_ALL; }

}  // namespace velto

extern "C" {

VELTO_API void velto_set_log_level(int level) {
    if (level >= VELTO_LOG_OFF && level <= VELTO_LOG_ALL) {
        velto::g_level.store(level);
    }
}

VELTO_API int velto_get_log_level(void) { return velto::current_level(); }

VELTO_API void velto_set_log_callback(velto_log_fn callback, void *user_data) {
    const std::lock_guard<velto::fork_safe_mutex> lock(velto::g_line_mutex);
    velto::g_callback = callback;
    velto::g_callback_data = user_data;
}

}  // extern "C"
