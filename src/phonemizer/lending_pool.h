// Objects lent to concurrent callers, one each, up to a bound: a caller
// borrows the one returned last (it is warm), or a new one while fewer than
// the bound are out, or waits for one to come back. One that has been idle
// for a while is handed back to its owner to end, as long as another stays.
// The pool of phonemizer helpers is one; the pool knows nothing of what it
// lends.
//
// A child forked while other threads held objects gets every object back as
// idle: those threads do not exist in the child, and what the objects hold is
// the parent's (the owner tells that from within). The pool is never
// destroyed while calls may run (the owner makes it once and keeps it).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "fork_safe.h"

namespace velto::phonemizer {

template <class T>
class lending_pool {
public:
    lending_pool() { reset_in_forked_child(&reset_in_child, this); }
    lending_pool(const lending_pool &) = delete;
    lending_pool &operator=(const lending_pool &) = delete;

    // At least 1.
    void set_limit(size_t limit) {
        const std::lock_guard<fork_safe_mutex> lock(mutex_);
        limit_ = std::max<size_t>(limit, 1);
        returned_.notify_all();
    }

    // An object for the caller alone until give_back. Objects idle for
    // longer than idle_ms at now_ms move into retired (never the one
    // returned last).
    T *borrow(int64_t now_ms, int64_t idle_ms, std::vector<std::unique_ptr<T>> &retired) {
        std::unique_lock<fork_safe_mutex> lock(mutex_);
        retire_idle(now_ms, idle_ms, retired);
        returned_.wait(lock, [&] { return !idle_.empty() || lent_ < limit_; });
        ++lent_;
        if (!idle_.empty()) {
            T *item = idle_.back().item;
            idle_.pop_back();
            return item;
        }
        all_.push_back(std::make_unique<T>());
        return all_.back().get();
    }

    // The object returned last, when one is idle; null otherwise. Never waits.
    T *borrow_idle() {
        const std::lock_guard<fork_safe_mutex> lock(mutex_);
        if (idle_.empty()) {
            return nullptr;
        }
        ++lent_;
        T *item = idle_.back().item;
        idle_.pop_back();
        return item;
    }

    void give_back(T *item, int64_t now_ms) {
        {
            const std::lock_guard<fork_safe_mutex> lock(mutex_);
            idle_.push_back({item, now_ms});
            --lent_;
        }
        returned_.notify_one();
    }

    // Every idle object, to end; none may be lent (the owner makes sure).
    std::vector<std::unique_ptr<T>> take_all_idle() {
        const std::lock_guard<fork_safe_mutex> lock(mutex_);
        std::vector<std::unique_ptr<T>> out;
        for (const idle_item &entry : idle_) {
            out.push_back(take_out(entry.item));
        }
        idle_.clear();
        return out;
    }

    // Objects in the pool, lent or idle.
    size_t size() const {
        const std::lock_guard<fork_safe_mutex> lock(mutex_);
        return all_.size();
    }

    // Calls visit on every idle object, under the pool's lock.
    template <class Visit>
    void for_each_idle(Visit &&visit) const {
        const std::lock_guard<fork_safe_mutex> lock(mutex_);
        for (const idle_item &entry : idle_) {
            visit(*entry.item);
        }
    }

private:
    struct idle_item {
        T *item;
        int64_t since_ms;
    };

    std::unique_ptr<T> take_out(T *item) {
        auto at = std::find_if(all_.begin(), all_.end(), [&](const std::unique_ptr<T> &p) { return p.get() == item; });
        std::unique_ptr<T> out = std::move(*at);
        all_.erase(at);
        return out;
    }

    void retire_idle(int64_t now_ms, int64_t idle_ms, std::vector<std::unique_ptr<T>> &retired) {
        // Oldest first; the one returned last is kept whatever its age.
        while (idle_.size() > 1) {
            if (now_ms - idle_.front().since_ms < idle_ms) {
                break;
            }
            retired.push_back(take_out(idle_.front().item));
            idle_.erase(idle_.begin());
        }
    }

    // Locks are made anew by fork itself; what was lent is idle again.
    static void reset_in_child(void *arg) {
        auto *pool = static_cast<lending_pool *>(arg);
        pool->idle_.clear();
        for (const std::unique_ptr<T> &p : pool->all_) {
            pool->idle_.push_back({p.get(), 0});
        }
        pool->lent_ = 0;
    }

    mutable fork_safe_mutex mutex_;
    fork_safe_condition returned_;
    std::vector<std::unique_ptr<T>> all_;
    std::vector<idle_item> idle_;  // returned last at the back
    size_t lent_ = 0;
    size_t limit_ = 1;
};

}  // namespace velto::phonemizer
