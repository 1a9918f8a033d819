/*
 * Gives characters and keys the words they are spoken with, and decides which punctuation a mode
 * reads aloud. Fixed tables hold the names, and what is missing from them is mostly returned as it
 * came. spoken_key splits a combination into parts and sends each through spoken_single_key, which
 * falls back on spoken_character for a single byte. punctuation_spoken uses the character table
 * too, as its test of what counts as punctuation.
 */
#include "spoken_names.h"

#include <utility>

namespace sd_velto {

namespace {

// Holds all 32 ASCII punctuation characters and three kinds of white space. Letters and digits
// must stay out: punctuation_spoken takes a character with a name here, white space aside, for
// punctuation, and would read it aloud in mode all.
constexpr std::pair<char, std::string_view> character_names[] = {
    {' ', "space"},     {'\t', "tab"},         {'\n', "newline"},     {'!', "exclamation mark"},
    {'"', "quote"},     {'#', "number sign"},  {'$', "dollar"},       {'%', "percent"},
    {'&', "ampersand"}, {'\'', "apostrophe"},  {'(', "left paren"},   {')', "right paren"},
    {'*', "star"},      {'+', "plus"},         {',', "comma"},        {'-', "dash"},
    {'.', "dot"},       {'/', "slash"},        {':', "colon"},        {';', "semicolon"},
    {'<', "less than"}, {'=', "equals"},       {'>', "greater than"}, {'?', "question mark"},
    {'@', "at"},        {'[', "left bracket"}, {'\\', "backslash"},   {']', "right bracket"},
    {'^', "caret"},     {'_', "underscore"},   {'`', "grave"},        {'{', "left brace"},
    {'|', "bar"},       {'}', "right brace"},  {'~', "tilde"}};

// Compared with a whole part of a key name, case included. The names join their words with "-", as
// spoken_key has already split at "_". An entry matters where the spoken form differs, as "prior"
// does from "page up"; a name spoken as itself would come out the same from the fallback.
constexpr std::pair<std::string_view, std::string_view> key_names[] = {{"space", "space"},
                                                                       {"underscore", "underscore"},
                                                                       {"double-quote", "quote"},
                                                                       {"alt", "alt"},
                                                                       {"control", "control"},
                                                                       {"hyper", "hyper"},
                                                                       {"meta", "meta"},
                                                                       {"shift", "shift"},
                                                                       {"super", "super"},
                                                                       {"backspace", "backspace"},
                                                                       {"break", "break"},
                                                                       {"delete", "delete"},
                                                                       {"down", "down"},
                                                                       {"end", "end"},
                                                                       {"enter", "enter"},
                                                                       {"escape", "escape"},
                                                                       {"home", "home"},
                                                                       {"insert", "insert"},
                                                                       {"left", "left"},
                                                                       {"menu", "menu"},
                                                                       {"next", "page down"},
                                                                       {"num-lock", "num lock"},
                                                                       {"pause", "pause"},
                                                                       {"print", "print"},
                                                                       {"prior", "page up"},
                                                                       {"return", "return"},
                                                                       {"right", "right"},
                                                                       {"scroll-lock", "scroll lock"},
                                                                       {"tab", "tab"},
                                                                       {"up", "up"},
                                                                       {"window", "windows"}};

// The characters each punctuation mode names, beyond those of the modes below it.
constexpr std::string_view some_punctuation = "#$%&*+/<=>@\\^_|~";
// Together the two lists leave four named punctuation characters, "!", ",", "." and "?", which are
// read aloud in mode all alone.
constexpr std::string_view most_punctuation = "\"'()[]{}`:;-";

bool is_upper_ascii(char c) { return c >= 'A' && c <= 'Z'; }

// The table is tried first, so a listed name wins over the patterns below it.
std::string spoken_single_key(std::string_view key) {
    for (const auto &[name, spoken] : key_names) {
        if (key == name) {
            return std::string(spoken);
        }
    }
    // The rest of the name goes through the same steps: "kp-enter" becomes "keypad enter" and
    // "kp-+" becomes "keypad plus". The size check keeps the rest from being empty.
    if (key.starts_with("kp-") && key.size() > 3) {
        return "keypad " + spoken_single_key(key.substr(3));
    }
    // "f12" becomes "F 12". The letter f alone is too short for this and is spoken as a character.
    if (key.size() >= 2 && (key[0] == 'f' || key[0] == 'F') && key[1] >= '0' && key[1] <= '9') {
        return "F " + std::string(key.substr(1));
    }
    if (key.size() == 1) {
        // No capitals mode applies to keys, so "A" stays "A" here without a word before it.
        return spoken_character(key, capitals::none);
    }
    return std::string(key);
}

}  // namespace

std::string_view character_name(char c) {
    for (const auto &[character, name] : character_names) {
        if (c == character) {
            return name;
        }
    }
    // An empty view means the character has no name; callers test for that.
    return {};
}

// Only a single byte is looked up. "A" becomes "capital A" with spell, "cap A" with icon and stays
// "A" with none, while a character of several UTF-8 bytes, such as an accented letter, is returned
// unchanged in any mode.
std::string spoken_character(std::string_view character, capitals mode) {
    if (character.size() == 1) {
        const std::string_view name = character_name(character[0]);
        if (!name.empty()) {
            return std::string(name);
        }
        if (is_upper_ascii(character[0]) && mode != capitals::none) {
            return (mode == capitals::spell ? "capital " : "cap ") + std::string(character);
        }
    }
    return std::string(character);
}

std::string spoken_key(std::string_view key) {
    std::string spoken;
    // "_" alone, or as the last part ("shift__"), is the underscore key itself.
    while (!key.empty()) {
        // The search starts at the second character, so a "_" in front is kept as a part of its
        // own. "control_shift_a" gives "control shift a". For "shift__" the first cut is at 5,
        // which leaves "_", spoken as "underscore".
        size_t cut = key.find('_', 1);
        const std::string_view part = key.substr(0, cut);
        if (!spoken.empty()) {
            spoken += ' ';
        }
        spoken += spoken_single_key(part);
        if (cut == std::string_view::npos) {
            // Needed for the last part: npos + 1 wraps to 0, so remove_prefix would take nothing
            // away and the loop would not end.
            break;
        }
        key.remove_prefix(cut + 1);
    }
    return spoken;
}

bool punctuation_spoken(punctuation mode, char c) {
    // White space has names for when it is spoken as a character, but it is not punctuation in any
    // mode.
    if (character_name(c).empty() || c == ' ' || c == '\t' || c == '\n') {
        return false;
    }
    switch (mode) {
        case punctuation::none:
            return false;
        case punctuation::some:
            return some_punctuation.find(c) != std::string_view::npos;
        // Each mode includes the one below it: "#" is spoken from some upwards, "(" from most
        // upwards, and "." in all alone.
        case punctuation::most:
            return some_punctuation.find(c) != std::string_view::npos ||
                   most_punctuation.find(c) != std::string_view::npos;
        case punctuation::all:
            return true;
    }
    return false;
}

}  // namespace sd_velto
