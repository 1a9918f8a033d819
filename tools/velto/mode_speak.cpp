// Speaking the command's text into a WAV file, as raw PCM, or aloud.
#include <unistd.h>

#include <cstdio>

#include "audio_sinks.h"
#include "input.h"
#include "modes.h"
#include "player.h"
#include "speaking.h"
#include "voice.h"
#include "wav_file.h"

namespace velto_cli {

namespace {

std::string seconds_of(size_t samples, int sample_rate) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.2f", static_cast<double>(samples) / static_cast<double>(sample_rate));
    return seconds;
}

// What stands in the way of the output before anything is spoken.
problem_text output_checks(const command_options &o, std::string &player) {
    if (o.raw) {
        return isatty(STDOUT_FILENO)
                   ? "--raw writes binary audio: pipe it to a player (aplay -r RATE -f S16_LE) or into a file"
                   : problem_text();
    }
    if (o.play) {
        return find_player(player);
    }
    if (o.output == "-" && isatty(STDOUT_FILENO)) {
        return "-o - writes a binary WAV file: pipe it to a player (aplay) or into a file";
    }
    return output_problem(o.output);
}

problem_text speak_to_wav(const command_options &o, const located_voice &voice, const std::string &text,
                          progress_bar &progress) {
    wav_sink wav;
    if (problem_text p = wav.open(o.output, voice.sample_rate); !p.empty()) {
        return p;
    }
    problem_text problem = speak_text(voice, text, wav, progress);
    progress.erase();
    if (problem.empty()) {
        problem = wav.finish();
    }
    if (problem.empty() && !o.quiet) {
        report("wrote " + (o.output == "-" ? std::string("standard output") : o.output) + " (" +
               seconds_of(wav.samples_written(), voice.sample_rate) + " seconds)");
    }
    return problem;
}

problem_text speak_aloud(const std::string &player_path, const located_voice &voice, const std::string &text,
                         progress_bar &progress) {
    player_sink player;
    if (problem_text p = player.start(player_path, voice.sample_rate); !p.empty()) {
        return p;
    }
    problem_text problem = speak_text(voice, text, player, progress);
    progress.erase();
    problem_text finished = player.finish();
    return problem.empty() ? finished : problem;
}

}  // namespace

problem_text run_speak(const command_options &o) {
    std::string text;
    if (problem_text p = input_words(o, "speak", text); !p.empty()) {
        return p;
    }
    std::string player;
    if (problem_text p = output_checks(o, player); !p.empty()) {
        return p;
    }
    engine_state engine;
    located_voice voice;
    if (problem_text p = start_voice(o, engine, voice); !p.empty()) {
        return p;
    }
    progress_bar progress(text.size(), is_long(text) && !o.quiet);
    if (o.play) {
        return speak_aloud(player, voice, text, progress);
    }
    if (!o.raw) {
        return speak_to_wav(o, voice, text, progress);
    }
    raw_sink raw;
    problem_text problem = speak_text(voice, text, raw, progress);
    progress.erase();
    return problem;
}

}  // namespace velto_cli
