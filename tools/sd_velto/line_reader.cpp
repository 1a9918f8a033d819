/*
 * Turns a byte source into lines and dot-ended blocks. next_line() searches the unread part of
 * buffer_, from start_ on, and calls fill() for more when no newline is there; next_block() is
 * built on next_line(). Once the source gives nothing, ended_ stays set and the source is not
 * asked again.
 */
#include "line_reader.h"

#include <utility>

namespace sd_velto {

namespace {

constexpr size_t read_size = size_t{64} * 1024;

}  // namespace

line_reader::line_reader(byte_source source, size_t max_line, size_t max_block)
    : source_(std::move(source)), max_line_(max_line), max_block_(max_block) {}

bool line_reader::fill() {
    if (ended_) {
        return false;
    }
    // Bytes already handed out go before the buffer grows, and start_ returns to 0 with them, or
    // it would skip unread bytes.
    if (start_ > 0) {
        buffer_.erase(0, start_);
        start_ = 0;
    }
    const size_t old_size = buffer_.size();
    buffer_.resize(old_size + read_size);
    const long got = source_(buffer_.data() + old_size, read_size);
    buffer_.resize(old_size + (got > 0 ? static_cast<size_t>(got) : 0));
    if (got <= 0) {
        ended_ = true;
        return false;
    }
    return true;
}

std::optional<std::string> line_reader::next_line(bool *too_long) {
    std::string line;
    bool cut = false;
    for (;;) {
        const size_t newline = buffer_.find('\n', start_);
        const size_t end = newline == std::string::npos ? buffer_.size() : newline;
        // The line never exceeds max_line_, so this cannot wrap. With a limit of 5, "abcdefg"
        // gives "abcde", and the rest is consumed but not kept.
        const size_t room = max_line_ - line.size();
        const size_t take = std::min(end - start_, room);
        line.append(buffer_, start_, take);
        cut = cut || take < end - start_;
        if (newline != std::string::npos) {
            start_ = newline + 1;
            break;
        }
        start_ = buffer_.size();
        if (!fill()) {
            if (line.empty() && !cut) {
                return std::nullopt;
            }
            break;  // the last line had no newline: it still counts
        }
    }
    if (too_long != nullptr) {
        *too_long = cut;
    }
    return line;
}

data_block line_reader::next_block() {
    data_block block;
    size_t bytes = 0;
    for (;;) {
        bool cut = false;
        std::optional<std::string> line = next_line(&cut);
        if (!line) {
            block.ended = true;
            return block;
        }
        if (*line == ".") {
            return block;
        }
        if (*line == "..") {
            line->erase(0, 1);  // a text line of one dot, stuffed by the sender
        }
        // Counting the newline makes empty lines use up the limit too.
        bytes += line->size() + 1;
        if (cut || bytes > max_block_) {
            block.too_long = true;
        }
        if (!block.too_long) {
            block.lines.push_back(std::move(*line));
        } else {
            block.lines.clear();
        }
    }
}

}  // namespace sd_velto
