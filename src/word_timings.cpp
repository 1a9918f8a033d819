/*
 * Turns the id timings and word lists of one piece into a time-ordered list of word, phoneme and
 * mark events. The free functions prepare the inputs: a sample position for each id, and each
 * word's place in the stream's text. Building then aligns text words with phoneme words and walks
 * the groups in order, carrying along the end of the last group and the next mark still waiting.
 * Until the final pass, times count from the start of the piece and names are offsets into one
 * shared buffer.
 */
#include "word_timings.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "utf8.h"

namespace velto {

namespace {

constexpr size_t NO_NAME = std::numeric_limits<size_t>::max();

// The sample positions of cumulative weights, scaled so that the last is
// num_samples.
std::vector<uint64_t> times_of(std::span<const double> weights, size_t num_samples) {
    double total = 0.0;
    for (double w : weights) {
        total += w;
    }
    std::vector<uint64_t> times;
    times.reserve(weights.size() + 1);
    const double scale = total > 0.0 ? static_cast<double>(num_samples) / total : 0.0;
    double sum = 0.0;
    times.push_back(0);
    for (double w : weights) {
        sum += w;
        // Rounding the running sum, not each weight, keeps errors from piling up: three equal
        // weights over 10 samples give 0, 3, 7, 10.
        const double at = std::nearbyint(sum * scale);
        times.push_back(std::min(static_cast<uint64_t>(std::max(at, 0.0)), static_cast<uint64_t>(num_samples)));
    }
    // With a total of 0 the scale is 0, so this alone puts the end at num_samples; with no weights
    // it overwrites the single 0.
    times.back() = num_samples;
    return times;
}

// Where code point i begins in the piece's audio (i may be one past the
// last); a layout that does not add up reads as the nearest time it has.
uint64_t time_of(const piece_layout &piece, size_t i) {
    if (piece.id_times.empty() || piece.id_starts.empty()) {
        return 0;
    }
    // The entry after the last code point is the end symbol's first id, which is what closes the
    // last phoneme.
    const auto id = static_cast<size_t>(std::max(piece.id_starts[std::min(i, piece.id_starts.size() - 1)], 0));
    return piece.id_times[std::min(id, piece.id_times.size() - 1)];
}

}  // namespace

std::vector<uint64_t> exact_id_times(std::span<const double> durations, size_t num_ids, size_t num_samples) {
    if (durations.size() != num_ids || num_ids == 0) {
        return {};
    }
    double total = 0.0;
    for (double d : durations) {
        if (!std::isfinite(d) || d < 0.0) {
            return {};
        }
        total += d;
    }
    // Finite durations can still add up to infinity, which would make the scale 0.
    if (!(total > 0.0) || !std::isfinite(total)) {
        return {};
    }
    return times_of(durations, num_samples);
}

std::vector<uint64_t> estimated_id_times(size_t num_ids, size_t num_samples) {
    const std::vector<double> even(num_ids, 1.0);
    return times_of(even, num_samples);
}

std::vector<byte_span> locate_words(std::string_view stream_text, size_t &cursor, std::string_view piece_text,
                                    std::span<const byte_span> words) {
    std::vector<byte_span> spans;
    spans.reserve(words.size());
    for (const byte_span &w : words) {
        const std::string_view word = piece_text.substr(std::min(w.offset, piece_text.size()), w.length);
        // Searching from the cursor gives repeated words successive places: in "the cat the" the
        // second "the" is sought from 7 and found at 8.
        const size_t at = word.empty() ? std::string_view::npos : stream_text.find(word, cursor);
        if (at == std::string_view::npos) {
            // An empty span still goes in, because add_group looks up words and word_spans by the
            // same index.
            spans.push_back({std::min(cursor, stream_text.size()), 0});
            continue;
        }
        spans.push_back({at, word.size()});
        cursor = at + word.size();
    }
    return spans;
}

void piece_events::clear() {
    // Names handed out with earlier events point into names_, so they end here too.
    events_.clear();
    name_at_.clear();
    names_.clear();
}

void piece_events::build(const piece_layout &piece) {
    clear();
    const std::vector<byte_span> phoneme_words = find_phoneme_words(piece.codepoints);
    uint64_t time = 0;  // where the last group ended in the piece
    next_mark_ = 0;
    if (piece.words.empty()) {
        add_marks_before(piece, 0, 0);
    }
    for (const word_group &group : align_words(piece.text, piece.words, piece.codepoints, phoneme_words)) {
        add_group(piece, group, phoneme_words, time);
    }
    add_marks_before(piece, MARK_AT_END, piece.num_samples);
    for (const piece_mark &mark : piece.marks) {
        if (mark.after) {
            add_mark(mark, piece.num_samples + piece.pause_samples);
        }
    }
    // Words come before the phonemes of their group, so that a word and its
    // first phoneme keep that order.
    std::vector<size_t> order(events_.size());
    for (size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    // Groups arrive in time order, but the phonemes of merged words are added after all of those
    // words and start back at the first one. Indices are sorted so that each event can still find
    // its entry in name_at_.
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return events_[a].first_sample < events_[b].first_sample; });
    std::vector<velto_event> sorted;
    sorted.reserve(events_.size());
    for (size_t i : order) {
        velto_event e = events_[i];
        e.first_sample += piece.first_sample;
        // Pointers are taken only now that names_ has stopped growing, since an append may move
        // its buffer.
        e.name = name_at_[i] == NO_NAME ? nullptr : names_.c_str() + name_at_[i];
        sorted.push_back(e);
    }
    events_ = std::move(sorted);
}

