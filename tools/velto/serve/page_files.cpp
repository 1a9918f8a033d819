#include "page_files.h"

#include <algorithm>

namespace velto_cli {

const PageFile *find_page_file(std::string_view path) {
    std::span<const PageFile> files = page_files();
    auto found = std::find_if(files.begin(), files.end(), [path](const PageFile &f) { return f.path == path; });
    return found != files.end() ? &*found : nullptr;
}

}  // namespace velto_cli
