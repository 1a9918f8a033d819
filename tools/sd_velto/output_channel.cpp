/*
 * Writes all the bytes given, carrying on after short writes and interrupted calls; another
 * failure sets broken_, and while it is set nothing is written.
 */
#include "output_channel.h"

#include <unistd.h>

#include <cerrno>

namespace sd_velto {

void output_channel::write(std::string_view bytes) {
    while (!broken_ && !bytes.empty()) {
        const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            broken_ = true;
            return;
        }
        bytes.remove_prefix(static_cast<size_t>(written));
    }
}

}  // namespace sd_velto
