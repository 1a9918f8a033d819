// UTF-8 text as the code points the phonemizer hands back, for tests that
// write phonemes as IPA.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "utf8.h"

namespace velto_test {

inline std::vector<int32_t> codepoints_of(const std::string &utf8) {
    std::vector<int32_t> out;
    const auto *s = reinterpret_cast<const unsigned char *>(utf8.c_str());
    for (int32_t cp = 0; *s != 0;) {
        s += velto::decode_utf8(s, &cp);
        out.push_back(cp);
    }
    return out;
}

}  // namespace velto_test
