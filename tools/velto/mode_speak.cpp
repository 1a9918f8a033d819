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

// Two decimals are enough for a message: 33075 samples at 22050 Hz give "1.50".
std::string seconds_of(size_t samples, int sample_rate) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.2f", static_cast<double>(samples) / static_cast<double>(sample_rate));
    return seconds;
}

// What stands in the way of the output before anything is spoken.
Problem output_checks(const Options &o, std::string &player) {
    // The order matters little for a parsed command line, which names just one output, but --raw
    // and --play must return before the checks on o.output, which is empty for them.
    if (o.raw) {
        return isatty(STDOUT_FILENO)
                   ? "--raw writes binary audio: pipe it to a player (aplay -r RATE -f S16_LE) or into a file"
                   : Problem();
    }
    if (o.play) {
        return find_player(player);
    }
    if (o.output == "-" && isatty(STDOUT_FILENO)) {
        return "-o - writes a binary WAV file: pipe it to a player (aplay) or into a file";
    }
    return output_problem(o.output);
}

// The WAV is finished only if all the text was spoken, so a failure midway returns that problem
// and skips both finish and the closing message. The progress display is erased first, so that no
// message lands on top of it.
Problem speak_to_wav(const Options &o, const Voice &voice, const std::string &text, Progress &progress) {
    WavFile wav;
    if (Problem p = wav.open(o.output, voice.sample_rate); !p.empty()) {
        return p;
    }
    Problem problem = speak_text(voice, text, wav, progress);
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

Problem speak_aloud(const std::string &player_path, const Voice &voice, const std::string &text, Progress &progress) {
    Player player;
    if (Problem p = player.start(player_path, voice.sample_rate); !p.empty()) {
        return p;
    }
    Problem problem = speak_text(voice, text, player, progress);
    progress.erase();
    // The player is finished even when speaking failed, which closes its input and waits for it to
    // exit. The speaking problem is reported in preference, since a failed exit may merely follow
    // from it.
    Problem finished = player.finish();
    return problem.empty() ? finished : problem;
}

}  // namespace

// The checks that need no voice come first, so missing text or an unusable output is reported
// before any time goes into loading the model.
Problem run_speak(const Options &o) {
    std::string text;
    if (Problem p = input_words(o, "speak", text); !p.empty()) {
        return p;
    }
    std::string player;
    if (Problem p = output_checks(o, player); !p.empty()) {
        return p;
    }
    // Declared before the voice, so it is destroyed after it.
    Engine engine;
    Voice voice;
    if (Problem p = start_voice(o, engine, voice); !p.empty()) {
        return p;
    }
    Progress progress(text.size(), is_long(text) && !o.quiet);
    if (o.play) {
        return speak_aloud(player, voice, text, progress);
    }
    if (!o.raw) {
        return speak_to_wav(o, voice, text, progress);
    }
    RawSink raw;
    Problem problem = speak_text(voice, text, raw, progress);
    progress.erase();
    return problem;
}

}  // namespace velto_cli
