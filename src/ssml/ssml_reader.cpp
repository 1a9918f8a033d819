/*
 * Turns an SSML document into a flat list of items and a table of styles in one expat pass, and
 * maps bytes of an item's text back to document bytes. read_ssml checks the size and runs a
 * reader, whose expat callbacks go through guarded to start, text and end. These share a stack of
 * open elements: start pushes and settles the style, text goes to the last item or to an element
 * that captures it, and end pops and emits what was captured. The first failure stops the parse
 * and leaves an empty document; lesser problems become warnings.
 */
#include "ssml_reader.h"

#include <expat.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <tuple>
#include <utility>

#include "say_as.h"
#include "ssml_values.h"

namespace velto {

// A boundary between two sources belongs to the later one; the text's very end belongs to the
// last. With text [0,3) copied from bytes 10 to 13 and [3,4) from an entity at 13 to 18, at 3
// gives 13 and at 4 gives 18.
size_t ssml_doc_offset(const ssml_item &item, size_t at) {
    for (const ssml_source &s : item.sources) {
        if (at < s.text_end || (at == s.text_end && &s == &item.sources.back())) {
            if (s.linear) {
                // The max keeps the unsigned subtraction from wrapping when at lies before this
                // source.
                return s.doc_begin + (std::max(at, s.text_begin) - s.text_begin);
            }
            // A stretch that is not linear has no inner positions, so anything past its start maps
            // to its end.
            return at <= s.text_begin ? s.doc_begin : s.doc_end;
        }
    }
    // Reached when the item has no sources, as a pause or mark has none, or when at is past its
    // text.
    return item.doc_offset + item.doc_length;
}

// Looks up the sources of the first and the last byte, not of end itself, so a range that stops on
// a boundary does not pull in the next source. For "a&amp;b" at document byte 10, text bytes [1,
// 2) give {11, 16}, the whole entity.
std::pair<size_t, size_t> ssml_doc_range(const ssml_item &item, size_t begin, size_t end) {
    const auto source_of = [&](size_t at) -> const ssml_source * {
        for (const ssml_source &s : item.sources) {
            if (at >= s.text_begin && at < s.text_end) {
                return &s;
            }
        }
        return nullptr;
    };
    const ssml_source *first = source_of(begin);
    const ssml_source *last = end > begin ? source_of(end - 1) : first;
    // No source holds one of the bytes, so the answer is an empty range at the place where begin
    // falls.
    if (first == nullptr || last == nullptr) {
        const size_t at = ssml_doc_offset(item, begin);
        return {at, at};
    }
    const size_t from = first->linear ? first->doc_begin + (begin - first->text_begin) : first->doc_begin;
    const size_t to = last->linear ? last->doc_begin + (end - last->text_begin) : last->doc_end;
    return {from, std::max(from, to)};
}

namespace {

// Decides what open does at the start tag and what end does at the closing one. Prosody, voice and
// emphasis need no case in open, because styled recognises them by name.
enum class element {
    transparent,  // speak, lang, audio, token, w, lookup, unknown ones: their text is spoken
    paragraph,
    sentence,
    pause,
    prosody,
    say_as,
    sub,
    phoneme,
    mark,
    voice,
    emphasis,
    unspoken,  // desc, meta, metadata, lexicon: nothing of them is spoken
};

struct known_element {
    std::string_view name;
    element kind;
};

// Names stand here without a prefix, since on_start strips it, and they match by exact case. The
// size must follow the rows: a larger one would add entries with an empty name.
constexpr std::array<known_element, 21> ELEMENTS{{
    {"speak", element::transparent}, {"p", element::paragraph},       {"paragraph", element::paragraph},
    {"s", element::sentence},        {"sentence", element::sentence}, {"break", element::pause},
    {"prosody", element::prosody},   {"say-as", element::say_as},     {"sub", element::sub},
    {"phoneme", element::phoneme},   {"mark", element::mark},         {"voice", element::voice},
    {"emphasis", element::emphasis}, {"lang", element::transparent},  {"audio", element::transparent},
    {"token", element::transparent}, {"w", element::transparent},     {"lookup", element::transparent},
    {"desc", element::unspoken},     {"meta", element::unspoken},     {"metadata", element::unspoken},
}};

// `lexicon` is unspoken too, but never fetched: it is listed apart so that
// its warning can say so.
constexpr std::string_view LEXICON_ELEMENT = "lexicon";

// One entry of the stack, from start tag to end tag. Attributes needed at the end tag are copied
// here, because expat's attribute strings last only as long as the start callback.
struct open_element {
    element kind = element::transparent;
    // Index into doc_.styles; the parent's until open replaces it.
    size_t style = 0;
    bool inert = false;  // inside a say-as, sub, phoneme or unspoken element: no effect of its own
    // Document byte just past the start tag; with the start of the end tag it bounds the content.
    size_t content_begin = 0;
    std::string collected;  // say-as, sub, phoneme: their text
    std::string first;      // say-as interpret-as, sub alias, phoneme ph
    std::string second;     // say-as format, phoneme alphabet
    // Tells a missing attribute from an empty one: <sub alias=""> says nothing, while <sub>
    // without an alias speaks its own text.
    bool has_first = false;
    bool has_second = false;
};

// Good for one read: the stack, the failure flag and the warnings are not reset. It holds views
// and references, so document, lang, doc and result must outlive it.
class reader {
public:
    reader(std::string_view document, std::string_view lang, ssml_document &doc, ssml_result &result)
        : document_(document), lang_(lang), doc_(doc), result_(result) {}

