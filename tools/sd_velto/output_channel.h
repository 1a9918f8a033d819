// Standard output shared by the command reader (replies) and the speaking
// thread (events): one lock, so that an event never lands inside a reply.
#pragma once

#include <mutex>
#include <string_view>

namespace sd_velto {

class output_channel {
public:
    explicit output_channel(int fd) : fd_(fd) {}

    // Held around every write, and around the state the writes depend on.
    std::mutex &mutex() { return mutex_; }

    // Writes all of bytes; the caller holds mutex(). Once a write fails
    // (speech-dispatcher went away) the rest are dropped: the reader then
    // sees the end of its input and the module ends.
    void write(std::string_view bytes);

private:
    std::mutex mutex_;
    int fd_;
    bool broken_ = false;
};

}  // namespace sd_velto