void piece_events::add_mark(const piece_mark &mark, uint64_t sample) {
    velto_event e{};
    e.kind = VELTO_EVENT_MARK;
    e.text_offset = mark.offset;
    e.first_sample = sample;
    events_.push_back(e);
    name_at_.push_back(names_.size());
    names_ += mark.name;
    names_.push_back('\0');
}

// The marks, in order, that stand before the piece's word number word (or
// earlier), at sample: added just before that word's event, so that at the
// same sample they come first.
void piece_events::add_marks_before(const piece_layout &piece, size_t word, uint64_t sample) {
    for (; next_mark_ < piece.marks.size(); ++next_mark_) {
        const piece_mark &mark = piece.marks[next_mark_];
        if (mark.after) {
            continue;
        }
        if (mark.word > word) {
            // The mark stays next in line for a later word. Marks must therefore come in word
            // order, as one for a far word holds back those behind it.
            return;
        }
        add_mark(mark, sample);
    }
}

void piece_events::add_group(const piece_layout &piece, const word_group &group,
                             std::span<const byte_span> phoneme_words, uint64_t &time) {
    const int32_t flags = piece.exact ? 0 : VELTO_EVENT_ESTIMATED;
    // The ids of the group's phonemes, and where they lie in the audio.
    uint64_t first = time;
    uint64_t end = time;
    size_t cp_begin = 0;
    size_t cp_end = 0;
    if (group.phoneme_count > 0) {
        const byte_span &a = phoneme_words[group.phoneme_first];
        const byte_span &b = phoneme_words[group.phoneme_first + group.phoneme_count - 1];
        cp_begin = a.offset;
        cp_end = b.offset + b.length;
        // A group without phonemes skips this, so its words get zero length where the last group
        // ended.
        first = time_of(piece, cp_begin);
        end = time_of(piece, cp_end);
        time = end;
    }
    // Merged words share their phoneme word by their expected lengths.
    double whole = 0.0;
    for (size_t k = 0; k < group.text_count; ++k) {
        const byte_span &w = piece.words[group.text_first + k];
        // The added 1 keeps the divisor above zero. For "of the" the shares are 2 + 1 and 4 + 1,
        // so over 800 samples "of" gets 300 and "the" 500.
        whole += expected_phonemes(piece.text.substr(w.offset, w.length)) + 1.0;
    }
    double done = 0.0;
    for (size_t k = 0; k < group.text_count; ++k) {
        const byte_span &w = piece.words[group.text_first + k];
        const double share = expected_phonemes(piece.text.substr(w.offset, w.length)) + 1.0;
        const auto span = static_cast<double>(end - first);
        const auto from = first + static_cast<uint64_t>(std::nearbyint(span * done / whole));
        done += share;
        // The last word takes the group's end itself, and the others end on the same rounded value
        // the next one starts from, so no gap or overlap appears.
        const auto to =
            k + 1 == group.text_count ? end : first + static_cast<uint64_t>(std::nearbyint(span * done / whole));
        const byte_span &source = piece.word_spans[group.text_first + k];
        add_marks_before(piece, group.text_first + k, from);
        events_.push_back({VELTO_EVENT_WORD, flags, source.offset, source.length, from, to - from, nullptr});
        name_at_.push_back(NO_NAME);
    }
    if (!piece.exact) {
        return;
    }
    // The text the group's phonemes say: from its first word to its last.
    byte_span said{};
    if (group.text_count > 0) {
        const byte_span &a = piece.word_spans[group.text_first];
        const byte_span &b = piece.word_spans[group.text_first + group.text_count - 1];
        said = {a.offset, b.offset + b.length - a.offset};
    } else if (!events_.empty()) {
        // Phonemes without a text word point at an empty stretch just after the text of the event
        // before them.
        said = {events_.back().text_offset + events_.back().text_length, 0};
    }
    // The range runs across the whole group, so the spaces between its phoneme words become events
    // as well; a space between two groups does not.
    for (size_t i = cp_begin; i < cp_end; ++i) {
        const uint64_t from = time_of(piece, i);
        const uint64_t to = time_of(piece, i + 1);
        events_.push_back({VELTO_EVENT_PHONEME, 0, said.offset, said.length, from, to - from, nullptr});
        name_at_.push_back(names_.size());
        append_utf8(names_, static_cast<uint32_t>(piece.codepoints[i]));
        names_.push_back('\0');
    }
}

}  // namespace velto
