#include "progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace velto_cli {

progress_bar::progress_bar(size_t total, bool wanted)
    : total_(total), enabled_(wanted && total > 0 && isatty(STDERR_FILENO)) {}

void progress_bar::erase() {
    if (shown_) {
        std::fputs("\r\033[K", stderr);
        shown_ = false;
    }
}

void progress_bar::advance(size_t done) {
    if (!enabled_) {
        return;
    }
    done = std::min(done, total_);
    winsize ws{};
    int columns = ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 ? ws.ws_col : 80;
    int width = std::clamp(columns - 12, 10, 50);
    int filled = static_cast<int>(static_cast<double>(done) / static_cast<double>(total_) * width);
    std::string bar(static_cast<size_t>(filled), '#');
    bar.resize(static_cast<size_t>(width), '.');
    std::fprintf(stderr, "\r\033[K[%s] %3d%%", bar.c_str(),
                 static_cast<int>(static_cast<double>(done) * 100.0 / static_cast<double>(total_)));
    std::fflush(stderr);
    shown_ = true;
}

}  // namespace velto_cli
