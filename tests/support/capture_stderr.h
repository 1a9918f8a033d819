// Captures what is written to file descriptor 2 while an object lives, so
// tests can compare the library's lines exactly.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>

namespace velto_test {

class CaptureStderr {
public:
    CaptureStderr() {
        std::fflush(stderr);
        file_ = std::tmpfile();
        saved_fd_ = dup(STDERR_FILENO);
        dup2(fileno(file_), STDERR_FILENO);
    }
    CaptureStderr(const CaptureStderr &) = delete;
    CaptureStderr &operator=(const CaptureStderr &) = delete;
    ~CaptureStderr() {
        restore();
        std::fclose(file_);
    }

    // Stops capturing and returns everything written since construction.
    std::string text() {
        restore();
        std::string out;
        std::rewind(file_);
        char buffer[4096];
        size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, file_)) > 0) {
            out.append(buffer, n);
        }
        return out;
    }

private:
    void restore() {
        if (saved_fd_ < 0) {
            return;
        }
        std::fflush(stderr);
        dup2(saved_fd_, STDERR_FILENO);
        close(saved_fd_);
        saved_fd_ = -1;
    }

    std::FILE *file_ = nullptr;
    int saved_fd_ = -1;
};

}  // namespace velto_test
