// Text that arrives in parts (Wyoming's synthesize-chunk), gathered until
// whole sentences stand, as the library's splitter cuts them, so that each
// sentence is spoken at once with the pause and gain of a whole text.
#pragma once

#include <string>
#include <string_view>

namespace velto_cli {

class sentence_gatherer {
public:
    // Adds text; returns the sentences it completed (empty when none): all
    // of the text before the last sentence, which may still go on.
    std::string add(std::string_view text);
    // What is left at the end of the stream.
    std::string rest();

    static constexpr size_t MAX_BYTES = 1 << 20;
    // Whether adding text would pass MAX_BYTES.
    bool too_long(std::string_view text) const { return pending_.size() + text.size() > MAX_BYTES; }

private:
    std::string pending_;
};

}  // namespace velto_cli
