// Lines of speech-dispatcher's module protocol: commands one per line, and
// the blocks that SPEAK, SET, AUDIO and the like send, ended by a lone dot.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace sd_velto {

// Reads up to `size` bytes into `buffer`; returns how many, 0 at the end of
// input, or -1 on an error that ends it too.
using byte_source = std::function<long(char *buffer, size_t size)>;

// A block as received: its lines with the dot stuffing undone.
struct data_block {
    std::vector<std::string> lines;
    bool too_long = false;  // more than the limit: the lines are dropped, the block read to its end
    bool ended = false;     // the input ended before the closing dot
};

class line_reader {
public:
    // Lines longer than max_line are cut to it (and marked too long); a
    // block is refused beyond max_block bytes.
    line_reader(byte_source source, size_t max_line, size_t max_block);

    // The next line without its newline (a trailing CR is kept), or nothing
    // at the end of input. *too_long, when given, tells whether it was cut.
    std::optional<std::string> next_line(bool *too_long = nullptr);

    // The lines up to the closing "." line.
    data_block next_block();

private:
    bool fill();

    byte_source source_;
    size_t max_line_;
    size_t max_block_;
    std::string buffer_;
    size_t start_ = 0;
    bool ended_ = false;
};

}  // namespace sd_velto
