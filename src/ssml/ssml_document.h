// What an SSML document asks to be said, as plain data: no voice, no model,
// no espeak-ng. The reader (ssml_reader.h) builds it; the stream speaks it.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace velto {

// How a stretch of the document is spoken. Rates and volumes are factors of
// the voice's own, already multiplied through the nesting of the elements.
struct ssml_style {
    double rate = 1.0;    // 2 speaks twice as fast (half the length scale)
    double volume = 1.0;  // gain on the samples; 0 is silent
    std::string voice;    // <voice name=...>, empty for the stream's voice
    std::string lang;     // xml:lang in force, empty for the voice's own language

    bool operator==(const ssml_style &) const = default;
};

// A <break strength=...>, or what <s> and <p> stand for.
enum class ssml_strength { none, x_weak, weak, medium, strong, x_strong };

enum class ssml_item_kind {
    text,       // text for espeak-ng
    spelled,    // text whose characters are each read on their own (say-as characters, digits)
    phonemes,   // IPA for the voice's phoneme map, past espeak-ng
    pause,      // <break>
    sentence,   // the start or end of an <s>
    paragraph,  // the start or end of a <p>
    mark        // <mark name=...>
};

// Where a stretch of an item's text comes from: text bytes
// [text_begin, text_end) stand for document bytes [doc_begin, doc_end). When
// linear (text copied as written), byte k of the one is byte k of the other;
// otherwise (an entity, an expansion, an alias) the whole stretch stands for
// the whole range.
struct ssml_source {
    size_t text_begin = 0;
    size_t text_end = 0;
    size_t doc_begin = 0;
    size_t doc_end = 0;
    bool linear = false;
};

struct ssml_item {
    ssml_item_kind kind = ssml_item_kind::text;
    // text and spelled: what is read; phonemes: the IPA; mark: its name.
    std::string text;
    std::vector<ssml_source> sources;  // text and spelled only, in order
    size_t doc_offset = 0;             // the document bytes the item stands for
    size_t doc_length = 0;
    size_t style = 0;  // index into ssml_document::styles
    // pause only: the time asked for in milliseconds, or -1 for the strength.
    int pause_ms = -1;
    ssml_strength strength = ssml_strength::medium;
};

struct ssml_document {
    std::vector<ssml_style> styles;  // styles[0] is the document's own
    std::vector<ssml_item> items;    // in the order they are spoken
};

// The document byte that byte `at` of an item's text stands for (at may be
// the text's size, for its end).
size_t ssml_doc_offset(const ssml_item &item, size_t at);

// The document bytes [first, second) that the item's text bytes
// [begin, end) stand for: where either end falls in an alias or an
// expansion, all of the text that it replaces.
std::pair<size_t, size_t> ssml_doc_range(const ssml_item &item, size_t begin, size_t end);

}  // namespace velto
