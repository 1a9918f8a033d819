/*
 * Holds streamed text in one buffer and releases it up to the last sentence or paragraph break the
 * splitter finds.
 */
#include "sentence_gatherer.h"

#include <vector>

#include "text_split.h"

namespace velto_cli {

std::string sentence_gatherer::add(std::string_view text) {
    pending_.append(text);
    std::vector<velto::text_piece> pieces = velto::split_text(pending_);
    // The last piece that starts a sentence: everything before it is whole.
    for (size_t k = pieces.size(); k-- > 1;) {
        if (pieces[k].pause_before == velto::pause_kind::sentence ||
            pieces[k].pause_before == velto::pause_kind::paragraph) {
            // With three sentences pending, the first two leave together and the third stays, from
            // the byte where the second ended.
            size_t end = pieces[k - 1].source_end;
            std::string whole = pending_.substr(0, end);
            pending_.erase(0, end);
            return whole;
        }
    }
    return {};
}

std::string sentence_gatherer::rest() {
    std::string left;
    left.swap(pending_);
    return left;
}

}  // namespace velto_cli