    void read();

private:
    static void XMLCALL on_start(void *self, const XML_Char *name, const XML_Char **attributes);
    static void XMLCALL on_end(void *self, const XML_Char *name);
    static void XMLCALL on_text(void *self, const XML_Char *text, int length);
    static void XMLCALL on_entity_declaration(void *self, const XML_Char *name, int is_parameter, const XML_Char *, int,
                                              const XML_Char *, const XML_Char *, const XML_Char *, const XML_Char *);
    static void XMLCALL on_skipped_entity(void *self, const XML_Char *name, int is_parameter);

    template <typename F>
    static void guarded(void *self, F &&f);

    void start(std::string_view name, const XML_Char **attributes);
    void end();
    void text(std::string_view text);
    void fail(const std::string &message);
    // The set drops repeats, so a warning raised by a hundred elements is reported once.
    void warn(std::string message) { warnings_.insert(std::move(message)); }

    void open(std::string_view name, open_element &e, const XML_Char **attributes);
    bool attributes_fit(std::string_view name, const XML_Char **attributes);
    size_t styled(std::string_view name, const ssml_style &parent, const XML_Char **attributes);
    size_t intern(const ssml_style &style);
    void add_pause(const XML_Char **attributes);
    void add_mark(const XML_Char **attributes);
    void close_captured(const open_element &e, size_t content_end);
    void append_text(std::string_view text, size_t doc_begin, size_t doc_end, size_t style, bool as_written);
    ssml_item &add_item(ssml_item_kind kind, size_t doc_begin, size_t doc_end);
    std::string_view lang_of(size_t style) const;
    size_t event_begin() const;
    size_t event_end() const;
    void finish();

