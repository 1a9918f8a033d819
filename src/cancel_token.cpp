/*
 * Stopping work takes two routes, both set off by the first cancel: a registered callback run
 * under the mutex, and a write to an eventfd. A thread-local pointer, swapped by scopes, names the
 * current token.
 */
#include "cancel_token.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace velto {

namespace {

thread_local cancel_token *t_current = nullptr;

}  // namespace

cancel_token::cancel_token() : wake_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

cancel_token::~cancel_token() {
    if (wake_fd_ >= 0) {
        close(wake_fd_);
    }
}

void cancel_token::cancel() {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (cancelled_.exchange(true, std::memory_order_acq_rel)) {
        return;
    }
    if (interrupt_ != nullptr) {
        interrupt_(interrupt_arg_);
    }
    if (wake_fd_ >= 0) {
        const uint64_t one = 1;
        // Nothing here reads the counter back, so it stays at 1 and the descriptor stays readable.
        [[maybe_unused]] const ssize_t written = write(wake_fd_, &one, sizeof one);
    }
}

void cancel_token::set_interrupt(void (*interrupt)(void *), void *arg) {
    const std::lock_guard<std::mutex> lock(mutex_);
    interrupt_ = interrupt;
    interrupt_arg_ = arg;
    // A cancel that came before this registration may have found no callback, so it runs here.
    if (cancelled()) {
        interrupt(arg);
    }
}

void cancel_token::clear_interrupt() {
    const std::lock_guard<std::mutex> lock(mutex_);
    interrupt_ = nullptr;
    interrupt_arg_ = nullptr;
}

cancel_token *current_cancel_token() { return t_current; }

cancel_scope::cancel_scope(cancel_token *token) : previous_(t_current) { t_current = token; }

// Nested scopes must end in reverse order on their own thread.
cancel_scope::~cancel_scope() { t_current = previous_; }

}  // namespace velto
