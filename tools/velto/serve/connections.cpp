#include "connections.h"

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "tcp_bytes.h"

namespace velto_cli {

namespace {

thread_local connection_state *serving = nullptr;

constexpr auto WATCH_INTERVAL = std::chrono::milliseconds(20);

int local_port(int fd) {
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size) != 0) {
        return -1;
    }
    if (address.ss_family == AF_INET) {
        return ntohs(reinterpret_cast<const sockaddr_in &>(address).sin_port);
    }
    if (address.ss_family == AF_INET6) {
        return ntohs(reinterpret_cast<const sockaddr_in6 &>(address).sin6_port);
    }
    return -1;
}

bool connected(int fd) {
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    return getpeername(fd, reinterpret_cast<sockaddr *>(&address), &size) == 0;
}

// Best effort: the socket may already be gone.
void say_and_cut(int fd, std::string_view answer) {
    if (!answer.empty()) {
        ssize_t ignored = send(fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        static_cast<void>(ignored);
    }
    ::shutdown(fd, SHUT_RDWR);
}

bool hung_up(int fd) {
    pollfd p{fd, POLLRDHUP, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

constexpr std::string_view TOO_SLOW =
    "HTTP/1.1 408 Request Timeout\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: 74\r\n\r\n"
    "{\"error\": {\"message\": \"the request took too long\", \"type\": \"timeout_error\"}}";
constexpr std::string_view TOO_LARGE =
    "HTTP/1.1 413 Content Too Large\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: "
    "77\r\n\r\n"
    "{\"error\": {\"message\": \"the request is too large\", \"type\": \"invalid_request_error\"}}";
constexpr std::string_view FULL =
    "HTTP/1.1 503 Service Unavailable\r\nRetry-After: 1\r\nContent-Type: application/json\r\nConnection: close\r\n"
    "Content-Length: 70\r\n\r\n{\"error\": {\"message\": \"the service is busy\", \"type\": \"server_error\"}}";

// Closes the pool's duplicate, under the pool's lock, so that no later search
// finds it unheld.
void forget(connection_state &connection) {
    std::lock_guard<std::mutex> state(connection.mutex);
    if (connection.fd >= 0) {
        close(connection.fd);
    }
    connection.fd = -1;
    connection.socket = 0;
}

}  // namespace

connection_pool::connection_pool(int threads, size_t max_waiting, int port, std::chrono::milliseconds request_deadline,
                                 uint64_t request_bytes)
    : port_(port), max_waiting_(max_waiting), deadline_(request_deadline), request_bytes_(request_bytes) {
    for (int i = 0; i < threads; ++i) {
        threads_.emplace_back([this] { serve(); });
    }
    watcher_ = std::thread([this] { watch(); });
}

connection_pool::~connection_pool() { shutdown(); }

connection_state *connection_pool::current() { return serving; }

void connection_pool::next_request() {
    if (serving != nullptr) {
        serving->handling = false;
        serving->idle = true;
        serving->received_before = tcp_bytes_received(serving->fd);
    }
}

// The socket on the service's port that no task holds: the library accepts
// one connection at a time and hands it over before the next accept. Two
// such sockets would leave it unknown which is the new one.
void connection_pool::find_socket(connection_state &connection) {
    DIR *dir = opendir("/proc/self/fd");
    if (dir == nullptr) {
        return;
    }
    int found = -1;
    ino_t found_inode = 0;
    bool ambiguous = false;
    while (dirent *entry = readdir(dir)) {
        int fd = std::atoi(entry->d_name);
        struct stat st {};
        if (fd < 0 || entry->d_name[0] == '.' || fd == dirfd(dir) || fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode) ||
            local_port(fd) != port_ || !connected(fd)) {
            continue;
        }
        bool held = std::any_of(live_.begin(), live_.end(), [&st](const auto &c) { return c->socket == st.st_ino; });
        if (held || st.st_ino == found_inode) {
            continue;
        }
        ambiguous = found >= 0;
        found = fd;
        found_inode = st.st_ino;
    }
    closedir(dir);
    if (found >= 0 && !ambiguous) {
        connection.fd = fcntl(found, F_DUPFD_CLOEXEC, 0);
        connection.socket = connection.fd >= 0 ? found_inode : 0;
    }
}

void connection_pool::enqueue(std::function<void()> fn) {
    queued_task pending_task{std::move(fn), std::make_shared<connection_state>()};
    std::unique_lock<std::mutex> lock(mutex_);
    find_socket(*pending_task.connection);
    if (waiting_.size() >= max_waiting_ || stopping_) {
        lock.unlock();
        refuse(pending_task);
        return;
    }
    live_.push_back(pending_task.connection);
    waiting_.push_back(std::move(pending_task));
    wake_.notify_one();
}

// Answers 503 itself and lets the library's task end at once on the cut
// socket.
void connection_pool::refuse(const queued_task &refused) {
    if (refused.connection->fd >= 0) {
        say_and_cut(refused.connection->fd, FULL);
    }
    forget(*refused.connection);
    refused.fn();
}

void connection_pool::serve() {
    while (true) {
        queued_task pending_task;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
            if (waiting_.empty()) {
                return;
            }
            pending_task = std::move(waiting_.front());
            waiting_.pop_front();
            std::lock_guard<std::mutex> state(pending_task.connection->mutex);
            // Its first request is read under the deadline from its first byte,
            // as every later one: a connection opened ahead of its request
            // is the library's to close when idle.
            pending_task.connection->since = steady::now();
            pending_task.connection->idle = true;
        }
        serving = pending_task.connection.get();
        pending_task.fn();
        serving = nullptr;
        std::lock_guard<std::mutex> lock(mutex_);
        forget(*pending_task.connection);
        live_.erase(std::find(live_.begin(), live_.end(), pending_task.connection));
    }
}

