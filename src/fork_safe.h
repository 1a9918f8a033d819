// Locks that a forked child finds free. A host may fork while another of its
// threads is inside a velto call (the command's batch workers, Dask and
// velto_prepare_forks all fork); the child has only the forking thread, so a
// lock held by any other would stay held in it for ever. fork() therefore
// waits until it can take every such lock, and the child gets each one
// unlocked and newly made, and a condition with no waiters. What a lock
// guards is whole at that moment, since fork took the lock; the state of
// calls that were running in other threads (counts of callers, objects lent
// to them) is the guarded state's own to reset, in a child hook.
//
// None of these locks may be taken while another is held: fork takes them
// all, in the order they were made.
#pragma once

#include <condition_variable>
#include <mutex>

namespace velto {

class fork_safe_mutex {
public:
    fork_safe_mutex();
    ~fork_safe_mutex();
    fork_safe_mutex(const fork_safe_mutex &) = delete;
    fork_safe_mutex &operator=(const fork_safe_mutex &) = delete;

    void lock() { mutex_.lock(); }
    void unlock() { mutex_.unlock(); }
    bool try_lock() { return mutex_.try_lock(); }

private:
    friend class fork_safe_condition;
    friend struct fork_registry;
    std::mutex mutex_;
};

class fork_safe_condition {
public:
    fork_safe_condition();
    ~fork_safe_condition();
    fork_safe_condition(const fork_safe_condition &) = delete;
    fork_safe_condition &operator=(const fork_safe_condition &) = delete;

    template <class Predicate>
    void wait(std::unique_lock<fork_safe_mutex> &lock, Predicate ready) {
        std::unique_lock<std::mutex> native(lock.mutex()->mutex_, std::adopt_lock);
        condition_.wait(native, ready);
        native.release();
    }

    void notify_one() { condition_.notify_one(); }
    void notify_all() { condition_.notify_all(); }

private:
    friend struct fork_registry;
    std::condition_variable condition_;
};

// Runs reset(arg) in every child forked from now on, after its locks are
// made anew: for state that counts the callers of other threads.
void reset_in_forked_child(void (*reset)(void *), void *arg);

}  // namespace velto
