// Reads an SSML document into what it asks to be said (ssml_document.h).
//
// expat parses it. A document that is not well-formed XML, or that breaks a
// limit below, is refused whole with its line and column, so that nothing of
// it is spoken. Entity declarations are refused (a document cannot make
// itself grow while being read), and nothing outside the document is ever
// read: no DTD, no external entity, no <lexicon> or <audio> URI.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "ssml_document.h"

namespace velto {

// The most a document may hold: SSML nests a handful of elements deep, and
// an attribute is a name, a value or at most one word's IPA.
constexpr size_t MAX_SSML_BYTES = 4u << 20;
constexpr int MAX_SSML_DEPTH = 64;
constexpr size_t MAX_SSML_ATTRIBUTE_BYTES = 1024;

struct ssml_result {
    bool ok = false;
    std::string error;                  // "SSML line L, column C: ..." when not ok
    std::vector<std::string> warnings;  // values that were ignored, one line each
};

// Reads document (UTF-8, whatever its declaration says) into out. lang is
// the language of the voice that will speak it (an espeak-ng voice name),
// for the say-as forms that depend on it, until xml:lang says otherwise.
// On failure out is left empty.
ssml_result read_ssml(std::string_view document, std::string_view lang, ssml_document &out);

}  // namespace velto
