/*
 * Looks up a page file by its exact path with a linear scan, giving null when none matches.
 */
#include "page_files.h"

#include <algorithm>

namespace velto_cli {

const page_file *find_page_file(std::string_view path) {
    std::span<const page_file> files = page_files();
    auto found = std::find_if(files.begin(), files.end(), [path](const page_file &f) { return f.path == path; });
    return found != files.end() ? &*found : nullptr;
}

}  // namespace velto_cli