// A request arrives whole within the deadline from its first byte, and
// within the byte limit; a client that hangs up while spoken to cancels it.
void connection_pool::check(connection_state &c, steady::time_point now) const {
    if (c.handling) {
        if (c.speaking != nullptr && hung_up(c.fd)) {
            c.speaking->raise();
        }
        return;
    }
    uint64_t received = tcp_bytes_received(c.fd) - c.received_before;
    if (c.idle && received > 0) {
        c.idle = false;
        c.since = now;
    }
    if (received > request_bytes_) {
        // A flood ends with a reset once the socket is closed, or the kernel
        // would hold the sender off for a minute with a closed window.
        linger reset{1, 0};
        setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        say_and_cut(c.fd, TOO_LARGE);
        c.cut = true;
    } else if (!c.idle && now - c.since > deadline_) {
        say_and_cut(c.fd, TOO_SLOW);
        c.cut = true;
    }
}

void connection_pool::watch() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        watch_wake_.wait_for(lock, WATCH_INTERVAL);
        steady::time_point now = steady::now();
        for (const auto &c : live_) {
            std::lock_guard<std::mutex> state(c->mutex);
            if (c->fd >= 0 && c->since != steady::time_point() && !c->cut) {  // else still waiting for a thread
                check(*c, now);
            }
        }
    }
}

void connection_pool::cut_all() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto &c : live_) {
        std::lock_guard<std::mutex> state(c->mutex);
        if (c->speaking != nullptr) {
            c->speaking->raise();
        }
        if (c->fd >= 0) {
            say_and_cut(c->fd, {});
        }
    }
}

void connection_pool::shutdown() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_ && threads_.empty()) {
            return;
        }
        stopping_ = true;
    }
    wake_.notify_all();
    watch_wake_.notify_all();
    for (std::thread &t : threads_) {
        t.join();
    }
    threads_.clear();
    if (watcher_.joinable()) {
        watcher_.join();
    }
}

}  // namespace velto_cli
