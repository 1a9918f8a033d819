#include "ssml_speaker.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "capacity.h"
#include "error.h"
#include "log.h"
#include "piece_phonemes.h"
#include "ssml/ssml_values.h"
#include "synthesis.h"
#include "velto.h"
#include "voice_table.h"

namespace velto {

namespace {

pause_kind pause_of(ssml_strength strength) {
    switch (strength) {
        case ssml_strength::weak:
        case ssml_strength::medium:
            return pause_kind::clause;
        case ssml_strength::strong:
            return pause_kind::sentence;
        case ssml_strength::x_strong:
            return pause_kind::paragraph;
        default:
            return pause_kind::none;
    }
}

// The pause that the end of a piece's text asks for before whatever follows
// in another element.
pause_kind pause_after(const std::string &text) {
    switch (closing_punctuation(text)) {
        case '.':
        case '!':
        case '?':
            return pause_kind::sentence;
        case ',':
        case ';':
        case ':':
            return pause_kind::clause;
        default:
            return pause_kind::none;
    }
}

// "en-US", "en_us" and "EN-us" are one language tag.
std::string tag(std::string_view s) {
    std::string out(s);
    for (char &c : out) {
        c = c == '_' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

std::string primary(const std::string &t) { return t.substr(0, t.find('-')); }

bool fits(size_t num_codepoints, int num_ids) {
    return num_codepoints < static_cast<size_t>(SYMBOL_CAPACITY) && num_ids < SYMBOL_CAPACITY;
}

// Where each word of a piece stands in the document: the piece's text is
// the item's with white space collapsed, so each word is found in the item's
// text from cursor on, and the item's sources take it to the document (a
// word of an alias or an expansion is the whole text it stands for).
std::vector<byte_span> document_spans(const ssml_item &item, std::string_view piece_text, size_t &cursor) {
    std::vector<byte_span> spans;
    for (const byte_span &w : find_text_words(piece_text)) {
        const std::string_view word = piece_text.substr(w.offset, w.length);
        size_t at = item.text.find(word, cursor);
        size_t length = word.size();
        if (at == std::string::npos) {
            at = std::min(cursor, item.text.size());
            length = 0;
        }
        const auto [from, to] = ssml_doc_range(item, at, at + length);
        spans.push_back({from, to - from});
        cursor = at + length;
    }
    return spans;
}

// Appends text item b to a: the text, and where its bytes come from.
void join_text(ssml_item &a, const ssml_item &b) {
    const size_t shift = a.text.size();
    a.text += b.text;
    for (ssml_source source : b.sources) {
        source.text_begin += shift;
        source.text_end += shift;
        a.sources.push_back(source);
    }
    a.doc_length = std::max(b.doc_offset + b.doc_length, a.doc_offset + a.doc_length) - a.doc_offset;
}

// The text item at items[at] joined with the text items of its style that
// follow it with nothing but marks between, so that marks (a screen reader
// puts one before every word) do not cut the speech into pieces; at moves
// to the last item joined. A mark changes nothing of what is said, so the
// texts join as written. The marks between go to inner.
ssml_item text_run(const std::vector<ssml_item> &items, size_t &at, std::vector<piece_mark> &inner) {
    ssml_item run = items[at];
    for (;;) {
        size_t next = at + 1;
        while (next < items.size() && items[next].kind == ssml_item_kind::mark) {
            ++next;
        }
        if (next == at + 1 || next >= items.size() || items[next].kind != ssml_item_kind::text ||
            items[next].style != run.style) {
            return run;
        }
        for (size_t k = at + 1; k < next; ++k) {
            inner.push_back({items[k].text, items[k].doc_offset});
        }
        join_text(run, items[next]);
        at = next;
    }
}

// Each mark of inner, from next on, that stands before a word of the piece
// goes to the piece, before the first word at or after it.
void place_inner_marks(ssml_piece_plan &piece, const std::vector<piece_mark> &inner, size_t &next) {
    for (size_t w = 0; w < piece.word_spans.size(); ++w) {
        for (; next < inner.size() && inner[next].offset <= piece.word_spans[w].offset; ++next) {
            piece_mark &m = piece.marks.emplace_back(inner[next]);
            m.word = w;
        }
    }
}

// The marks of a piece that belong to its part whose words are
// [first_word, end_word) of the piece's, numbered anew; the last part also
// takes those after every word.
std::vector<piece_mark> marks_of_part(const std::vector<piece_mark> &marks, size_t first_word, size_t end_word,
                                      bool last_part) {
    std::vector<piece_mark> out;
    for (const piece_mark &m : marks) {
        if (m.word >= first_word && (m.word < end_word || last_part)) {
            piece_mark &part = out.emplace_back(m);
            if (m.word != MARK_AT_END) {
                part.word = m.word - first_word;
            }
        }
    }
    return out;
}

}  // namespace

ssml_speaker::ssml_speaker(int voice_id, const ssml_document &doc, size_t document_size)
    : voice_id_(voice_id), text_size_(document_size), ids_(SYMBOL_CAPACITY) {
    plan_items(doc);
    choose_voices(doc, voice_id);
}

// Breaks replace the pause a piece would have had where they stand; <s> and
// <p> ask at least for a sentence's and a paragraph's; where text follows
// text in another element, the first ends as its punctuation says.
void ssml_speaker::plan_items(const ssml_document &doc) {
    ssml_gap pending;
    bool broken = false;  // a break stands before the next piece
    pause_kind boundary = pause_kind::none;
    pause_kind natural = pause_kind::none;
    std::vector<piece_mark> marks;
    const auto add = [&](ssml_item_kind kind, std::string text, size_t style, pause_kind own, size_t text_done,
                         std::vector<byte_span> spans) {
        ssml_piece_plan &p = plan_.emplace_back();
        p.kind = kind;
        p.text = std::move(text);
        p.word_spans = std::move(spans);
        p.style = style;
        p.before = broken ? pending : ssml_gap{0, std::max({own, boundary, natural})};
        p.text_done = text_done;
        p.marks = std::move(marks);
        marks.clear();
        pending = ssml_gap{};
        broken = false;
        boundary = pause_kind::none;
        natural = pause_kind::none;
    };
    for (size_t i = 0; i < doc.items.size(); ++i) {
        const ssml_item &item = doc.items[i];
        switch (item.kind) {
            case ssml_item_kind::pause:
                // Marks just before a break stand before its silence: at the
                // end of the speech before it, or at the very start.
                for (piece_mark &m : marks) {
                    m.word = MARK_AT_END;
                    (plan_.empty() ? leading_marks_ : plan_.back().marks).push_back(std::move(m));
                }
                marks.clear();
                broken = true;
                if (item.pause_ms >= 0) {
                    pending.fixed_ms = std::min(pending.fixed_ms + item.pause_ms, MAX_SSML_BREAK_MS);
                } else {
                    pending.kind = std::max(pending.kind, pause_of(item.strength));
                }
                break;
            case ssml_item_kind::sentence:
                boundary = std::max(boundary, pause_kind::sentence);
                break;
            case ssml_item_kind::paragraph:
                boundary = std::max(boundary, pause_kind::paragraph);
                break;
            case ssml_item_kind::mark:
                marks.push_back({item.text, item.doc_offset});
                break;
            case ssml_item_kind::text: {
                std::vector<piece_mark> inner;
                const ssml_item run = text_run(doc.items, i, inner);
                bool first = true;
                size_t cursor = 0;
                size_t next_inner = 0;
                for (text_piece &tp : split_text(run.text)) {
                    const std::string after = tp.text;
                    std::vector<byte_span> spans = document_spans(run, tp.text, cursor);
                    add(ssml_item_kind::text, std::move(tp.text), run.style, first ? pause_kind::none : tp.pause_before,
                        ssml_doc_offset(run, tp.source_end), std::move(spans));
                    place_inner_marks(plan_.back(), inner, next_inner);
                    natural = pause_after(after);
                    first = false;
                }
                // Marks after the run's last word end its speech.
                for (; next_inner < inner.size(); ++next_inner) {
                    inner[next_inner].word = MARK_AT_END;
                    (first ? marks : plan_.back().marks).push_back(std::move(inner[next_inner]));
                }
                break;
            }
            case ssml_item_kind::spelled:
            case ssml_item_kind::phonemes:
                add(item.kind, item.text, item.style, pause_kind::none, item.doc_offset + item.doc_length,
                    std::vector<byte_span>(item.kind == ssml_item_kind::spelled ? find_text_words(item.text).size() : 0,
                                           byte_span{item.doc_offset, item.doc_length}));
                break;
        }
    }
    trailing_ = broken ? pending : ssml_gap{};
    trailing_marks_ = std::move(marks);
    for (piece_mark &m : trailing_marks_) {
        m.after = true;
    }
}

// A style's voice: the loaded voice its <voice name> names, else one whose
// language its xml:lang is (the stream's own first), else the stream's
// voice reading with the espeak-ng voice of that name or language. Only
// voices of the stream's sample rate take part: one stream has one rate.
void ssml_speaker::choose_voices(const ssml_document &doc, int voice_id) {
    const voice_slot &own = *loaded_voice(voice_id);
    const auto usable = [&](int id) -> const voice_slot * {
        const voice_slot *slot = loaded_voice(id);
        return slot != nullptr && slot->config.sample_rate == own.config.sample_rate ? slot : nullptr;
    };
    const auto find_voice = [&](const auto &matches) -> int {
        if (matches(own)) {
            return voice_id;
        }
        for (int id = 0; id < MAX_VOICES; ++id) {
            if (const voice_slot *slot = usable(id); slot != nullptr && matches(*slot)) {
                return id;
            }
        }
        return -1;
    };
    for (const ssml_style &style : doc.styles) {
        int chosen = -1;
        std::string espeak;
        if (!style.voice.empty()) {
            chosen = find_voice([&](const voice_slot &s) { return style.voice == s.name; });
            if (chosen < 0) {
                espeak = style.voice;
            }
        }
        if (chosen < 0 && espeak.empty() && !style.lang.empty()) {
            const std::string lang = tag(style.lang);
            chosen = find_voice([&](const voice_slot &s) { return tag(s.config.espeak_voice) == lang; });
            if (chosen < 0) {
                chosen = find_voice(
                    [&](const voice_slot &s) { return primary(tag(s.config.espeak_voice)) == primary(lang); });
            }
            if (chosen < 0) {
                espeak = lang;
            }
        }
        if (chosen < 0) {
            chosen = voice_id;
        }
        const voice_slot &slot = *loaded_voice(chosen);
        voice_choice &c = choices_.emplace_back();
        c.voice_id = chosen;
        c.serial = slot.serial;
        c.espeak_voice = espeak.empty() ? slot.config.espeak_voice : espeak;
        c.words = read_settings(slot).words;
        c.rate = static_cast<float>(style.rate);
        c.volume = static_cast<float>(style.volume);
    }
}

const voice_slot *ssml_speaker::slot_of(const voice_choice &choice) const {
    if (static_cast<unsigned>(choice.voice_id) >= MAX_VOICES || !held_[static_cast<size_t>(choice.voice_id)]) {
        return nullptr;
    }
    const voice_slot *slot = loaded_voice(choice.voice_id);
    return slot != nullptr && slot->serial == choice.serial ? slot : nullptr;
}

// An espeak-ng voice that cannot be selected falls back, once, to the
// voice's own, so that a language velto cannot read still gets spoken.
bool ssml_speaker::phonemize(const ssml_piece_plan &plan, voice_choice &choice, std::vector<int32_t> &out) {
    const voice_slot *slot = slot_of(choice);
    if (slot == nullptr) {
        set_error("Voice %d was unloaded while a stream was speaking with it", choice.voice_id);
        return false;
    }
    out.clear();
    if (plan.kind == ssml_item_kind::phonemes) {
        append_ipa(plan.text, out);
        return true;
    }
    const auto read = [&] {
        return plan.kind == ssml_item_kind::spelled
                   ? phonemize_spelled(choice.espeak_voice.c_str(), plan.text, out)
                   : phonemize_words(choice.espeak_voice.c_str(), plan.text, choice.words.get(), out, &ahead_);
    };
    if (!read()) {
        if (choice.espeak_voice == slot->config.espeak_voice) {
            return false;
        }
        log_info("[velto] SSML: espeak-ng has no voice %s; %s reads it\n", choice.espeak_voice.c_str(),
                 slot->config.espeak_voice);
        clear_error();
        choice.espeak_voice = slot->config.espeak_voice;
        out.clear();
        if (!read()) {
            return false;
        }
    }
    if (plan.kind == ssml_item_kind::text) {
        append_closing_punctuation(*slot, plan.text, out);
    }
    return true;
}

// Once the first piece is spoken, the text pieces from the next one on that
// its espeak-ng voice reads are phonemized in batches; spelled characters go
// as before. False when the stream was cancelled during the wait.
bool ssml_speaker::send_ahead() {
    if (!spoken_) {
        return true;
    }
    const std::string voice = choices_[plan_[next_plan_].style].espeak_voice;
    return ahead_.ask_when_missing(voice.c_str(), SYMBOL_CAPACITY, [&](size_t k, std::vector<std::string> &texts) {
        if (next_plan_ + k >= plan_.size()) {
            return false;
        }
        const ssml_piece_plan &plan = plan_[next_plan_ + k];
        const voice_choice &choice = choices_[plan.style];
        if (plan.kind == ssml_item_kind::text && choice.espeak_voice == voice) {
            add_phonemizer_texts(plan.text, choice.words.get(), texts);
        }
        return true;
    });
}

// The next piece that has something to say, phonemized and fitted, into out
// (empty at the end). A piece with nothing to say passes its pause and marks
// on; a text piece too long for one synthesis is halved.
bool ssml_speaker::take(std::optional<ssml_prepared_piece> &out) {
    out.reset();
    std::vector<int32_t> codepoints;
    while (next_plan_ < plan_.size()) {
        const ssml_piece_plan &plan = plan_[next_plan_];
        voice_choice &choice = choices_[plan.style];
        if (!send_ahead() || !phonemize(plan, choice, codepoints)) {
            return false;
        }
        const voice_slot &slot = *slot_of(choice);
        const int num_ids = codepoints.empty() ? 0
                                               : phonemes_to_ids(codepoints.data(), static_cast<int>(codepoints.size()),
                                                                 &slot.config, ids_.data(), SYMBOL_CAPACITY);
        if (!codepoints.empty() && !fits(codepoints.size(), num_ids)) {
            if (plan.kind != ssml_item_kind::text) {
                set_error("A piece of SSML is too long to speak: %.40s...", plan.text.c_str());
                return false;
            }
            const text_piece whole{plan.text, pause_kind::none, plan.text_done};
            std::vector<text_piece> halves = split_long_piece(whole, plan.text.size() / 2);
            if (halves.size() < 2) {
                set_error("A piece of text is too long to speak: %.40s...", plan.text.c_str());
                return false;
            }
            std::vector<ssml_piece_plan> parts;
            size_t spans_taken = 0;
            for (size_t i = 0; i < halves.size(); ++i) {
                ssml_piece_plan part = plan;
                part.text = std::move(halves[i].text);
                // Each half has its own words, in order, of the whole's.
                const size_t first_span = std::min(spans_taken, plan.word_spans.size());
                spans_taken += find_text_words(part.text).size();
                part.word_spans.assign(plan.word_spans.begin() + static_cast<std::ptrdiff_t>(first_span),
                                       plan.word_spans.begin() +
                                           static_cast<std::ptrdiff_t>(std::min(spans_taken, plan.word_spans.size())));
                part.marks = marks_of_part(plan.marks, first_span, spans_taken, i + 1 == halves.size());
                if (i > 0) {
                    part.before = ssml_gap{0, pause_kind::clause};
                }
                parts.push_back(std::move(part));
            }
            plan_.erase(plan_.begin() + static_cast<std::ptrdiff_t>(next_plan_));
            plan_.insert(plan_.begin() + static_cast<std::ptrdiff_t>(next_plan_), parts.begin(), parts.end());
            continue;
        }
        ++next_plan_;
        const bool carried = !carried_marks_.empty() || carried_.fixed_ms > 0 || carried_.kind != pause_kind::none;
        ssml_gap before = plan.before;
        if (carried) {
            before.fixed_ms = std::min(before.fixed_ms + carried_.fixed_ms, MAX_SSML_BREAK_MS);
            before.kind = std::max(before.kind, carried_.kind);
        }
        std::vector<piece_mark> marks = std::move(carried_marks_);
        marks.insert(marks.end(), plan.marks.begin(), plan.marks.end());
        carried_ = ssml_gap{};
        carried_marks_.clear();
        if (codepoints.empty()) {  // punctuation alone: its pause and marks still count
            carried_ = before;
            carried_marks_ = std::move(marks);
            for (piece_mark &m : carried_marks_) {
                m.word = 0;  // before the next piece's words
            }
            continue;
        }
        out.emplace();
        out->codepoints = std::move(codepoints);
        if (plan.kind != ssml_item_kind::phonemes) {
            out->text = plan.text;
            out->word_spans = plan.word_spans;
        }
        out->choice = plan.style;
        out->before = before;
        out->text_done = plan.text_done;
        out->marks = std::move(marks);
        return true;
    }
    return true;
}

size_t ssml_speaker::gap_samples(const voice_slot &slot, const voice_settings &settings, const ssml_gap &g,
                                 float rate) const {
    const double sample_rate = std::max(slot.config.sample_rate, 0);
    return static_cast<size_t>(std::lround(g.fixed_ms * sample_rate / 1000.0)) +
           pause_samples(slot, settings, g.kind, rate);
}

// Breaks before the first piece (or a document of nothing but breaks) are
// silence of their own, handed out first.
int ssml_speaker::leading_silence(spoken_piece &piece) {
    const ssml_gap g = current_ ? current_->before : trailing_;
    const voice_slot *slot = held_[static_cast<size_t>(voice_id_)] ? loaded_voice(voice_id_) : nullptr;
    const size_t samples =
        slot != nullptr ? gap_samples(*slot, read_settings(*slot), ssml_gap{g.fixed_ms, pause_kind::none}, 1.0f) : 0;
    if (samples == 0 && current_) {
        current_->marks.insert(current_->marks.begin(), leading_marks_.begin(), leading_marks_.end());
        return 0;
    }
    if (samples == 0 && trailing_marks_.empty() && leading_marks_.empty()) {
        return 0;
    }
    piece.audio.clear();
    piece.text.clear();
    piece.word_spans.clear();
    piece.spans_known = true;
    piece.codepoints.clear();
    piece.timing = piece_timing{};
    piece.pause_samples = samples;
    piece.volume = 1.0f;
    piece.last = !current_;
    piece.text_done = current_ ? 0 : text_size_;
    piece.marks = leading_marks_;
    if (current_) {
        current_->before = ssml_gap{};
    } else {
        piece.marks.insert(piece.marks.end(), trailing_marks_.begin(), trailing_marks_.end());
        finished_ = true;
    }
    return 1;
}

int ssml_speaker::next(spoken_piece &piece) {
    // Every voice the document speaks with is held for the call, so that
    // none is released under it; one that cannot be held is no voice here.
    std::array<std::optional<voice_lease>, MAX_VOICES> leases;
    held_.fill(false);
    const auto hold = [&](int id) {
        if (static_cast<unsigned>(id) < MAX_VOICES && !leases[static_cast<size_t>(id)]) {
            leases[static_cast<size_t>(id)].emplace(id);
            held_[static_cast<size_t>(id)] = static_cast<bool>(*leases[static_cast<size_t>(id)]);
        }
    };
    hold(voice_id_);
    for (const voice_choice &choice : choices_) {
        hold(choice.voice_id);
    }
    const int result = next_held(piece);
    held_.fill(false);
    return result;
}

int ssml_speaker::next_held(spoken_piece &piece) {
    if (!started_) {
        if (!take(current_)) {
            return -1;
        }
        started_ = true;
        finished_ = !current_;
        if (leading_silence(piece) != 0) {
            return 1;
        }
    }
    if (!current_ && !finished_) {
        if (!take(current_)) {
            return -1;
        }
        finished_ = !current_;
    }
    if (finished_) {
        return 0;
    }
    // The piece after this one decides the pause, so it is phonemized first.
    if (!following_known_) {
        if (!take(following_)) {
            return -1;
        }
        following_known_ = true;
    }
    const voice_choice &choice = choices_[current_->choice];
    const voice_slot *slot = slot_of(choice);
    if (slot == nullptr) {
        set_error("Voice %d was unloaded while a stream was speaking with it", choice.voice_id);
        return -1;
    }
    const std::vector<int32_t> &codepoints = current_->codepoints;
    log_info("[velto] Phonemes: %d codepoints\n", static_cast<int>(codepoints.size()));
    // The settings of the whole piece, its pause included, are read once.
    const voice_settings settings = read_settings(*slot);
    const speech_place place{ids_spoken_, !following_};
    if (!synthesize_codepoints(*slot, settings, codepoints.data(), static_cast<int>(codepoints.size()), piece.audio,
                               &piece.timing, place, 1.0f / choice.rate)) {
        return -1;
    }
    ids_spoken_ += piece.timing.num_ids;
    piece.pause_samples = gap_samples(*slot, settings, following_ ? following_->before : trailing_, choice.rate);
    piece.text_done = following_ ? current_->text_done : text_size_;
    piece.text = std::move(current_->text);
    piece.word_spans = std::move(current_->word_spans);
    piece.spans_known = true;
    piece.codepoints = std::move(current_->codepoints);
    piece.volume = choice.volume;
    piece.last = !following_;
    piece.marks = std::move(current_->marks);
    if (!following_) {
        piece.marks.insert(piece.marks.end(), trailing_marks_.begin(), trailing_marks_.end());
    }
    spoken_ = true;
    advance(current_, following_, following_known_, finished_);
    return 1;
}

}  // namespace velto
