/*
 * Carries locks and conditions across fork through one registry, which constructors join and
 * destructors leave. Before the fork, the registry's mutex and then each listed one is locked.
 * Afterwards the parent unlocks them, while the child builds new ones in place and then runs the
 * reset hooks.
 */
#include "fork_safe.h"

#include <pthread.h>

#include <algorithm>
#include <new>
#include <utility>
#include <vector>

namespace velto {

// Every lock and child hook of the process, kept for ever: a fork during
// exit may still walk them.
struct fork_registry {
    std::mutex mutex;  // guards the lists; taken first by fork
    std::vector<fork_safe_mutex *> mutexes;
    std::vector<fork_safe_condition *> conditions;
    // Entries are never removed, so each arg must stay usable for as long as the process may fork.
    std::vector<std::pair<void (*)(void *), void *>> resets;

    static fork_registry &get() {
        static fork_registry *const registry = [] {
            auto *r = new fork_registry();
            pthread_atfork(&prepare, &parent, &child);
            return r;
        }();
        return *registry;
    }

    static void prepare() {
        fork_registry &r = get();
        // Held until after the fork, so no other thread can change the lists in between.
        r.mutex.lock();
        for (fork_safe_mutex *m : r.mutexes) {
            m->mutex_.lock();
        }
    }

    static void parent() {
        fork_registry &r = get();
        for (auto m = r.mutexes.rbegin(); m != r.mutexes.rend(); ++m) {
            (*m)->mutex_.unlock();
        }
        r.mutex.unlock();
    }

    static void child() {
        fork_registry &r = get();
        new (&r.mutex) std::mutex();
        for (fork_safe_mutex *m : r.mutexes) {
            new (&m->mutex_) std::mutex();
        }
        for (fork_safe_condition *c : r.conditions) {
            // Recorded waiters belong to threads the child lacks, so the object is overwritten
            // without being destroyed.
            new (&c->condition_) std::condition_variable();
        }
        // Hooks run in the order registered; one that registers another would change the list
        // being walked.
        for (const auto &[reset, arg] : r.resets) {
            reset(arg);
        }
    }

    template <class T>
    void add(std::vector<T *> &list, T *item) {
        const std::lock_guard<std::mutex> lock(mutex);
        list.push_back(item);
    }

    template <class T>
    void remove(std::vector<T *> &list, T *item) {
        const std::lock_guard<std::mutex> lock(mutex);
        // Erasing keeps the order of the rest, and with it the locking order.
        list.erase(std::remove(list.begin(), list.end(), item), list.end());
    }
};

fork_safe_mutex::fork_safe_mutex() {
    fork_registry &r = fork_registry::get();
    r.add(r.mutexes, this);
}

fork_safe_mutex::~fork_safe_mutex() {
    fork_registry &r = fork_registry::get();
    // Runs before the member mutex is destroyed, so prepare never locks a dead one.
    r.remove(r.mutexes, this);
}

fork_safe_condition::fork_safe_condition() {
    fork_registry &r = fork_registry::get();
    r.add(r.conditions, this);
}

fork_safe_condition::~fork_safe_condition() {
    fork_registry &r = fork_registry::get();
    r.remove(r.conditions, this);
}

void reset_in_forked_child(void (*reset)(void *), void *arg) {
    fork_registry &r = fork_registry::get();
    const std::lock_guard<std::mutex> lock(r.mutex);
    r.resets.emplace_back(reset, arg);
}

}  // namespace velto
