#include "sentence_gatherer.h"

#include <vector>

#include "text_split.h"

namespace velto_cli {

std::string SentenceGatherer::add(std::string_view text) {
    pending_.append(text);
    std::vector<velto::Piece> pieces = velto::split_text(pending_);
    // The last piece that starts a sentence: everything before it is whole.
    for (size_t k = pieces.size(); k-- > 1;) {
        if (pieces[k].pause_before == velto::Pause::sentence || pieces[k].pause_before == velto::Pause::paragraph) {
            size_t end = pieces[k - 1].source_end;
            std::string whole = pending_.substr(0, end);
            pending_.erase(0, end);
            return whole;
        }
    }
    return {};
}

std::string SentenceGatherer::rest() {
    std::string left;
    left.swap(pending_);
    return left;
}

}  // namespace velto_cli