    std::string_view document_;
    std::string_view lang_;
    ssml_document &doc_;
    ssml_result &result_;
    // Owned by the unique_ptr in read, so it is valid only while read runs.
    XML_Parser parser_ = nullptr;
    bool failed_ = false;
    std::vector<open_element> stack_;
    // SIZE_MAX when nothing captures. The outermost capturing element sets it; start returns early
    // for those within, so they cannot move it.
    size_t inert_from_ = SIZE_MAX;  // index in stack_ of the element that made its content inert
    bool text_open_ = false;        // the last item is text that more text may join
    // Finds the index of an equal style, so equal styles share one index and append_text can
    // compare indexes alone.
    std::map<std::tuple<double, double, std::string, std::string>, size_t> style_index_;
    std::set<std::string> warnings_;
};

// expat passes names and values in alternation, ended by a null name. The result points into
// expat's memory, so callers copy what they keep.
const char *attribute(const XML_Char **attributes, std::string_view name) {
    for (const XML_Char **a = attributes; a[0] != nullptr; a += 2) {
        if (name == a[0]) {
            return a[1];
        }
    }
    return nullptr;
}

// "ssml:speak" is <speak>: the reader does not resolve namespaces, and SSML
// has only the one.
std::string_view local_name(std::string_view name) {
    // Applies to element names only; attributes such as xml:lang are looked up with their prefix.
    const size_t colon = name.rfind(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Every callback runs through here. expat may still deliver a few events after XML_StopParser, and
// the check on failed_ makes them do nothing.
template <typename F>
void reader::guarded(void *self, F &&f) {
    auto *r = static_cast<reader *>(self);
    if (r->failed_) {
        return;
    }
    try {
        f(*r);
    } catch (...) {  // nothing may unwind through expat
        r->fail("out of memory");
    }
}

void XMLCALL reader::on_start(void *self, const XML_Char *name, const XML_Char **attributes) {
    guarded(self, [&](reader &r) { r.start(local_name(name), attributes); });
}

// The name can be dropped: expat rejects mismatched tags, so the element that closes is the top of
// the stack.
void XMLCALL reader::on_end(void *self, const XML_Char *) {
    guarded(self, [](reader &r) { r.end(); });
}

// expat's text is not null-terminated, and one run of text may arrive in several calls, split at
// entities and line ends.
void XMLCALL reader::on_text(void *self, const XML_Char *text, int length) {
    guarded(self, [&](reader &r) { r.text(std::string_view(text, static_cast<size_t>(length))); });
}

// Fails at the declaration, even if the entity is never used, so no declared entity is expanded.
// The five predefined entities and character references need no declaration and arrive as text.
void XMLCALL reader::on_entity_declaration(void *self, const XML_Char *, int, const XML_Char *, int, const XML_Char *,
                                           const XML_Char *, const XML_Char *, const XML_Char *) {
    guarded(self, [](reader &r) { r.fail("entity declarations are refused"); });
}

// When a DTD is left unread, expat does not count an undeclared entity as an error and reports it
// here instead. Failing keeps its text from vanishing unnoticed.
void XMLCALL reader::on_skipped_entity(void *self, const XML_Char *name, int) {
    guarded(self, [&](reader &r) { r.fail("undefined entity &" + std::string(name) + ";"); });
}

// The first failure wins, so a later one cannot replace its message. The position is read before
// the parser stops, and expat's columns count from 0, hence the 1 added.
void reader::fail(const std::string &message) {
    if (failed_) {
        return;
    }
    failed_ = true;
    // Large enough for the fixed 21 characters, two numbers of 20 digits and the terminator, 62
    // bytes in all.
    char where[64];
    std::snprintf(where, sizeof where,
                  "SSML line %lu, column %lu: ", static_cast<unsigned long>(XML_GetCurrentLineNumber(parser_)),
                  static_cast<unsigned long>(XML_GetCurrentColumnNumber(parser_) + 1));
    result_.error = where + message;
    XML_StopParser(parser_, XML_FALSE);
}

// expat gives -1 when it has no position; that becomes the document's end. The index counts from
// the document's first byte because read passes it all in one call.
size_t reader::event_begin() const {
    const XML_Index at = XML_GetCurrentByteIndex(parser_);
    return at < 0 ? document_.size() : std::min(static_cast<size_t>(at), document_.size());
}

size_t reader::event_end() const {
    const int count = XML_GetCurrentByteCount(parser_);
    return std::min(event_begin() + static_cast<size_t>(std::max(count, 0)), document_.size());
}

// The view may point into doc_.styles, so it holds only until intern adds another style.
std::string_view reader::lang_of(size_t style) const {
    const std::string &lang = doc_.styles[style].lang;
    return lang.empty() ? lang_ : std::string_view(lang);
}

// The size before the push is the index the new style will get: with two styles stored, a new one
// becomes 2. If the key exists, emplace changes nothing and the old index is returned.
size_t reader::intern(const ssml_style &style) {
    const auto key = std::make_tuple(style.rate, style.volume, style.voice, style.lang);
    const auto [at, inserted] = style_index_.emplace(key, doc_.styles.size());
    if (inserted) {
        doc_.styles.push_back(style);
    }
    return at->second;
}

// Checks every attribute of every element, known or not, captured or not, before start pushes
// anything. A value of exactly the limit passes.
bool reader::attributes_fit(std::string_view name, const XML_Char **attributes) {
    for (const XML_Char **a = attributes; a[0] != nullptr; a += 2) {
        if (std::strlen(a[1]) > MAX_SSML_ATTRIBUTE_BYTES) {
            fail("attribute " + std::string(a[0]) + " of <" + std::string(name) + "> is longer than " +
                 std::to_string(MAX_SSML_ATTRIBUTE_BYTES) + " bytes");
            return false;
        }
    }
    return true;
}

// The style of an element's content: its parent's, changed by what the
// element says.
size_t reader::styled(std::string_view name, const ssml_style &parent, const XML_Char **attributes) {
    // A copy, so whatever the element does not set is inherited.
    ssml_style style = parent;
    if (const char *lang = attribute(attributes, "xml:lang")) {
        style.lang = lang;
    }
    const std::string element_name(name);
    if (name == "voice") {
        if (const char *voice = attribute(attributes, "name")) {
            style.voice = voice;
        }
        // Applies only when neither this element nor an ancestor set a language, so xml:lang wins.
        // Of a list such as "en-US fr" the first entry, "en-US", is taken.
        if (const char *languages = attribute(attributes, "languages"); languages != nullptr && style.lang.empty()) {
            const std::string_view list(languages);
            style.lang = std::string(list.substr(0, list.find(' ')));
        }
        for (const char *ignored : {"gender", "age", "variant"}) {
            if (attribute(attributes, ignored) != nullptr) {
                warn(std::string("<voice ") + ignored + "> is not supported; only name and xml:lang choose a voice");
            }
        }
    } else if (name == "prosody") {
        if (const char *rate = attribute(attributes, "rate")) {
            // The parent's rate is passed in and the result replaces the inherited rate. A value
            // that cannot be read leaves the inherited one; volume works the same way.
            if (const std::optional<double> r = ssml_rate(rate, parent.rate)) {
                style.rate = *r;
            } else {
                warn("<prosody rate=\"" + std::string(rate) + "\"> is not a rate; ignored");
            }
        }
        if (const char *volume = attribute(attributes, "volume")) {
            if (const std::optional<double> v = ssml_volume(volume, parent.volume)) {
                style.volume = *v;
            } else {
                warn("<prosody volume=\"" + std::string(volume) + "\"> is not a volume; ignored");
            }
        }
        for (const char *ignored : {"pitch", "range", "contour", "duration"}) {
            if (attribute(attributes, ignored) != nullptr) {
                warn(std::string("<prosody ") + ignored + "> is not supported; ignored");
            }
        }
    } else if (name == "emphasis") {
        const char *level = attribute(attributes, "level");
        std::optional<ssml_emphasis> e = ssml_emphasis_of(level != nullptr ? level : "moderate");
        if (!e) {
            warn("<emphasis level=\"" + std::string(level) + "\"> is not a level; moderate used");
            e = ssml_emphasis_of("moderate");
        }
        // Emphasis multiplies what is inherited, so nesting compounds; the clamps keep deep
        // nesting within the limits.
        style.rate = std::clamp(style.rate * e->rate, MIN_SSML_RATE, MAX_SSML_RATE);
        style.volume = std::clamp(style.volume * e->volume, 0.0, MAX_SSML_VOLUME);
    }
    // Must come last: adding a style may move the vector's storage, and parent refers into it.
    return intern(style);
}

// Takes the style of the innermost open element, which callers overwrite where that is not the
// right one. It also closes the current text item, so later text starts a new one. The reference
// lasts until the next item is added.
ssml_item &reader::add_item(ssml_item_kind kind, size_t doc_begin, size_t doc_end) {
    ssml_item &item = doc_.items.emplace_back();
    item.kind = kind;
    item.doc_offset = doc_begin;
    item.doc_length = doc_end - doc_begin;
    item.style = stack_.empty() ? 0 : stack_.back().style;
    text_open_ = false;
    return item;
}

void reader::add_pause(const XML_Char **attributes) {
    ssml_item &item = add_item(ssml_item_kind::pause, event_begin(), event_end());
    if (const char *time = attribute(attributes, "time")) {
        if (const std::optional<int> ms = ssml_time_ms(time)) {
            // With a readable time the strength is not looked at, so a bad strength beside it
            // raises no warning.
            item.pause_ms = *ms;
            return;
        }
        warn("<break time=\"" + std::string(time) + "\"> is not a time; its strength used");
    }
    if (const char *strength = attribute(attributes, "strength")) {
        if (const std::optional<ssml_strength> s = ssml_strength_of(strength)) {
            item.strength = *s;
        } else {
            warn("<break strength=\"" + std::string(strength) + "\"> is not a strength; medium used");
        }
    }
}

void reader::add_mark(const XML_Char **attributes) {
    const char *name = attribute(attributes, "name");
    // Returns before add_item, so the text before and after the mark still joins into one item.
    if (name == nullptr) {
        warn("<mark> without a name; ignored");
        return;
    }
    ssml_item &item = add_item(ssml_item_kind::mark, event_begin(), event_begin());
    item.text = name;
}

void reader::open(std::string_view name, open_element &e, const XML_Char **attributes) {
    const auto known =
        std::find_if(ELEMENTS.begin(), ELEMENTS.end(), [&](const known_element &k) { return k.name == name; });
    // Unspoken is the right kind for lexicon, the one such name outside the table; other unknown
    // names are switched to transparent below.
    e.kind = known != ELEMENTS.end() ? known->kind : element::unspoken;
    if (known == ELEMENTS.end() && name == LEXICON_ELEMENT) {
        warn("<lexicon> is not read; give a lexicon to the voice instead");
    } else if (known == ELEMENTS.end()) {
        e.kind = element::transparent;
        warn("<" + std::string(name) + "> is not an SSML element velto knows; its text is spoken");
    }
    // On the way in e.style is the parent's index. It must be replaced before the switch, because
    // add_pause and add_mark take their style from e, the top of the stack.
    e.style = styled(name, doc_.styles[e.style], attributes);
    const auto take = [&](const char *first, const char *second) {
        if (const char *v = attribute(attributes, first)) {
            e.first = v;
            e.has_first = true;
        }
        if (const char *v = second != nullptr ? attribute(attributes, second) : nullptr) {
            e.second = v;
            e.has_second = true;
        }
    };
    switch (e.kind) {
        case element::paragraph:
            add_item(ssml_item_kind::paragraph, event_begin(), event_begin()).style = e.style;
            break;
        case element::sentence:
            add_item(ssml_item_kind::sentence, event_begin(), event_begin()).style = e.style;
            break;
        case element::pause:
            add_pause(attributes);
            break;
        case element::mark:
            add_mark(attributes);
            break;
        case element::say_as:
            take("interpret-as", "format");
            break;
        case element::sub:
            take("alias", nullptr);
            break;
        case element::phoneme:
            take("ph", "alphabet");
            break;
        default:
            break;
    }
}

// Both limits are checked before the push, so a refused element never reaches the stack.
void reader::start(std::string_view name, const XML_Char **attributes) {
    if (stack_.size() >= static_cast<size_t>(MAX_SSML_DEPTH)) {
        fail("elements nested deeper than " + std::to_string(MAX_SSML_DEPTH));
        return;
    }
    if (!attributes_fit(name, attributes)) {
        return;
    }
    open_element &e = stack_.emplace_back();
    // The end of the start tag's event is where the content begins.
    e.content_begin = event_end();
    // Inside a capturing element, open is skipped: a <break/> within <sub> adds no pause and
    // raises no warning.
    if (inert_from_ != SIZE_MAX) {
        e.inert = true;
        e.style = stack_[stack_.size() - 2].style;
        return;
    }
    e.style = stack_.size() > 1 ? stack_[stack_.size() - 2].style : 0;
    open(name, e, attributes);
    // Set after the element's own open, so that its attributes are still read; from here on its
    // descendants are inert.
    if (e.kind == element::say_as || e.kind == element::sub || e.kind == element::phoneme ||
        e.kind == element::unspoken) {
        inert_from_ = stack_.size() - 1;
    }
}

// Runs after the element has left the stack, so add_item would give its items the parent's style;
// each branch therefore sets e.style.
void reader::close_captured(const open_element &e, size_t content_end) {
    const size_t begin = std::min(e.content_begin, content_end);
    if (e.kind == element::sub) {
        // An alias stands as a whole for the content. Without one the text may map byte by byte,
        // but only if the lengths agree: "a&amp;b" collects 3 bytes from 7, so it maps as a whole.
        append_text(e.has_first ? e.first : e.collected, begin, content_end, e.style, !e.has_first);
        return;
    }
    if (e.kind == element::phoneme) {
        // A missing alphabet counts as IPA. If ph is missing or empty, the element's text is
        // spoken without a warning.
        const bool ipa = !e.has_second || e.second == "ipa";
        if (ipa && e.has_first && !e.first.empty()) {
            add_item(ssml_item_kind::phonemes, begin, content_end).text = e.first;
            doc_.items.back().style = e.style;
            return;
        }
        if (!ipa) {
            warn("<phoneme alphabet=\"" + e.second + "\"> is not supported; its text is spoken");
        }
        append_text(e.collected, begin, content_end, e.style, true);
        return;
    }
    const std::string_view form = e.has_second ? std::string_view(e.second) : std::string_view();
    for (say_as_part &part : expand_say_as(e.first, form, e.collected, lang_of(e.style))) {
        if (part.kind == ssml_item_kind::text) {
            // Text that comes back unchanged can map byte by byte; "3" turned into "3rd" stands
            // for the whole content.
            append_text(part.text, begin, content_end, e.style, part.text == e.collected);
            continue;
        }
        ssml_item &item = add_item(part.kind, begin, content_end);
        item.style = e.style;
        if (part.kind == ssml_item_kind::pause) {
            item.strength = ssml_strength::weak;
        } else {
            // Parts carry no offsets, so each group of a telephone number stands for the whole
            // content. The size must be read before the text is moved away.
            item.sources.push_back({0, part.text.size(), begin, content_end, false});
            item.text = std::move(part.text);
        }
    }
}

void reader::end() {
    if (stack_.empty()) {
        return;
    }
    const size_t index = stack_.size() - 1;
    // Moved out before the pop, since the entry's text and attributes are still needed once the
    // stack has shrunk.
    const open_element e = std::move(stack_.back());
    stack_.pop_back();
    if (e.inert) {
        return;
    }
    // Cleared so that text after this element is live again. The max stops the content from ending
    // before it begins.
    if (index == inert_from_) {
        inert_from_ = SIZE_MAX;
        if (e.kind != element::unspoken) {
            close_captured(e, std::max(event_begin(), e.content_begin));
        }
        return;
    }
    if (e.kind == element::paragraph || e.kind == element::sentence) {
        const ssml_item_kind kind = e.kind == element::paragraph ? ssml_item_kind::paragraph : ssml_item_kind::sentence;
        // The closing item, of zero width just past the end tag; open added its twin at the start
        // tag.
        add_item(kind, event_end(), event_end()).style = e.style;
    }
}

void reader::text(std::string_view text) {
    if (inert_from_ != SIZE_MAX) {
        // Text goes to the capturing element, not to the innermost one, so <sub>a<w>b</w></sub>
        // collects "ab". Text under an unspoken element is dropped.
        open_element &capturing = stack_[inert_from_];
        if (capturing.kind != element::unspoken) {
            capturing.collected += text;
            if (capturing.collected.size() > MAX_SSML_ATTRIBUTE_BYTES * 64) {
                fail("the text of <say-as>, <sub> or <phoneme> is too long");
            }
        }
        return;
    }
    append_text(text, event_begin(), event_end(), stack_.empty() ? 0 : stack_.back().style, true);
}

// Text joins the text item before it when nothing but text (or an element
// that changes nothing) came between and the style is the same.
void reader::append_text(std::string_view text, size_t doc_begin, size_t doc_end, size_t style, bool as_written) {
    if (text.empty()) {
        return;
    }
    // The checks on text_open_ and the style decide whether to join; the one on empty items keeps
    // back() valid.
    if (!text_open_ || doc_.items.empty() || doc_.items.back().style != style) {
        add_item(ssml_item_kind::text, doc_begin, doc_begin).style = style;
    }
    ssml_item &item = doc_.items.back();
    const size_t at = item.text.size();
    item.text += text;
    // Text copied as written maps byte for byte, unless expat changed it (an
    // entity, a line end).
    const bool linear = as_written && text.size() == doc_end - doc_begin;
    item.sources.push_back({at, item.text.size(), doc_begin, doc_end, linear});
    // Grows the item over any tags in between: one that starts at 10 and is 3 long, joined by text
    // from [20, 25), becomes 15 long. The max keeps it from shrinking.
    item.doc_length = std::max(doc_end, item.doc_offset + item.doc_length) - item.doc_offset;
    text_open_ = true;
}

// Text of nothing but white space says nothing; the stream collapses the
// rest.
void reader::finish() {
    // Waits for the end of the parse, when no item can gain more text. Spaces inside an item with
    // words stay, and style indexes hold because styles are not removed.
    std::erase_if(doc_.items, [](const ssml_item &item) {
        return item.kind == ssml_item_kind::text && item.text.find_first_not_of(" \t\n\r") == std::string::npos;
    });
    std::erase_if(doc_.items,
                  [](const ssml_item &item) { return item.kind == ssml_item_kind::spelled && item.text.empty(); });
    result_.warnings.assign(warnings_.begin(), warnings_.end());
}

struct parser_deleter {
    void operator()(XML_Parser p) const { XML_ParserFree(p); }
};

void reader::read() {
    doc_ = ssml_document{};
    doc_.styles.emplace_back();
    // The key must equal the defaults of ssml_style, so that elements that change nothing get
    // index 0 rather than a duplicate.
    style_index_.emplace(std::make_tuple(1.0, 1.0, std::string(), std::string()), 0);
    // The encoding given here overrides any that the document declares.
    std::unique_ptr<XML_ParserStruct, parser_deleter> parser(XML_ParserCreate("UTF-8"));
    if (!parser) {
        result_.error = "SSML: out of memory";
        return;
    }
    parser_ = parser.get();
    XML_SetUserData(parser_, this);
    XML_SetElementHandler(parser_, on_start, on_end);
    XML_SetCharacterDataHandler(parser_, on_text);
    XML_SetEntityDeclHandler(parser_, on_entity_declaration);
    XML_SetSkippedEntityHandler(parser_, on_skipped_entity);
    XML_SetParamEntityParsing(parser_, XML_PARAM_ENTITY_PARSING_NEVER);
    // The cast relies on the size check in read_ssml, so MAX_SSML_BYTES must stay within the range
    // of int.
    const XML_Status status = XML_Parse(parser_, document_.data(), static_cast<int>(document_.size()), XML_TRUE);
    // XML_Parse also reports an error after fail has stopped it; the check on failed_ keeps fail's
    // message.
    if (!failed_ && status != XML_STATUS_OK) {
        char where[64];
        std::snprintf(where, sizeof where,
                      "SSML line %lu, column %lu: ", static_cast<unsigned long>(XML_GetErrorLineNumber(parser_)),
                      static_cast<unsigned long>(XML_GetErrorColumnNumber(parser_) + 1));
        result_.error = std::string(where) + XML_ErrorString(XML_GetErrorCode(parser_));
        failed_ = true;
    }
    if (failed_) {
        // The caller never gets a half-read document; finish is skipped, so the warnings are not
        // passed on either.
        doc_ = ssml_document{};
        return;
    }
    finish();
    result_.ok = true;
}

}  // namespace

// The shift turns bytes into MiB for the message: 1048576 >> 20 is 1.
ssml_result read_ssml(std::string_view document, std::string_view lang, ssml_document &out) {
    ssml_result result;
    if (document.size() > MAX_SSML_BYTES) {
        out = ssml_document{};
        result.error =
            "SSML document is longer than " + std::to_string(MAX_SSML_BYTES >> 20) + " MiB, the most velto reads";
        return result;
    }
    // Callbacks catch their own exceptions; this takes those thrown elsewhere, as in finish. The
    // result is replaced so that no partly filled field survives.
    try {
        reader(document, lang, out, result).read();
    } catch (...) {
        out = ssml_document{};
        result = ssml_result{};
        result.error = "SSML: out of memory";
    }
    return result;
}

}  // namespace velto
