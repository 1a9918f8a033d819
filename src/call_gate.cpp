/*
 * Counts the calls inside under one mutex, so that close can refuse newcomers and then sleep until
 * the last leave brings the count to zero.
 */
#include "call_gate.h"

#include <mutex>

namespace velto {

call_gate::call_gate() { reset_in_forked_child(&reset_in_child, this); }

void call_gate::reset_in_child(void *gate) { static_cast<call_gate *>(gate)->inside_ = 0; }

bool call_gate::enter() {
    const std::lock_guard<fork_safe_mutex> lock(mutex_);
    if (!open_) {
        return false;
    }
    ++inside_;
    return true;
}

void call_gate::leave() {
    const std::lock_guard<fork_safe_mutex> lock(mutex_);
    if (--inside_ == 0) {
        left_.notify_all();
    }
}

void call_gate::close() {
    std::unique_lock<fork_safe_mutex> lock(mutex_);
    open_ = false;
    // The wait gives up the mutex while asleep, so leave can take it; a caller still inside would
    // wait for itself forever.
    left_.wait(lock, [&] { return inside_ == 0; });
}

void call_gate::open() {
    const std::lock_guard<fork_safe_mutex> lock(mutex_);
    open_ = true;
}

bool call_gate::is_open() {
    const std::lock_guard<fork_safe_mutex> lock(mutex_);
    return open_;
}

}  // namespace velto
