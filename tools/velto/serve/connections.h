// The HTTP service's connections, each served by a thread of a fixed pool,
// watched from one more thread: a request must arrive whole within the
// request deadline however slowly its bytes trickle in (the HTTP library's
// timeout is per read), and within a number of bytes however fast they come
// (the library bounds each header line, not their count), and a client
// that hangs up while its audio is being spoken cancels it.
//
// The HTTP library hands a pool only a task per accepted connection, not its
// socket; the pool finds the socket the library has just accepted (the one
// on the service's port that no task holds yet) and watches a duplicate of
// it, known by its inode: the library closes its own number before the task
// ends, and a number reused by the next connection must not be taken for the
// old one's. A task whose socket is not found for certain is served without
// the watch.
#pragma once

#include <httplib.h>
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "speech.h"

namespace velto_cli {

using steady = std::chrono::steady_clock;

// One connection's state, shared by its thread and the watch.
struct connection_state {
    int fd = -1;       // the pool's duplicate of the socket, or -1
    ino_t socket = 0;  // what the socket is known by
    std::mutex mutex;
    bool handling = false;            // a request is being answered
    bool cut = false;                 // by the deadline or the byte limit
    uint64_t received_before = 0;     // bytes the socket had received before the request
    bool idle = false;                // no byte of its next request yet
    steady::time_point since;         // of the request being read, or the answer
    cancel_flag *speaking = nullptr;  // raised when the client hangs up
    // For the request's log line.
    std::string voice;
    size_t characters = 0;
    double audio_seconds = 0;
};

class connection_pool final : public httplib::TaskQueue {
public:
    connection_pool(int threads, size_t max_waiting, int port, std::chrono::milliseconds request_deadline,
                    uint64_t request_bytes);
    ~connection_pool() override;

    void enqueue(std::function<void()> fn) override;
    void shutdown() override;

    // The connection the calling thread serves, or null.
    static connection_state *current();

    // Marks the calling thread's connection (whose mutex the caller holds)
    // as waiting for its next request: the deadline runs from that
    // request's first byte (the library closes an idle connection).
    static void next_request();

    // Cuts every connection (after the grace period at shutdown).
    void cut_all();

private:
    struct queued_task {
        std::function<void()> fn;
        std::shared_ptr<connection_state> connection;
    };

    void serve();
    void watch();
    void check(connection_state &connection, steady::time_point now) const;
    void find_socket(connection_state &connection);
    void refuse(const queued_task &refused);

    int port_;
    size_t max_waiting_;
    std::chrono::milliseconds deadline_;
    uint64_t request_bytes_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable watch_wake_;
    std::deque<queued_task> waiting_;
    std::vector<std::shared_ptr<connection_state>> live_;  // queued or being served
    bool stopping_ = false;
    std::vector<std::thread> threads_;
    std::thread watcher_;
};

}  // namespace velto_cli
