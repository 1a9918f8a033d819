// The text and marks of the SSML that speech-dispatcher sends, read without
// an XML parser: tags are removed, the five entities and character
// references decoded, and each <mark name=.../> kept with its place in the
// text. Whatever is not well-formed markup is kept as text, so nothing a
// client sends is dropped.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace sd_velto {

struct ssml_run {
    bool is_mark = false;
    std::string value;  // text, or the mark's name
};

// The document as runs of text and marks, in order. Adjacent text is one
// run; </p>, </s> and <break> become white space so that words stay apart.
std::vector<ssml_run> read_ssml_runs(std::string_view document);

// Text with its entities and character references decoded; unknown or
// malformed ones are kept as written.
std::string decode_entities(std::string_view text);

}  // namespace sd_velto
