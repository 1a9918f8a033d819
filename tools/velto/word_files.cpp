/*
 * Turns word events into JSON lines and WebVTT cues, tying byte ranges of the text to times in the
 * audio. add() gathers the words piece by piece in one list; finish() then builds each requested
 * file in memory from that list and writes it out, so it belongs after the last add().
 */
#include "word_files.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "atomic_file.h"
#include "json.h"

namespace velto_cli {

namespace {

// Whether the text between two words ends a sentence: a full stop, question
// or exclamation mark, or a blank line.
bool ends_sentence(std::string_view between) {
    return between.find_first_of(".?!") != std::string_view::npos || between.find("\n\n") != std::string_view::npos;
}

// 00:01:02.345
std::string vtt_time(double seconds) {
    // Rounding once, before the split into fields, lets the carry reach the minutes: 59.9996 s
    // becomes 60000 ms and prints as 00:01:00.000.
    const auto ms = static_cast<long long>(std::llround(std::max(seconds, 0.0) * 1000.0));
    char out[32];
    std::snprintf(out, sizeof out, "%02lld:%02lld:%02lld.%03lld", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60,
                  ms % 1000);
    return out;
}

// The cue's text: the sentence as written, its whitespace collapsed, and
// no "-->" (which would end the cue's timing line early in a reader).
std::string cue_text(std::string_view sentence) {
    std::string out;
    for (char c : sentence) {
        const bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r';
        if (space) {
            if (!out.empty() && out.back() != ' ') {
                out += ' ';
            }
        } else {
            out += c;
        }
    }
    // The search restarts from the beginning because a replacement can form a new match: "--->"
    // becomes "-->", then "->". Each pass drops one character, so the loop ends.
    for (size_t at; (at = out.find("-->")) != std::string::npos;) {
        out.replace(at, 3, "->");
    }
    while (!out.empty() && out.back() == ' ') {
        out.pop_back();
    }
    return out;
}

problem_text write_whole(const std::string &path, const std::string &content) {
    velto::atomic_file file;
    // The chain stops at the first step that fails, so an incomplete write is not committed.
    if (!file.open(path.c_str()) || !file.write(content.data(), content.size()) || !file.commit()) {
        return "cannot write " + path + ": " + std::strerror(errno);
    }
    return {};
}

}  // namespace

// The text is held by reference: the caller's string must outlive this object and stay unchanged,
// since the words' offsets point into it. A rate of zero or less becomes 1 to keep the divisions
// in add() defined.
word_files::word_files(std::string words_path, std::string subtitles_path, const std::string &text, int sample_rate)
    : words_path_(std::move(words_path)),
      subtitles_path_(std::move(subtitles_path)),
      text_(text),
      sample_rate_(sample_rate > 0 ? sample_rate : 1) {}

void word_files::add(const velto_event *events, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const velto_event &e = events[i];
        // Words ending past the text are left out, as the output methods use the ranges without
        // checking again. At 22050 Hz, first_sample 11025 with 11025 samples gives 0.5 to 1.0 s.
        if (e.kind == VELTO_EVENT_WORD && e.text_offset + e.text_length <= text_.size()) {
            words_.push_back({e.text_offset, e.text_length, static_cast<double>(e.first_sample) / sample_rate_,
                              static_cast<double>(e.first_sample + e.num_samples) / sample_rate_});
        }
    }
}

std::string word_files::words_json() const {
    std::string out;
    for (const word &w : words_) {
        out += json::object_writer()
                   .string("word", std::string_view(text_).substr(w.offset, w.length))
                   .integer("offset", static_cast<long long>(w.offset))
                   .integer("length", static_cast<long long>(w.length))
                   .number("start", std::round(w.start * 1000.0) / 1000.0)
                   .number("end", std::round(w.end * 1000.0) / 1000.0)
                   .done();
        out += '\n';
    }
    return out;
}

// Each pass takes the longest run of words with no sentence end between them. In "Hi there. Bye"
// the gap after "there" holds a full stop, so the first cue covers two words and reads "Hi there."
// With no words, only the header is returned.
std::string word_files::subtitles_vtt() const {
    std::string out = "WEBVTT\n";
    for (size_t first = 0; first < words_.size();) {
        size_t last = first;
        while (last + 1 < words_.size()) {
            const size_t end = words_[last].offset + words_[last].length;
            const size_t next = words_[last + 1].offset;
            // An overlapping or out-of-order word also starts a new cue; testing that first keeps
            // the unsigned next - end from wrapping.
            if (next < end || ends_sentence(std::string_view(text_).substr(end, next - end))) {
                break;
            }
            ++last;
        }
        // The sentence runs on to the punctuation that closes it.
        const size_t from = words_[first].offset;
        size_t to = words_[last].offset + words_[last].length;
        const size_t next = last + 1 < words_.size() ? words_[last + 1].offset : text_.size();
        while (to < next && text_[to] != ' ' && text_[to] != '\n' && text_[to] != '\t' && text_[to] != '\r') {
            ++to;
        }
        out += "\n" + vtt_time(words_[first].start) + " --> " + vtt_time(words_[last].end) + "\n" +
               cue_text(std::string_view(text_).substr(from, to - from)) + "\n";
        first = last + 1;
    }
    return out;
}

problem_text word_files::finish() const {
    if (!words_path_.empty()) {
        // A failure here returns before the subtitles are tried.
        if (problem_text p = write_whole(words_path_, words_json()); !p.empty()) {
            return p;
        }
    }
    if (!subtitles_path_.empty()) {
        return write_whole(subtitles_path_, subtitles_vtt());
    }
    return {};
}

}  // namespace velto_cli
