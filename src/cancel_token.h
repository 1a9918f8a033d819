// Stopping the work of one stream from another thread. A stream owns a
// token; while a thread speaks for it, the token is that thread's current
// one, so the rooms below (the model run, the phonemizer's wait for its
// helper) find it without being handed it: the model run registers how to
// interrupt it, and the phonemizer waits on the token's descriptor beside its
// socket.
#pragma once

#include <atomic>
#include <mutex>

namespace velto {

class cancel_token {
public:
    cancel_token();
    ~cancel_token();
    cancel_token(const cancel_token &) = delete;
    cancel_token &operator=(const cancel_token &) = delete;

    // From any thread: marks the token, interrupts the registered work and
    // wakes whoever polls wake_fd. Stays cancelled.
    void cancel();

    bool cancelled() const { return cancelled_.load(std::memory_order_acquire); }

    // Readable once cancelled; -1 when the kernel gave no descriptor (the
    // phonemizer's wait then ends only with its reply).
    int wake_fd() const { return wake_fd_; }

    // What cancel calls while the work runs; called at once when the token
    // is cancelled already. clear_interrupt returns once no cancel is
    // inside interrupt any more, so arg may go after it.
    void set_interrupt(void (*interrupt)(void *), void *arg);
    void clear_interrupt();

private:
    std::atomic<bool> cancelled_{false};
    std::mutex mutex_;  // guards the interrupt against its clearing
    void (*interrupt_)(void *) = nullptr;
    void *interrupt_arg_ = nullptr;
    int wake_fd_ = -1;
};

// The token of the stream this thread is speaking for, or null.
cancel_token *current_cancel_token();

// Makes token the thread's current one for the scope's life.
class cancel_scope {
public:
    explicit cancel_scope(cancel_token *token);
    ~cancel_scope();
    cancel_scope(const cancel_scope &) = delete;
    cancel_scope &operator=(const cancel_scope &) = delete;

private:
    cancel_token *previous_;
};

}  // namespace velto
