// A bar on standard error for long jobs on a terminal.
#pragma once

#include <cstddef>

namespace velto_cli {

// Shown only when wanted, total is not 0 and standard error is a terminal.
// It is erased before each library call, so the library's own lines scroll
// above it.
class progress_bar {
public:
    progress_bar(size_t total, bool wanted);
    progress_bar(const progress_bar &) = delete;
    progress_bar &operator=(const progress_bar &) = delete;
    ~progress_bar() { erase(); }

    void erase();
    void advance(size_t done);

private:
    size_t total_;
    bool enabled_;
    bool shown_ = false;
};

}  // namespace velto_cli
