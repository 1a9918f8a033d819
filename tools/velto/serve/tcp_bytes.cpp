/*
 * Reads a socket's received-byte counter through TCP_INFO, giving 0 for a negative descriptor or a
 * failed call.
 */
#include "tcp_bytes.h"

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace velto_cli {

uint64_t tcp_bytes_received(int fd) {
    // Zeroed, so a kernel that fills in less leaves the counter 0.
    tcp_info info{};
    socklen_t size = sizeof info;
    return fd >= 0 && getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) == 0 ? info.tcpi_bytes_received : 0;
}

}  // namespace velto_cli
