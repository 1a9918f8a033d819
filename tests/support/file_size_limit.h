// A limit on the size of the files this process writes, for tests of what a
// failed write leaves behind.
#pragma once

#include <signal.h>
#include <sys/resource.h>

namespace velto_test {

// While it is in place, a write past `bytes` fails with EFBIG: SIGXFSZ, which
// would end the test, is ignored. The old limit and handler come back on
// lift() or at the end of the scope.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        if (getrlimit(RLIMIT_FSIZE, &saved_) != 0) {
            return;
        }
        old_handler_ = signal(SIGXFSZ, SIG_IGN);
        struct rlimit limited = saved_;
        limited.rlim_cur = bytes;
        active_ = setrlimit(RLIMIT_FSIZE, &limited) == 0;
        if (!active_) {
            signal(SIGXFSZ, old_handler_);
        }
    }
    ~FileSizeLimit() { lift(); }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

    bool active() const { return active_; }

    void lift() {
        if (active_) {
            setrlimit(RLIMIT_FSIZE, &saved_);
            signal(SIGXFSZ, old_handler_);
            active_ = false;
        }
    }

private:
    struct rlimit saved_ {};
    sighandler_t old_handler_ = SIG_DFL;
    bool active_ = false;
};

}  // namespace velto_test
