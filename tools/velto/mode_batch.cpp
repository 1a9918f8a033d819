// Speaking every line of a JSON Lines file into its own WAV file.
#include "audio_sinks.h"
#include "batch_line.h"
#include "input.h"
#include "modes.h"
#include "speaking.h"
#include "voice.h"
#include "wav_file.h"

namespace velto_cli {

namespace {

// One line of a batch job: the problem that line has, if any.
Problem speak_batch_line(const Voice &voice, const std::string &line) {
    BatchLine job = parse_batch_line(line);
    if (!job.ok()) {
        return job.error;
    }
    std::vector<Piece> pieces = split_text(job.text);
    if (pieces.empty()) {
        return "empty text: nothing to speak";
    }
    if (Problem p = output_problem(job.output); !p.empty()) {
        return p;
    }
    WavFile wav;
    if (Problem p = wav.open(job.output, voice.sample_rate); !p.empty()) {
        return p;
    }
    Progress none(0, false);
    if (Problem p = speak_pieces(voice, pieces, wav, none); !p.empty()) {
        return p;
    }
    return wav.finish();
}

}  // namespace

Problem run_batch(const Options &o) {
    std::vector<std::string> lines;
    if (Problem p = read_lines(o.batch_file, lines); !p.empty()) {
        return p;
    }
    const std::string name = o.batch_file == "-" ? std::string("standard input") : o.batch_file;
    Engine engine;
    Voice voice;
    if (Problem p = start_voice(o, engine, voice); !p.empty()) {
        return p;
    }
    Progress progress(lines.size(), lines.size() >= 2);
    int jobs = 0;
    int failed = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (!is_blank_batch_line(lines[i])) {
            ++jobs;
            if (Problem p = speak_batch_line(voice, lines[i]); !p.empty()) {
                ++failed;
                progress.erase();
                report(name + ":" + std::to_string(i + 1) + ": " + p);
            }
        }
        progress.advance(i + 1);
    }
    progress.erase();
    if (failed > 0) {
        return std::to_string(failed) + " of " + std::to_string(jobs) + " lines failed";
    }
    return {};
}

}  // namespace velto_cli
