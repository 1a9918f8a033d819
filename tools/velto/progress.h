// A bar on standard error for long jobs on a terminal.
#pragma once

#include <cstddef>
#include <string_view>

namespace velto_cli {

// Shown only when wanted, total is not 0 and standard error is a terminal.
// It stays drawn while the job goes on; lines written with write_line
// scroll above it. At most one bar is shown at a time.
class progress_bar {
public:
    progress_bar(size_t total, bool wanted);
    progress_bar(const progress_bar &) = delete;
    progress_bar &operator=(const progress_bar &) = delete;
    ~progress_bar();

    // Takes the bar off the screen until the next advance, for a line of
    // the command's own.
    void erase();
    void advance(size_t done);

    // Writes a whole line to standard error, above the bar when one is
    // shown. Safe from any thread.
    static void write_line(std::string_view line);

private:
    void draw() const;

    size_t total_;
    size_t done_ = 0;
    bool enabled_;
    bool shown_ = false;
};

}  // namespace velto_cli
