// Speaking the command's text into a WAV file or as raw PCM.
#include <unistd.h>

#include <cstdio>

#include "audio_sinks.h"
#include "input.h"
#include "modes.h"
#include "speaking.h"
#include "voice.h"

namespace velto_cli {

Problem run_speak(const Options &o) {
    std::vector<Piece> pieces;
    if (Problem p = input_pieces(o, "speak", pieces); !p.empty()) {
        return p;
    }
    if (o.raw && isatty(STDOUT_FILENO)) {
        return "--raw writes binary audio: pipe it to a player (aplay -r RATE -f S16_LE) or into a file";
    }
    if (!o.raw) {
        if (Problem p = output_problem(o.output); !p.empty()) {
            return p;
        }
    }
    Engine engine;
    Voice voice;
    if (Problem p = start_voice(o, engine, voice); !p.empty()) {
        return p;
    }
    Progress progress(total_bytes(pieces), is_long(pieces));
    RawSink raw;
    BufferSink buffer;
    AudioSink &sink = o.raw ? static_cast<AudioSink &>(raw) : buffer;
    Problem problem = speak_pieces(voice, pieces, sink, progress);
    progress.erase();
    if (problem.empty() && !o.raw) {
        problem = write_wav(buffer, voice.sample_rate, o.output);
    }
    if (!problem.empty() || o.raw) {
        return problem;
    }
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.2f",
                  static_cast<double>(buffer.samples().size()) / static_cast<double>(voice.sample_rate));
    report("wrote " + o.output + " (" + seconds + " seconds)");
    return {};
}

}  // namespace velto_cli
