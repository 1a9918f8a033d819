// <say-as>: what its text becomes before espeak-ng reads it. espeak-ng reads
// numbers as cardinals already; what it cannot be told in plain text is to
// spell, to read digits one by one, or how a date is ordered.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ssml_document.h"

namespace velto {

// One part of an expansion: kind is text (read as written), spelled (each
// character read on its own) or pause (a weak break between groups).
struct say_as_part {
    ssml_item_kind kind = ssml_item_kind::text;
    std::string text;
};

// The parts that say-as `interpret_as` (with its `format`) makes of text in
// the language lang (an espeak-ng voice name or xml:lang value):
//   characters, spell-out, verbatim  spelled
//   digits                           spelled
//   cardinal, number                 as written (espeak-ng reads numbers)
//   ordinal                          English: "3" becomes "3rd"; other languages as written
//   telephone                        each group of digits spelled, a pause between groups
//   date (format mdy, dmy, ymd, md, dm, ym, my, d, m, y; default mdy)
//                                    English: "March 5th 2024"; other languages as written
// Anything else, or a value the form does not fit, is read as written.
std::vector<say_as_part> expand_say_as(std::string_view interpret_as, std::string_view format, std::string_view text,
                                       std::string_view lang);

}  // namespace velto
