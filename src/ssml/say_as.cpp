/*
 * Turns the content of a say-as request into parts to speak: text, characters to spell, and
 * pauses. expand_say_as chooses the treatment by interpret_as, and content that does not fit it
 * falls back to as_written, which passes the words on as one text part. Ordinals and dates are
 * worded in English and so need an English lang; spelling and telephone numbers ignore the
 * language.
 */
#include "say_as.h"

#include <array>
#include <cstdint>
#include <optional>

#include "white_space.h"

namespace velto {

namespace {

// Plain ASCII comparison, independent of the locale; the bytes of a multi-byte UTF-8 character
// never match, whether char is signed or not.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// "en", "en-us", "en_GB", "EN": the forms velto writes English in.
bool is_english(std::string_view lang) {
    // The third character must be a separator, so that a longer code such as "enm" is not taken
    // for English.
    return lang.size() >= 2 && lower(lang[0]) == 'e' && lower(lang[1]) == 'n' &&
           (lang.size() == 2 || lang[2] == '-' || lang[2] == '_');
}

bool all_digits(std::string_view s) {
    if (s.empty()) {
        return false;
    }
    for (char c : s) {
        if (!is_digit(c)) {
            return false;
        }
    }
    return true;
}

std::vector<say_as_part> as_written(std::string_view text) { return {{ssml_item_kind::text, std::string(text)}}; }

// Needs at least one digit, which all_digits or std::to_string ensures. A 1 in the tens place
// forces "th": 21 gives "21st" but 111 gives "111th". A single digit counts as having 0 tens.
std::string english_ordinal(std::string_view digits) {
    const char last = digits.back();
    const char tens = digits.size() > 1 ? digits[digits.size() - 2] : '0';
    std::string_view suffix = "th";
    if (tens != '1') {
        suffix = last == '1' ? "st" : last == '2' ? "nd" : last == '3' ? "rd" : "th";
    }
    return std::string(digits) + std::string(suffix);
}

// Any character that is not kept ends a group, and a pause goes only between groups: "+1 (23) 45"
// gives "+1", pause, "23", pause, "45". Several separators in a row make one pause, since an empty
// group is not closed again.
std::vector<say_as_part> telephone(std::string_view text) {
    std::vector<say_as_part> parts;
    std::string group;
    const auto close_group = [&] {
        if (!group.empty()) {
            if (!parts.empty()) {
                parts.push_back({ssml_item_kind::pause, {}});
            }
            parts.push_back({ssml_item_kind::spelled, group});
            group.clear();
        }
    };
    for (char c : text) {
        if (is_digit(c) || c == '+' || c == '*' || c == '#' || (lower(c) >= 'a' && lower(c) <= 'z')) {
            group.push_back(c);
        } else {
            close_group();
        }
    }
    // The last group has no separator after it to close it.
    close_group();
    return parts.empty() ? as_written(text) : parts;
}

// The fields of a date: runs of digits, at most four.
std::optional<std::vector<int>> date_fields(std::string_view text) {
    std::vector<int> fields;
    size_t i = 0;
    while (i < text.size()) {
        if (!is_digit(text[i])) {
            ++i;
            continue;
        }
        const size_t start = i;
        while (i < text.size() && is_digit(text[i])) {
            ++i;
        }
        // A longer run or a fifth field is no date. The limit of four digits also keeps value
        // within an int.
        if (i - start > 4 || fields.size() == 4) {
            return std::nullopt;
        }
        int value = 0;
        for (size_t k = start; k < i; ++k) {
            value = value * 10 + (text[k] - '0');
        }
        fields.push_back(value);
    }
    return fields;
}

std::vector<say_as_part> english_date(std::string_view format, std::string_view text) {
    static constexpr std::array<std::string_view, 12> MONTHS{"January",   "February", "March",    "April",
                                                             "May",       "June",     "July",     "August",
                                                             "September", "October",  "November", "December"};
    const std::optional<std::vector<int>> fields = date_fields(text);
    // Text without digits yields an empty list rather than nullopt, and is turned away here by the
    // count.
    if (!fields || fields->size() != format.size()) {
        return as_written(text);
    }
    int day = -1;
    int month = -1;
    int year = -1;
    for (size_t i = 0; i < format.size(); ++i) {
        // Any letter but d and m means the year, so format must have passed known_date_format. -1
        // marks a field not yet set; a parsed number is never negative.
        int &slot = format[i] == 'd' ? day : format[i] == 'm' ? month : year;
        if (slot != -1) {
            return as_written(text);
        }
        slot = (*fields)[i];
    }
    // Also guards the index into MONTHS below, where month 0 would fall outside.
    if ((month != -1 && (month < 1 || month > 12)) || (day != -1 && (day < 1 || day > 31))) {
        return as_written(text);
    }
    std::string spoken;
    const auto add = [&spoken](std::string_view word) {
        spoken += spoken.empty() ? "" : " ";
        spoken += word;
    };
    // Going through the number drops leading zeros: "05" is spoken as "5th".
    const std::string day_words = day != -1 ? english_ordinal(std::to_string(day)) : std::string();
    // Only the order of day and month follows the format; the year comes last. "2024-03-05" as ymd
    // gives "March 5th 2024", "5.3.2024" as dmy "5th March 2024". Without an m, find returns npos,
    // so a lone day counts as first.
    const bool day_first = format.find('d') != std::string_view::npos && format.find('d') < format.find('m');
    if (day != -1 && day_first) {
        add(day_words);
    }
    if (month != -1) {
        add(MONTHS[static_cast<size_t>(month - 1)]);
    }
    if (day != -1 && !day_first) {
        add(day_words);
    }
    if (year != -1) {
        add(std::to_string(year));
    }
    return {{ssml_item_kind::text, spoken}};
}

// The match is exact, so "MDY" is unknown and its text is spoken as written.
bool known_date_format(std::string_view format) {
    static constexpr std::array<std::string_view, 10> FORMATS{"mdy", "dmy", "ymd", "md", "dm",
                                                              "ym",  "my",  "d",   "m",  "y"};
    for (std::string_view f : FORMATS) {
        if (format == f) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::vector<say_as_part> expand_say_as(std::string_view interpret_as, std::string_view format, std::string_view text,
                                       std::string_view lang) {
    interpret_as = trimmed(interpret_as);
    const std::string_view content = trimmed(text);
    if (interpret_as == "characters" || interpret_as == "spell-out" || interpret_as == "verbatim" ||
        interpret_as == "digits") {
        return {{ssml_item_kind::spelled, std::string(content)}};
    }
    // Content such as "3rd" is not all digits and stays as written, as do numbers of more than 18
    // digits.
    if (interpret_as == "ordinal" && is_english(lang) && all_digits(content) && content.size() <= 18) {
        return {{ssml_item_kind::text, english_ordinal(content)}};
    }
    if (interpret_as == "telephone") {
        return telephone(content);
    }
    if (interpret_as == "date" && is_english(lang)) {
        format = trimmed(format);
        // A date without a format is read month first: "3/5/2024" becomes "March 5th 2024".
        if (format.empty()) {
            format = "mdy";
        }
        return known_date_format(format) ? english_date(format, content) : as_written(text);
    }
    return as_written(text);
}

}  // namespace velto
