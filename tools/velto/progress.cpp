/*
 * Draws a progress bar on standard error and keeps other lines from breaking it. advance records
 * the bar and its process in g_shown and g_shown_by; write_line reads both to wipe the bar, print
 * and redraw. The g_screen lock covers these globals and the output, and draw expects its caller
 * to hold it.
 */
#include "progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>

namespace velto_cli {

namespace {

// The bar on the screen, if any, and the process that drew it: a forked
// batch worker inherits the pointer but must not draw its parent's bar.
std::mutex g_screen;
const progress_bar *g_shown = nullptr;
pid_t g_shown_by = 0;

// Returns to column one, then clears to the end of the line.
constexpr const char *ERASE = "\r\033[K";

}  // namespace

progress_bar::progress_bar(size_t total, bool wanted)
    : total_(total), enabled_(wanted && total > 0 && isatty(STDERR_FILENO)) {}

progress_bar::~progress_bar() { erase(); }

void progress_bar::erase() {
    std::lock_guard<std::mutex> lock(g_screen);
    if (shown_) {
        std::fputs(ERASE, stderr);
        shown_ = false;
        g_shown = nullptr;
    }
}

void progress_bar::advance(size_t done) {
    if (!enabled_) {
        return;
    }
    std::lock_guard<std::mutex> lock(g_screen);
    // Clamped so that the bar can't pass 100%.
    done_ = std::min(done, total_);
    draw();
    shown_ = true;
    g_shown = this;
    g_shown_by = getpid();
}

void progress_bar::draw() const {
    winsize ws{};
    int columns = ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 ? ws.ws_col : 80;
    // The brackets, space and percentage take 7 columns. A terminal of 80 gives 68, capped at 50;
    // with 30 of 120 done, 12 cells are filled and 25% is shown.
    int width = std::clamp(columns - 12, 10, 50);
    int filled = static_cast<int>(static_cast<double>(done_) / static_cast<double>(total_) * width);
    std::string bar(static_cast<size_t>(filled), '#');
    bar.resize(static_cast<size_t>(width), '.');
    std::fprintf(stderr, "%s[%s] %3d%%", ERASE, bar.c_str(),
                 static_cast<int>(static_cast<double>(done_) * 100.0 / static_cast<double>(total_)));
    std::fflush(stderr);
}

void progress_bar::write_line(std::string_view line) {
    std::lock_guard<std::mutex> lock(g_screen);
    const bool above = g_shown != nullptr && g_shown_by == getpid();
    if (above) {
        std::fputs(ERASE, stderr);
    }
    std::fprintf(stderr, "%.*s", static_cast<int>(line.size()), line.data());
    if (above) {
        g_shown->draw();
    }
    std::fflush(stderr);
}

}  // namespace velto_cli
