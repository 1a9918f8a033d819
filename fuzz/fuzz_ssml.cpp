// SSML documents from memory through the reader. Beyond the sanitizers'
// findings, a refused document that still says something, a refusal without
// its place, or an item that points outside the document is a finding.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ssml/ssml_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view document(reinterpret_cast<const char *>(data), size);
    velto::ssml_document doc;
    const velto::ssml_result result = velto::read_ssml(document, "en-us", doc);
    if (!result.ok) {
        if (!doc.items.empty() || !result.error.starts_with("SSML")) {
            std::abort();
        }
        return 0;
    }
    for (const velto::ssml_item &item : doc.items) {
        if (item.style >= doc.styles.size() || item.doc_offset + item.doc_length > size) {
            std::abort();
        }
        size_t text_at = 0;
        for (const velto::ssml_source &s : item.sources) {
            if (s.text_begin != text_at || s.text_end < s.text_begin || s.doc_end < s.doc_begin || s.doc_end > size) {
                std::abort();
            }
            text_at = s.text_end;
        }
        for (size_t at = 0; at <= item.text.size(); ++at) {
            const auto [from, to] = velto::ssml_doc_range(item, at, std::min(at + 3, item.text.size()));
            if (velto::ssml_doc_offset(item, at) > size || from > to || to > size) {
                std::abort();
            }
        }
    }
    return 0;
}
