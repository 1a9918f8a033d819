// A gate that calls pass through while it is open, and that closing waits
// on: close() returns once every call inside has left, and no call enters
// after it began. The voice table has one per slot and one for the library;
// the phonemizer one for espeak-ng. A forked child finds the gate as it was,
// with no call inside (those ran in threads it does not have).
#pragma once

#include "fork_safe.h"

namespace velto {

class call_gate {
public:
    call_gate();
    call_gate(const call_gate &) = delete;
    call_gate &operator=(const call_gate &) = delete;

    // False, and nothing to leave, when the gate is closed.
    bool enter();
    void leave();

    // Stops new calls and waits for those inside.
    void close();
    void open();
    bool is_open();

private:
    static void reset_in_child(void *gate);

    fork_safe_mutex mutex_;
    fork_safe_condition left_;
    int inside_ = 0;
    bool open_ = false;
};

// A call inside a gate for the life of the pass, when it could enter.
class gate_pass {
public:
    explicit gate_pass(call_gate &gate) : gate_(gate.enter() ? &gate : nullptr) {}
    ~gate_pass() {
        if (gate_ != nullptr) {
            gate_->leave();
        }
    }
    gate_pass(const gate_pass &) = delete;
    gate_pass &operator=(const gate_pass &) = delete;

    explicit operator bool() const { return gate_ != nullptr; }

private:
    call_gate *gate_;
};

}  // namespace velto
