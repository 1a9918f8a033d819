// How many bytes a TCP connection has received, from the kernel's own count,
// apart from the HTTP library (whose headers bring glibc's older tcp_info).
#pragma once

#include <cstdint>

namespace velto_cli {

// The bytes fd has received so far, or 0 where the kernel does not tell.
uint64_t tcp_bytes_received(int fd);

}  // namespace velto_cli
