// Where the words are, written beside the audio: --words FILE (JSON lines,
// one word each: {"word", "offset", "length", "start", "end"}, offsets and
// lengths in bytes of the text, times in seconds) and --subtitles FILE.vtt
// (WebVTT, one cue per sentence), from the events of the stream's pieces.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "report.h"
#include "velto.h"

namespace velto_cli {

class word_files {
public:
    // Either path may be empty: that file is not written.
    word_files(std::string words_path, std::string subtitles_path, const std::string &text, int sample_rate);

    bool wanted() const { return !words_path_.empty() || !subtitles_path_.empty(); }

    // Takes the words among a piece's events.
    void add(const velto_event *events, size_t count);

    // Writes the files, each replaced whole.
    problem_text finish() const;

    // The files' contents (for tests).
    std::string words_json() const;
    std::string subtitles_vtt() const;

private:
    struct word {
        size_t offset;
        size_t length;
        double start;
        double end;
    };

    std::string words_path_;
    std::string subtitles_path_;
    const std::string &text_;
    double sample_rate_;
    std::vector<word> words_;
};

}  // namespace velto_cli
