// The guard between the caller's text and espeak-ng.
//
// espeak-ng 1.51 (the Debian bookworm build velto links) keeps each word, its
// phonemes, each number and each clause's word table in fixed buffers and
// fills several of them without a limit. Short, plain text is enough to write
// past them, and the stack protector or FORTIFY then ends the whole host
// process inside espeak_TextToPhonemes. The guard rewrites the working copy
// so that no pattern reaches those limits: it only inserts a space or a
// clause break where a limit would be passed and replaces bytes espeak-ng
// must not interpret with spaces. Text below every limit is left as it was,
// so ordinary text phonemizes exactly as it would without the guard.
//
// One forward pass over the characters. Each one is first made readable
// (REWRITES), then the rules (RULES) are asked in order whether something
// goes in front of it; the trackers then observe it, and the rules are asked
// whether something follows it. A tracker owns one count over the text (the
// word run, the clause's words, the number, the dotted chain) and every
// clause break the guard inserts resets them all. An insertion moves the rest
// of the copy along, and whatever that pushes past the last byte of the copy
// is dropped.

#include "phonemize_guard.h"

#include <cstddef>
#include <iterator>
#include <utility>

#include "guard_rewrites.h"
#include "guard_rules.h"

namespace velto::guard {
namespace {

// Asks each row of a constant table in order until ask returns true; the
// table is walked at compile time, so each row's function is called directly.
template <const auto &table, class Ask, size_t... row>
constexpr bool any_row(Ask &&ask, std::index_sequence<row...>) {
    return (ask(table[row]) || ...);
}

template <const auto &table, class Ask>
constexpr bool any_row(Ask &&ask) {
    return any_row<table>(ask, std::make_index_sequence<std::size(table)>());
}

// A blank line ends a clause whatever surrounds it, in every voice.
constexpr char CLAUSE_BREAK[] = "\n\n";
constexpr int CLAUSE_BREAK_BYTES = 2;

class guard_pass {
public:
    guard_pass(text_buffer &text, const char *voice) : text_(text), voice_(voice), state_(state_for(voice)) {}

    void run() {
        int pos = 0;
        while (pos < text_.length) {
            character c = read_character(pos);
            if (!make_readable(c)) {
                break;
            }
            if (const rule *before = c.is.space ? nullptr : first_rule<true>(c)) {
                const int inserted = insert_before(c, before->action);
                if (inserted < 0) {
                    break;
                }
                pos += inserted;  // the character is looked at again
                continue;
            }
            const int inserted = keep(c);
            if (inserted < 0) {
                break;
            }
            pos += c.length + inserted;
        }
        end_with_space();
    }

private:
    // In automatic mode espeak-ng reads the rest of the text in the voice's
    // 8-bit codepage after the first invalid sequence, where every byte is a
    // character and the byte limits above no longer hold. Each byte that is
    // not part of a valid character becomes a space.
    character read_character(int pos) {
        auto *bytes = reinterpret_cast<unsigned char *>(text_.data + pos);
        character c{0, 0, pos, state_.track.previous.cp, {}, state_.track.previous.is};
        c.length = decode_strict(bytes, text_.length - pos, &c.cp);
        if (c.length == 0) {
            bytes[0] = ' ';
            c.cp = ' ';
            c.length = 1;
        }
        return c;
    }

    // Returns false when the text was cut at the character.
    bool make_readable(character &c) {
        rewritten result = rewritten::no;
        any_row<REWRITES>([&](rewrite apply) {
            result = apply(text_, voice_, c);
            return result != rewritten::no;
        });
        c.is = traits_of(c.cp);
        return result != rewritten::text_cut;
    }

    // The first rule of the moment that applies to the character, or null.
    template <bool before>
    const rule *first_rule(const character &c) const {
        const rule *found = nullptr;
        any_row<RULES>([&](const rule &r) {
            found = is_before(r.action) == before && r.applies(state_, c, r.limit) ? &r : nullptr;
            return found != nullptr;
        });
        return found;
    }

    // Returns the number of bytes inserted in front of the character, or -1
    // when the text was cut there instead (it then still ends with a space).
    int insert_before(const character &c, fix action) {
        if (action == fix::clause_break_before) {
            return insert_clause_break(c.pos);
        }
        if (!replace_bytes(text_, c.pos, 0, " ", 1)) {
            return -1;
        }
        return keep(character{' ', 1, c.pos, c.prev, traits_of(' '), c.prev_is}) < 0 ? -1 : 1;
    }

    // The trackers observe the character, then the rules after it act.
    // Returns the number of bytes inserted after it, or -1 when the text was
    // cut.
    int keep(const character &c) {
        state_.track.observe(c, text_);
        const rule *after = first_rule<false>(c);
        if (after == nullptr) {
            return 0;
        }
        if (after->action == fix::line_break) {
            text_.data[c.pos] = '\n';
            state_.track.clause.reset();
            return 0;
        }
        return insert_clause_break(c.pos + c.length);
    }

    int insert_clause_break(int pos) {
        if (!replace_bytes(text_, pos, 0, CLAUSE_BREAK, CLAUSE_BREAK_BYTES)) {
            return -1;
        }
        state_.track.reset();
        return CLAUSE_BREAK_BYTES;
    }

    // espeak-ng looks past the end of a text that ends in ".." (it reads beyond
    // the NUL); a text that ends in a space gives it nothing to look for. The
    // space is appended, or replaces the last character when the copy is full.
    void end_with_space() {
        if (text_.length == 0 || is_space(static_cast<unsigned char>(text_.data[text_.length - 1]))) {
            return;
        }
        if (text_.length == text_.max_length) {
            int last = text_.length - 1;
            while (last > 0 && is_continuation(static_cast<unsigned char>(text_.data[last]))) {
                --last;
            }
            text_.length = last;
        }
        text_.data[text_.length++] = ' ';
        text_.data[text_.length] = '\0';
    }

    text_buffer &text_;
    const char *voice_;
    guard_state state_;
};

}  // namespace
}  // namespace velto::guard

namespace velto {

int guard_espeak_text(char *text, int length, int capacity, const char *voice_name) {
    guard::text_buffer buffer{text, length, capacity - 1};
    guard::guard_pass pass(buffer, voice_name);
    pass.run();
    return buffer.length;
}

}  // namespace velto
