// The guard's trackers, each the owner of one count over the text. Part of
// the guard (phonemize_guard.cpp).
#pragma once

#include <tuple>

#include "guard_text.h"

namespace velto::guard {

// The trackers. Each observes every character the guard keeps (spaces it
// inserts included) and is reset by every clause break it inserts.

// The character kept last; after a clause break, its last byte.
struct previous_character {
    int32_t cp = ' ';
    traits is = traits_of(' ');
    void observe(const character &c, const text_buffer &) {
        cp = c.cp;
        is = c.is;
    }
    void reset() {
        cp = '\n';
        is = traits_of('\n');
    }
};

// The bytes since the last space.
struct word_run {
    int bytes = 0;
    void observe(const character &c, const text_buffer &) { bytes = c.is.space ? 0 : bytes + c.length; }
    void reset() { *this = {}; }
};

// The words of the clause, over-counted: every letter or digit after
// punctuation starts one. Punctuation that ends a clause and a line break
// after a dot or another line break end it.
struct clause_words {
    int words = 0;
    void observe(const character &c, const text_buffer &) {
        if (is_word_start(c.prev_is, c.is)) {
            ++words;
        } else if (c.is.space &&
                   (in_class(CLAUSE_ENDS, c.prev) || (c.cp == '\n' && (c.prev == '.' || c.prev == '\n')))) {
            words = 0;
        }
    }
    void reset() { *this = {}; }
};

// The number that ends at the last character: its characters, its integer
// digits and its fraction digits (-1 before a decimal mark). A space followed
// by exactly three digits may separate thousands, so it is counted (pending)
// only when the next digit comes. Besides: its points, and the digits before
// the first point, with commas read as thousands separators.
struct number_run {
    int chars = 0;
    int integer_digits = 0;
    int fraction_digits = -1;
    int pending_group_space = 0;
    int points = 0;
    int digits_before_point = 0;

    void observe(const character &c, const text_buffer &text) {
        if (c.is.digit) {
            add_digit();
        } else if (chars > 0 && c.prev_is.digit && (c.cp == '.' || c.cp == ',')) {
            ++chars;
            fraction_digits = 0;
            points += c.cp == '.' ? 1 : 0;
        } else if (chars > 0 && c.prev_is.digit && c.cp == ' ' && three_digits_at(text, c.pos + 1)) {
            pending_group_space = 1;
        } else {
            reset();
        }
    }
    void reset() { *this = {}; }

private:
    void add_digit() {
        if (chars == 0) {
            chars = 1;
            integer_digits = 1;
            digits_before_point = 1;
            return;
        }
        digits_before_point += points == 0 ? 1 : 0;
        chars += pending_group_space + 1;
        pending_group_space = 0;
        if (fraction_digits >= 0) {
            ++fraction_digits;
        } else {
            ++integer_digits;
        }
    }

    static bool three_digits_at(const text_buffer &text, int pos) {
        int digits = 0;
        while (pos + digits < text.length && is_digit(static_cast<unsigned char>(text.data[pos + digits]))) {
            ++digits;
        }
        return digits == 3;
    }
};

// The dotted chain. Pieces are the runs between spaces and dots. A dot after
// a piece of one character (with its combining marks), with at most spaces
// between, completes an element of a chain; the chain goes on when the next
// piece starts after that dot with at most spaces between. Whether the
// element is Greek is kept for the rule that parts Greek from the rest.
struct dotted_chain {
    int elements = 0;
    bool open = false;
    bool element_greek = false;

    void observe(const character &c, const text_buffer &) {
        if (c.cp == '.') {
            end_element();
        } else if (c.is.space) {
            end_piece();
        } else if (!(c.is.combining_mark && piece_cps_ > 0)) {
            if (piece_cps_ == 0) {
                start_piece(c.is.greek);
            }
            ++piece_cps_;
        }
    }
    void reset() { *this = {}; }

private:
    void end_element() {
        const int element = piece_cps_ > 0 ? piece_cps_ : (gap_only_spaces_ ? last_piece_cps_ : 0);
        if (element == 1) {
            elements = (piece_continues_chain_ ? elements : 0) + 1;
            open = true;
            element_greek = piece_cps_ > 0 ? piece_greek_ : last_piece_greek_;
        } else {
            elements = 0;
            open = false;
        }
        piece_cps_ = 0;
        last_piece_cps_ = 0;
        gap_only_spaces_ = false;
    }

    void end_piece() {
        if (piece_cps_ > 0) {
            last_piece_cps_ = piece_cps_;
            last_piece_greek_ = piece_greek_;
            piece_cps_ = 0;
            gap_only_spaces_ = true;
        }
    }

    void start_piece(bool greek) {
        piece_continues_chain_ = open;
        piece_greek_ = greek;
        open = false;
        last_piece_cps_ = 0;
        gap_only_spaces_ = false;
    }

    int piece_cps_ = 0;
    int last_piece_cps_ = 0;
    bool gap_only_spaces_ = false;
    bool piece_continues_chain_ = false;
    bool piece_greek_ = false;
    bool last_piece_greek_ = false;
};

// The hyphens right before the character.
struct hyphen_run {
    int count = 0;
    void observe(const character &c, const text_buffer &) { count = c.cp == '-' ? count + 1 : 0; }
    void reset() { *this = {}; }
};

// Every tracker, in the order they observe a character.
struct trackers {
    clause_words clause;
    number_run number;
    dotted_chain chain;
    word_run word;
    hyphen_run hyphens;
    previous_character previous;

    auto all() { return std::tie(clause, number, chain, word, hyphens, previous); }
    void observe(const character &c, const text_buffer &text) {
        std::apply([&](auto &...tracker) { (tracker.observe(c, text), ...); }, all());
    }
    void reset() {
        std::apply([](auto &...tracker) { (tracker.reset(), ...); }, all());
    }
};

}  // namespace velto::guard
